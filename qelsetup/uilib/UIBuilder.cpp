/*
 * Turns a layout XML document, taken from the skin package or from a string, into a tree of
 * controls. The Window element's attributes go straight to the window manager. Its child elements
 * are walked in order: Include pulls in another package file, Font registers a font, and the first
 * other element becomes the root control. Each control comes from the built-in class table or from
 * the caller's callback, then receives its attributes, its optional localised text and its
 * children, recursively. The caller receives the root pointer, or nullptr when nothing could be
 * built.
 */
#include "UIBuilder.h"

#include "UIApp.h"
#include "UIButton.h"
#include "UIContainer.h"
#include "UILabel.h"
#include "UIManager.h"
#include "UIOption.h"
#include "UIPackage.h"
#include "UIProgress.h"
#include "UIRender.h"
#include "UIRichEdit.h"
#include "utility/base/DebugOutput.h"
#include "utility/base/TextConvert.h"

#include <pugixml.hpp>

#include <cstring>
#include <memory>

namespace qelui {
namespace {

// Counts only Include nesting: the window's own children are read at depth 0, so includes can nest
// four levels and a fifth is refused.
constexpr int kMaxIncludeDepth = 4;
// Building, laying out, painting and freeing a control tree all recurse through it: a layout
// nested deeper than any real window is cut here rather than running the stack out.
constexpr int kMaxControlDepth = 64;
// A window whose background is the skin's picture has no frame of its own: its corners are cut
// round (there is no per-pixel transparency without a compositor), unless "roundcorner" says how.
constexpr SIZE kTransparentWindowCorner = {8, 8};

// Needs a NUL-terminated string; pugixml names and values are never null and are empty when
// absent.
std::wstring Wide(const char* utf8)
{
    return qel::Utf8ToWide(utf8, strlen(utf8));
}

class CLayoutReader
{
public:
    CLayoutReader(CUIManager* manager, IDialogBuilderCallback* callback, IQueryControlText* textQuery)
        : m_manager(manager), m_callback(callback), m_textQuery(textQuery) {}

    CControlUI* ReadDocument(const char* data, size_t size, const std::wstring& source)
    {
        pugi::xml_document doc;
        // Input is always decoded as UTF-8, whatever the document declares.
        const pugi::xml_parse_result parsed = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            XM_LOG(L"layout %ls: %ls at byte %d", source.c_str(), Wide(parsed.description()).c_str(),
                   static_cast<int>(parsed.offset));
            // A parse error is logged with pugixml's description and the byte offset where it
            // occurred.
            return nullptr;
        }
        pugi::xml_node window = doc.document_element();
        if (std::strcmp(window.name(), "Window") != 0) {
            XM_LOG(L"layout %ls: the root element is %ls, not Window", source.c_str(), Wide(window.name()).c_str());
            return nullptr;
        }
        // Window attributes reach the manager before any control is built or laid out.
        ApplyWindowAttributes(window);
        std::unique_ptr<CControlUI> root;
        ReadWindowChildren(window, root, 0);
        if (!root)
            XM_LOG(L"layout %ls: no control in the window", source.c_str());
        // The caller takes the tree, which may be null when the window holds no control.
        return root.release();
    }

private:
    // A known name whose value fails to parse drops through to the later branches and usually ends
    // in the "ignored" log; for example, size="abc" is logged, not applied.
    void ApplyWindowAttributes(const pugi::xml_node& window)
    {
        if (m_manager == nullptr)
            return;
        for (const pugi::xml_attribute& a : window.attributes()) {
            const std::string name = a.name();
            const std::wstring value = Wide(a.value());
            SIZE size = {};
            RECT rc = {};
            DWORD color = 0;
            if (name == "size" && ParseSize(value, size))
                m_manager->SetInitSize(size);
            else if (name == "mininfo" && ParseSize(value, size))
                m_manager->SetMinInfo(size);
            else if (name == "caption" && ParseRect(value, rc))
                m_manager->SetCaptionRect(rc);
            else if (name == "roundcorner" && ParseSize(value, size))
                m_manager->SetRoundCorner(size);
            else if (name == "outlinetext")
                m_manager->SetOutlineText(ParseBool(value));
            else if (name == "showshadow")
                m_manager->SetShowShadow(ParseBool(value));
            else if (name == "textrenderinghint")
                m_manager->SetTextRenderingHint(_wtoi(value.c_str()));
            else if (name == "defaultfontcolor" && ParseColor(value, color))
                m_manager->SetDefaultTextColor(color);
            else if (name == "focusringcolor" && ParseColor(value, color))
                m_manager->SetFocusRingColor(color);
            else if (name == "tooltipbkcolor" && ParseColor(value, color))
                m_tooltipBk = color;
            else if (name == "tooltiptextcolor" && ParseColor(value, color))
                m_tooltipText = color;
            else if (name == "bktrans" && ParseBool(value) && m_manager->GetRoundCorner().cx == 0)
                m_manager->SetRoundCorner(kTransparentWindowCorner);
            else if (name == "sizebox" || name == "sizeboxinset" || name == "normaltab" ||
                     name == "bktrans" || name == "gdiplustext" || name == "autodpi" ||
                     name == "KillFocusSendButtonUp")
                ;   // how every window of the toolkit behaves: fixed size, GDI+ text on a
                    // back buffer, DPI from the application, no button-up on focus loss
            else
                XM_LOG(L"Window: attribute %ls=\"%ls\" ignored", Wide(a.name()).c_str(), value.c_str());
        }
        // The tooltip colours are gathered during the loop and set once at the end, so attribute
        // order does not matter; a colour that is absent stays 0.
        m_manager->SetToolTipColors(m_tooltipBk, m_tooltipText);
    }

