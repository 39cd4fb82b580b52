#pragma once

#include <windows.h>

#include <cstddef>

// The toolkit's process-wide state: the module instance, the skin package, the DPI every
// window uses, the windows alive and the message loop.
namespace qelui {

class CSkinPackage;
class CUIManager;

class CUIApp
{
public:
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();

    // Hands over the skin package: a zip in memory that stays valid for the process (a mapped
    // resource). An empty password (or nullptr) for a plain zip. False when it is not a usable
    // zip (debug lines tell why); windows then cannot be built from it.
    static bool SetResourceZip(const void* data, size_t size, const wchar_t* password);
    static const CSkinPackage& GetPackage();

    // Applies one DPI to every window (and to windows made later): lays them out again with
    // the images of that scale.
    static void SetAllDpi(int dpi);
    static int GetDpi();

    // Runs the message loop until WM_QUIT; keyboard navigation of the toolkit's windows is
    // handled on the way. Returns the quit code.
    static int MessageLoop();
    // Releases every skin resource: decoded images, fonts, the package.
    static void Term();

    // Windows register themselves while they exist.
    static void AddManager(CUIManager* manager);
    static void RemoveManager(CUIManager* manager);
    static bool TranslateMessage(MSG& msg);
};

}  // namespace qelui
