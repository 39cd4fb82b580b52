/*
 * Starts the installed product from the script globals, then runs the final script event and
 * closes the installer window; BuildProductTarget is the only exposed path builder.
 */
#include "ProductLaunch.h"

#include "InstallMgr.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/LaunchViaExplorer.h"
#include "../utility/qelscriptengine/QELScriptEngine.h"
#include "../utility/qelscriptengine/ScriptGlobals.h"

#include <shellapi.h>

namespace qel {

namespace {

// WM_CLOSE's wParam when the window closes after the launch.
const WPARAM kClosedAfterLaunch = 1;

void StartProduct(lua_State* L)
{
    std::wstring target;
    // Both values are read from the script's globals; a folder that expands past the buffer stops
    // the launch here.
    if (!BuildProductTarget(GetGlobalText(L, "global_install_path"), GetGlobalText(L, "global_main_app_name"), target)) {
        XM_LOG_LINE(L"install path does not fit %d characters; the product is not started", MAX_PATH - 1);
        return;
    }
    const std::wstring parameters = GetGlobalText(L, "global_start_parameter");
    // The flag chooses between starting through the desktop shell and a direct ShellExecuteW.
    if (GetGlobalFlag(L, "global_startuseexplorer_level")) {
        XM_LOG_LINE(L"ProcessLauncherExplorerLevel~!");
        LaunchViaExplorer(target, parameters);
    } else {
        ShellExecuteW(nullptr, nullptr, target.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    }
}

}  // namespace

bool BuildProductTarget(const std::wstring& installPath, const std::wstring& programName, std::wstring& target)
{
    wchar_t folder[MAX_PATH];
    // The return counts the terminating null, so a value above MAX_PATH means the expansion did
    // not fit; 0 is a failure.
    const DWORD needed = ExpandEnvironmentStringsW(installPath.c_str(), folder, MAX_PATH);
    if (needed == 0 || needed > MAX_PATH)
        return false;
    // "%ProgramFiles%\App" and "app.exe" give "C:\Program Files\App\app.exe" where ProgramFiles is
    // "C:\Program Files".
    target = std::wstring(folder) + L"\\" + programName;
    return true;
}

void LaunchProduct(HWND window)
{
    StartProduct(QELScriptEngine::Instance().GetState());
    // The product is started before QELSE_AfterComplete runs, then the close is posted with wParam
    // 1 so the window can tell this close from the user's.
    CInstallMgr::Instance().AfterComplete();
    PostMessageW(window, WM_CLOSE, kClosedAfterLaunch, 0);
}

}  // namespace qel