    // Include and Font may appear anywhere at this level. Since included files share the same
    // root, an included file can supply the root control, and only the first root candidate is
    // kept.
    void ReadWindowChildren(const pugi::xml_node& parent, std::unique_ptr<CControlUI>& root, int depth)
    {
        for (const pugi::xml_node& node : parent.children()) {
            if (node.type() != pugi::node_element)
                continue;
            const std::string name = node.name();
            if (name == "Include") {
                // Includes are read at the current depth, and ReadInclude raises the depth for the
                // included file's own children.
                ReadInclude(node, root, depth);
            } else if (name == "Font") {
                ReadFont(node);
            } else if (root) {
                XM_LOG(L"layout: a second top-level control (%ls) ignored", Wide(node.name()).c_str());
            } else {
                // Top-level controls start at depth 1 of the control-depth limit.
                root.reset(ReadControl(node, 1));
            }
        }
    }

    // The included document's root element name is neither checked nor read for attributes; only
    // its children count, as if they stood at the include's place.
    void ReadInclude(const pugi::xml_node& node, std::unique_ptr<CControlUI>& root, int depth)
    {
        const std::wstring file = Wide(node.attribute("source").value());
        std::vector<uint8_t> bytes;
        if (depth >= kMaxIncludeDepth) {
            XM_LOG(L"layout: include of %ls nested too deeply", file.c_str());
            return;
        }
        // A file that cannot be read from the package is skipped without any log line here.
        if (!CUIApp::GetPackage().Read(file, bytes))
            return;
        pugi::xml_document doc;
        if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8)) {
            XM_LOG(L"layout: the included %ls is not well-formed", file.c_str());
            return;
        }
        ReadWindowChildren(doc.document_element(), root, depth + 1);
    }

    // A missing attribute takes the default given here: the named face, size 12, id 0 and every
    // flag false.
    void ReadFont(const pugi::xml_node& node)
    {
        if (m_manager == nullptr)
            return;
        CFontSpec spec;
        spec.face = Wide(node.attribute("name").as_string("Microsoft YaHei"));
        spec.size = node.attribute("size").as_int(12);
        spec.bold = node.attribute("bold").as_bool();
        spec.underline = node.attribute("underline").as_bool();
        spec.italic = node.attribute("italic").as_bool();
        // The "default" flag is passed through, so the manager can mark this font as the one used
        // when none is named.
        m_manager->AddFont(node.attribute("id").as_int(), spec, node.attribute("default").as_bool());
    }

    // The built-in classes are tried before the callback, so a callback cannot replace a built-in
    // element name.
    CControlUI* ReadControl(const pugi::xml_node& node, int depth)
    {
        const std::wstring className = Wide(node.name());
        if (depth > kMaxControlDepth) {
            XM_LOG(L"layout: %ls nested deeper than %d controls skipped", className.c_str(), kMaxControlDepth);
            return nullptr;
        }
        CControlUI* control = CDialogBuilder::CreateControlOfClass(className);
        if (control == nullptr && m_callback != nullptr)
            control = m_callback->CreateControl(className.c_str());
        if (control == nullptr) {
            XM_LOG(L"layout: unknown element %ls skipped", className.c_str());
            return nullptr;
        }
        // The manager first, so that sizes measured from text have fonts.
        control->SetManager(m_manager, nullptr);
        // Attributes are applied in document order, with textid held back because it is not a
        // control property.
        for (const pugi::xml_attribute& a : node.attributes()) {
            const std::wstring name = Wide(a.name());
            if (name == L"textid")
                continue;
            control->SetAttribute(name, Wide(a.value()));
        }
        // A string from the text query replaces any text set by a "text" attribute, and a null
        // answer leaves that text unchanged.
        if (m_textQuery != nullptr && !node.attribute("textid").empty()) {
            const std::wstring id = Wide(node.attribute("textid").value());
            if (const wchar_t* text = m_textQuery->QueryControlText(id.c_str(), className.c_str()))
                control->SetText(text);
        }
        // Only containers take children; the children of any other control are logged and dropped.
        auto* container = dynamic_cast<CContainerUI*>(control);
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (container == nullptr) {
                XM_LOG(L"layout: %ls holds no children, %ls ignored", className.c_str(), Wide(child.name()).c_str());
                continue;
            }
            // A child that was skipped comes back as nullptr, which Add rejects, so the remaining
            // siblings are still added.
            container->Add(ReadControl(child, depth + 1));
        }
        return control;
    }

    CUIManager* m_manager;
    IDialogBuilderCallback* m_callback;
    IQueryControlText* m_textQuery;
    // Written only while Window attributes are read, and then sent to the manager together.
    DWORD m_tooltipBk = 0;
    DWORD m_tooltipText = 0;
};

}  // namespace

