/*
 * Holds the toolkit's process-wide state in one lazily built object and exposes it through static
 * calls: the module handle, the opened skin package, the DPI shared by all windows, and the
 * registry of live window managers. Managers register and unregister themselves, and that registry
 * drives both DPI changes and message pre-translation. MessageLoop refuses to start while no
 * manager is registered, because nothing could ever post the quit message.
 */
#include "UIApp.h"

#include "UIDpi.h"
#include "UIManager.h"
#include "UIPackage.h"
#include "UIRender.h"
#include "utility/base/DebugOutput.h"

#include <algorithm>
#include <vector>

namespace qelui {
namespace {

// Starts at the base DPI, and the instance stays null until SetInstance is called.
struct CAppState {
    HINSTANCE instance = nullptr;
    CSkinPackage package;
    int dpi = kBaseDpi;
    std::vector<CUIManager*> managers;
};

CAppState& State()
{
    // A function-local static, so the state is built on first use and C++ makes that first
    // construction thread-safe.
    static CAppState state;
    return state;
}

}  // namespace

void CUIApp::SetInstance(HINSTANCE instance)
{
    State().instance = instance;
}

HINSTANCE CUIApp::GetInstance()
{
    // Without a registered instance, this falls back to the handle of the process's executable
    // module.
    return State().instance != nullptr ? State().instance : GetModuleHandleW(nullptr);
}

bool CUIApp::SetResourceZip(const void* data, size_t size, const wchar_t* password)
{
    // Decoded images from the previous package are dropped first, so that none of them is drawn
    // for the new skin.
    CImageCache::Instance().Clear();
    if (!State().package.Open(data, size, password)) {
        XM_LOG(L"the skin package cannot be used");
        return false;
    }
    return true;
}

const CSkinPackage& CUIApp::GetPackage()
{
    return State().package;
}

void CUIApp::SetAllDpi(int dpi)
{
    // Zero or negative values are ignored and leave every window as it is.
    if (dpi <= 0)
        return;
    State().dpi = dpi;
    // Iterates over a copy, so a manager that registers or unregisters during the resize, through
    // messages sent synchronously by SetWindowPos, cannot invalidate the loop.
    for (CUIManager* manager : std::vector<CUIManager*>(State().managers)) {
        const int old = manager->GetDpi();
        HWND hwnd = manager->GetPaintWindow();
        manager->SetDpi(dpi);
        if (hwnd == nullptr || old == dpi)
            continue;
        // The window keeps its top-left corner and takes the layout's size at the new scale.
        RECT rc;
        GetWindowRect(hwnd, &rc);
        const SIZE size = manager->GetInitSize();
        // A manager without a layout size keeps its current window size, but it is still
        // repainted.
        if (size.cx > 0 && size.cy > 0)
            SetWindowPos(hwnd, nullptr, rc.left, rc.top, manager->Scale(size.cx), manager->Scale(size.cy),
                         SWP_NOZORDER | SWP_NOACTIVATE);
        manager->Invalidate();
    }
}

int CUIApp::GetDpi()
{
    return State().dpi;
}

bool CUIApp::TranslateMessage(MSG& msg)
{
    // Managers are asked in registration order, and the first one that claims the message keeps it
    // from the normal translate and dispatch.
    for (CUIManager* manager : State().managers) {
        if (manager->PreTranslateMessage(msg))
            return true;
    }
    return false;
}

int CUIApp::MessageLoop()
{
    if (State().managers.empty()) {
        // A window that could not be built leaves nothing to wait for.
        XM_LOG(L"message loop: no window of the toolkit is open");
        return 0;
    }
    MSG msg;
    for (;;) {
        // GetMessageW returns 0 for WM_QUIT, whose wParam carries the exit code, and returns -1 on
        // failure.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(msg.wParam);
        if (got == -1) {
            XM_FAILURE(L"GetMessageW failed.");
            return 0;
        }
        if (!TranslateMessage(msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void CUIApp::Term()
{
    // The image cache is cleared before the package closes, so no cached image outlives the data
    // it came from.
    CImageCache::Instance().Clear();
    State().package.Close();
}

void CUIApp::AddManager(CUIManager* manager)
{
    auto& managers = State().managers;
    // A manager that is already registered is not added a second time.
    if (std::find(managers.begin(), managers.end(), manager) == managers.end())
        managers.push_back(manager);
}

void CUIApp::RemoveManager(CUIManager* manager)
{
    auto& managers = State().managers;
    // The erase-remove form drops every occurrence and does nothing when the manager is absent.
    managers.erase(std::remove(managers.begin(), managers.end(), manager), managers.end());
}

}  // namespace qelui
