#include "InteractiveRun.h"

// libcurl's headers bring winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include "DlgInstall.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/Handles.h"
#include "../utility/base/ResourceLoader.h"
#include "../utility/base/SystemLibrary.h"
#include "../utility/stat/NvStatModule.h"
#include "../utility/stat/StatSettings.h"

#include <windows.h>

#include <memory>

namespace qel {

namespace {

const WORD kSkinPackageId = 249;
// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU
const DWORD kWindowStyle = 0x96C80000;
const DWORD kWindowExStyle = WS_EX_WINDOWEDGE;
// PROCESS_PER_MONITOR_DPI_AWARE
const int kPerMonitorDpiAware = 2;

// Absent Shcore or export is no error: the window then works at the system's scale.
void EnableDpiAwareness()
{
    using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
    CModule shcore(LoadSystemLibrary(L"Shcore.dll"));
    const auto setAwareness =
        shcore ? reinterpret_cast<SetProcessDpiAwarenessFn>(
                     reinterpret_cast<void*>(GetProcAddress(shcore.Get(), "SetProcessDpiAwareness"))) : nullptr;
    if (setAwareness != nullptr)
        setAwareness(kPerMonitorDpiAware);
}

void RunInstallerWindow(CDlgInstall& window)
{
    if (window.Create(nullptr, L"", kWindowStyle, kWindowExStyle) == nullptr) {
        XM_LOG(L"the installer window could not be created\r\n");
        return;
    }
    qelui::CUIApp::MessageLoop();
}

}  // namespace

void RunInteractive()
{
    qelui::CUIApp::SetInstance(GetModuleHandleW(nullptr));
    // The skin package stays mapped for the life of the process.
    CResourceBytes skin;
    if (!LoadOwnResource(L"ZIP", MAKEINTRESOURCEW(kSkinPackageId), skin))
        return;
    qelui::CUIApp::SetResourceZip(skin.data, skin.size, L"");
    EnableDpiAwareness();
    curl_global_init(CURL_GLOBAL_ALL);
    NvStatModule& statistics = NvStatModule::Instance();
    statistics.Start(L"SOFTWARE\\Navolo", kStatDispatchHost, L"");

    auto window = std::make_unique<CDlgInstall>();
    RunInstallerWindow(*window);

    qelui::CUIApp::Term();
    statistics.Shutdown();
    curl_global_cleanup();
    window.reset();
    // COM, initialised by start-up for the whole run, is uninitialised when start-up's scope ends.
}

}  // namespace qel
