#pragma once

#include "UIDefs.h"

#include <string>

namespace qelui {

class CControlUI;
class CUIManager;

// Builds a control tree from a layout in the skin package (UTF-8 XML, parsed by pugixml).
// The root "Window" element's attributes go to the manager; "Include" reads another file of
// the package in place (font tables); "Font" elements fill the manager's font table; every
// other element is a control of that class (or one the callback makes). Unknown attributes
// and elements are skipped with one debug line each.
class CDialogBuilder
{
public:
    // nullptr (debug lines say why) when the file is missing or is not well-formed XML.
    CControlUI* Create(const std::wstring& skinFile, CUIManager* manager,
                       IDialogBuilderCallback* callback = nullptr,
                       IQueryControlText* textQuery = nullptr);
    // The same from text in memory (UTF-8), for layouts that are not in the package.
    CControlUI* CreateFromText(const std::string& xml, CUIManager* manager,
                               IDialogBuilderCallback* callback = nullptr,
                               IQueryControlText* textQuery = nullptr);

    // A control of a class by its layout name; nullptr for an unknown name.
    static CControlUI* CreateControlOfClass(const std::wstring& className);
};

}  // namespace qelui
