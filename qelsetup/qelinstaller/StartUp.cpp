/*
 * Drives the installer's start: it deletes the old install log, parses the command line and
 * records the listener window, then loads the two compiled script resources. Only when both load
 * does it read the instance guard from the script globals; a second instance ends here unless the
 * silent switch is present. COM and GDI+ are started and QELSE_BeforeInit runs before the choice
 * between the silent path, which runs the remaining four events on this thread, and the
 * interactive window.
 */
#include "StartUp.h"

#include "AppInstance.h"
#include "CommandLine.h"
#include "InstallMgr.h"
#include "InteractiveRun.h"
#include "ListenerWindow.h"

#include "../setupshell/GdiPlusSession.h"
#include "../utility/base/ComScope.h"
#include "../utility/base/DebugOutput.h"
#include "../utility/base/Handles.h"
#include "../utility/qelscriptengine/QELScriptEngine.h"
#include "../utility/qelscriptengine/ScriptGlobals.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

#ifndef QEL_OLD_INSTALL_LOG
#error "QEL_OLD_INSTALL_LOG (the old install log under the temporary folder) is set by the build"
#endif

namespace qel {

namespace {

const wchar_t kOldInstallLog[] = QEL_WIDEN(QEL_OLD_INSTALL_LOG);

const wchar_t kListenWindowSwitch[] = L"InstallListenWnd";
const wchar_t kSilentSwitch[] = L"InstallSlience";

void DeleteOldInstallLog()
{
    // Room for MAX_PATH characters plus a backslash and the log's name.
    wchar_t path[MAX_PATH + 32];
    const DWORD length = GetTempPathW(MAX_PATH, path);
    // GetTempPathW returns the needed size when the buffer is too small, so MAX_PATH or more means
    // the path did not fit.
    if (length == 0 || length >= MAX_PATH)
        return;
    PathAddBackslashW(path);
    // The name is appended only when it fits with its terminating null.
    if (wcslen(path) + wcslen(kOldInstallLog) >= sizeof path / sizeof path[0])
        return;
    wcscat(path, kOldInstallLog);
    // A log that is absent, or whose folder is absent, is the normal case and not reported.
    if (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        XM_FAILURE(L"DeleteFile of the old install log failed!");
}

void ReadListenerWindow(const CCommandLine& commandLine)
{
    std::wstring value;
    // An absent switch gives 0, and a value that does not start with digits also gives 0.
    SetListenerWindow(commandLine.Lookup(kListenWindowSwitch, value) ? wcstoul(value.c_str(), nullptr, 10) : 0);
}

bool IsSilentRun(lua_State* L, const CCommandLine& commandLine)
{
    std::wstring value;
    // Only the exact, case-sensitive value "true" counts; otherwise both script flags must be set.
    if (commandLine.Lookup(kSilentSwitch, value) && value == L"true")
        return true;
    return GetGlobalFlag(L, "global_enable_ss_install") && GetGlobalFlag(L, "global_ss_install");
}

void RunSilentInstall(lua_State* L)
{
    // Set even when the command line chose silence, so the scripts see the silent run.
    SetGlobalFlag(L, "global_ss_install", true);
    XM_LOG_LINE(L"global_ss_install==true ~!");
    XM_LOG(L"start ss install!");
    SetGlobalText(L, "InstallPath", GetGlobalText(L, "global_install_path"));

    CInstallMgr& manager = CInstallMgr::Instance();
    // All four events run in order on this thread; no window and no worker are made.
    manager.BeforeInstall();
    manager.OnInstall();
    manager.BeforeComplete();
    manager.AfterComplete();

    NotifyListenerInstallFinished();
}

bool LoadScripts(QELScriptEngine& engine)
{
    // The globals script runs first; if either fails nothing more happens and start-up still
    // returns 0.
    if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
        XM_LOG(L"DoResLua failed, GLOBAL_VAR.LUAC");
        return false;
    }
    if (!engine.DoResLua(L"LUA", L"INSTSCRIPT.LUAC")) {
        XM_LOG(L"DoResLua failed, INSTSCRIPT.LUAC");
        return false;
    }
    return true;
}

// Everything after the scripts are loaded: the instance guard, the first event and the run.
void RunLoadedInstaller(lua_State* L, const CCommandLine& commandLine)
{
    const std::wstring mutexName = GetGlobalText(L, "global_install_mutex_guid");
    const long long appId = GetGlobalInteger(L, "global_app_id");
    CHandle otherInstance(CreateAppInstance(mutexName, appId));
    // A second instance ends here unless the silent switch is given.
    if (otherInstance && !commandLine.Has(kSilentSwitch)) {
        XM_LOG(L"CreateAppInstance return true");
        return;
    }

    // COM stays initialised until this function returns, which covers the whole silent or
    // interactive run.
    const CComScope com;
    StartGdiPlusOnce();
    CInstallMgr::Instance().BeforeInit();

    if (IsSilentRun(L, commandLine))
        RunSilentInstall(L);
    else
        RunInteractive();
}

}  // namespace

int RunStartUp()
{
    DeleteOldInstallLog();

    CCommandLine commandLine;
    commandLine.Parse(GetCommandLineW());
    ReadListenerWindow(commandLine);

    QELScriptEngine& engine = QELScriptEngine::Instance();
    if (LoadScripts(engine))
        RunLoadedInstaller(engine.GetState(), commandLine);
    // The exit code is 0 whatever happened.
    return 0;
}

}  // namespace qel