// Class names are compared exactly and case-sensitively, and nullptr tells the caller to try other
// sources.
CControlUI* CDialogBuilder::CreateControlOfClass(const std::wstring& className)
{
    if (className == kClassControl)
        return new CControlUI;
    if (className == kClassContainer)
        return new CContainerUI;
    if (className == kClassVerticalLayout)
        return new CVerticalLayoutUI;
    if (className == kClassHorizontalLayout)
        return new CHorizontalLayoutUI;
    if (className == kClassTabLayout)
        return new CTabLayoutUI;
    if (className == kClassLabel)
        return new CLabelUI;
    if (className == kClassButton)
        return new CButtonUI;
    if (className == kClassOption)
        return new COptionUI;
    if (className == kClassProgress)
        return new CProgressUI;
    if (className == kClassRichEdit)
        return new CRichEditUI;
    return nullptr;
}

CControlUI* CDialogBuilder::Create(const std::wstring& skinFile, CUIManager* manager,
                                   IDialogBuilderCallback* callback, IQueryControlText* textQuery)
{
    std::vector<uint8_t> bytes;
    // The whole layout file is read into memory first, and its name then labels every log line.
    if (!CUIApp::GetPackage().Read(skinFile, bytes)) {
        XM_LOG(L"layout %ls cannot be read from the skin package", skinFile.c_str());
        return nullptr;
    }
    CLayoutReader reader(manager, callback, textQuery);
    return reader.ReadDocument(reinterpret_cast<const char*>(bytes.data()), bytes.size(), skinFile);
}

// Lets a layout be built without a package file, with "(text)" as the label in the logs.
CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, CUIManager* manager,
                                           IDialogBuilderCallback* callback, IQueryControlText* textQuery)
{
    CLayoutReader reader(manager, callback, textQuery);
    return reader.ReadDocument(xml.data(), xml.size(), L"(text)");
}

}  // namespace qelui
