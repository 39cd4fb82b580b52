/*
 * Provides Lua-callable functions that launch programs, find and end processes, query the system
 * and show message boxes. Each one reads its arguments from the Lua stack through the ArgText,
 * ArgUnsigned, ArgInteger and ArgFlag helpers, pushes its results with PushBool, PushNumber or
 * PushText, and returns how many values it pushed. Lookups of a process by name go through a
 * toolhelp snapshot held in a CHandle.
 */
#include "ScriptApi.h"
#include "ScriptArgs.h"

#include "../base/DebugOutput.h"
#include "../base/Handles.h"
#include "../base/LaunchViaExplorer.h"
#include "../base/qelprocesstoolhelp.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

namespace qel {

namespace {

// Verbs that pin or unpin a program: they succeed whatever the shell says, and unpinning
// something that is gone is already done.
bool IsPinVerb(const std::wstring& verb)
{
    // Compared without regard to case. Both pin and unpin verbs count, so Lua_Exec reports success
    // for them even when ShellExecuteW returns an error code.
    for (const wchar_t* pin : {L"Startunpin", L"Startpin", L"Taskbarunpin", L"Taskbarpin"})
        if (lstrcmpiW(verb.c_str(), pin) == 0)
            return true;
    return false;
}

bool IsUnpinVerb(const std::wstring& verb)
{
    return lstrcmpiW(verb.c_str(), L"Startunpin") == 0 || lstrcmpiW(verb.c_str(), L"Taskbarunpin") == 0;
}

// Runs target hidden and blocks until the started process exits. Returns true once the shell
// accepted the request, even when no process handle came back.
bool ShellExecuteAndWait(const std::wstring& target, const std::wstring& parameters, const std::wstring& folder)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = target.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info))
        return false;
    CHandle process(info.hProcess);
    if (process)
        WaitForSingleObject(process.Get(), INFINITE);
    return true;
}

CHandle TakeProcessSnapshot()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // An invalid snapshot becomes a null CHandle, so callers test it with a plain boolean check.
    return CHandle(snapshot != INVALID_HANDLE_VALUE ? snapshot : nullptr);
}

// Argument 1 as a process id: a number, or a text that reads as one, is the id; any other text
// is an image name looked up in a snapshot.
DWORD ProcessIdArgument(lua_State* L)
{
    if (lua_isnumber(L, 1))
        return static_cast<DWORD>(ArgUnsigned(L, 1));
    CHandle snapshot = TakeProcessSnapshot();
    // A failed snapshot gives kNoProcess, which KillProcessOfArgument treats as nothing to end.
    if (!snapshot)
        return kNoProcess;
    return FindProcessIdByName(snapshot.Get(), ArgText(L, 1).c_str());
}

int KillProcessOfArgument(lua_State* L)
{
    const DWORD processId = ProcessIdArgument(L);
    // A process that does not exist counts as success: the result is true when none was found or
    // when it was ended.
    return PushBool(L, processId == kNoProcess || KillProcess(processId));
}

std::wstring LastArgumentText(lua_State* L)
{
    // Takes the last argument whatever the count, and gives empty text when there are no
    // arguments.
    const int last = lua_gettop(L);
    return last > 0 ? ArgText(L, last) : std::wstring();
}

}  // namespace

int Lua_Exec(lua_State* L)
{
    std::wstring target = ArgText(L, 1);
    const std::wstring verb = ArgText(L, 2);
    std::wstring parameters;
    std::wstring folder;
    // URLs skip path expansion, the existence check and the working folder, and they are passed on
    // with no parameters.
    if (!PathIsURLW(target.c_str())) {
        ExpandPathArgument(target);
        if (!PathFileExistsW(target.c_str())) {
            // Unpinning a file that is missing counts as already done, so it succeeds.
            if (IsUnpinVerb(verb))
                return PushBool(L, true);
            LogPathNotExists(L"Lua_Exec", target);
            return PushBool(L, false);
        }
        parameters = ArgText(L, 3);
        wchar_t parent[kPathChars];
        // The working folder is the target's own folder; lstrcpynW cuts the copy to kPathChars - 1
        // characters.
        lstrcpynW(parent, target.c_str(), kPathChars);
        PathRemoveFileSpecW(parent);
        folder = parent;
    }
    // Argument 5 launches through Explorer and takes precedence over argument 4, which waits for
    // the process. The verb is not used on either path.
    if (ArgFlag(L, 5))
        return PushBool(L, LaunchViaExplorer(target, parameters) != 0);
    if (ArgFlag(L, 4))
        return PushBool(L, ShellExecuteAndWait(target, parameters, folder));
    const HINSTANCE result = ShellExecuteW(nullptr, verb.c_str(), target.c_str(), parameters.c_str(), folder.c_str(), SW_SHOWNORMAL);
    // ShellExecuteW signals success with a value above 32; pin verbs count as done whatever it
    // returns.
    return PushBool(L, reinterpret_cast<INT_PTR>(result) > 32 || IsPinVerb(verb));
}

int Lua_ExplorerExec(lua_State* L)
{
    return PushBool(L, LaunchViaExplorer(ArgText(L, 1), ArgText(L, 2)) != 0);
}

int Lua_TaskKill(lua_State* L)
{
    // When argument 2 names a window class, the first window of that class is posted SC_CLOSE, or
    // the message given in arguments 3 to 5, before the process of argument 1 is ended.
    // PostMessageW does not wait for the window to act on it.
    if (!lua_isnil(L, 2)) {
        UINT message = WM_SYSCOMMAND;
        WPARAM wParam = SC_CLOSE;
        LPARAM lParam = 0;
        if (!lua_isnil(L, 3)) {
            message = static_cast<UINT>(ArgUnsigned(L, 3));
            wParam = static_cast<WPARAM>(ArgUnsigned(L, 4));
            lParam = static_cast<LPARAM>(ArgUnsigned(L, 5));
        }
        HWND window = FindWindowW(ArgText(L, 2).c_str(), nullptr);
        if (window != nullptr)
            PostMessageW(window, message, wParam, lParam);
    }
    return KillProcessOfArgument(L);
}

int Lua_GetOSVersion(lua_State* L)
{
    // The low byte of GetVersion's low word is the major version number.
    return PushNumber(L, LOBYTE(LOWORD(GetVersion())));
}

int Lua_Logout(lua_State* L)
{
    XM_LOG(L"%ls", ArgText(L, 1).c_str());
    return 0;
}

int Lua_MsgBox(lua_State* L)
{
    const int count = lua_gettop(L);
    std::wstring text;
    std::wstring caption;
    UINT style = 0;
    // Text and caption are read only when there are one to three arguments; otherwise the box
    // shows empty strings with style 0.
    if (count >= 1 && count <= 3)
        text = ArgText(L, 1);
    if (count >= 2 && count <= 3)
        caption = ArgText(L, 2);
    if (count == 3)
        style = static_cast<UINT>(ArgUnsigned(L, 3));
    return PushNumber(L, MessageBoxW(nullptr, text.c_str(), caption.c_str(), style));
}

int Lua_IsWow64(lua_State* L)
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Looked up at run time, so the call still works where kernel32 has no IsWow64Process; in that
    // case the result is false.
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return PushBool(L, isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

int Lua_GetProcessId(lua_State* L)
{
    const std::wstring name = LastArgumentText(L);
    std::vector<DWORD> ids;
    CHandle snapshot = TakeProcessSnapshot();
    if (snapshot)
        ids = FindProcessIdsByName(snapshot.Get(), name.c_str());
    // Every match is returned as a separate number result. No match, or no room on the Lua stack,
    // gives -1.
    if (ids.empty() || !lua_checkstack(L, static_cast<int>(ids.size())))
        return PushNumber(L, -1);
    for (DWORD id : ids)
        lua_pushnumber(L, id);
    return static_cast<int>(ids.size());
}

int Lua_ExitWindows(lua_State* L)
{
    // The shutdown privilege is enabled first, without checking whether that worked. Argument 1
    // gives the ExitWindowsEx flags and argument 2 the reason.
    EnablePrivilege(L"SeShutdownPrivilege", true);
    return PushBool(L, ExitWindowsEx(static_cast<UINT>(ArgInteger(L, 1)), static_cast<DWORD>(ArgInteger(L, 2))) != FALSE);
}

int Lua_GetModuleFileName(lua_State* L)
{
    // With no argument the path is the current executable's. A module that is not loaded gives
    // null, so the executable's path comes back then as well.
    HMODULE module = lua_gettop(L) >= 1 ? GetModuleHandleW(ArgText(L, 1).c_str()) : nullptr;
    wchar_t path[kPathChars] = {};
    const DWORD length = GetModuleFileNameW(module, path, kPathChars);
    // A length of kPathChars means the path was truncated, and an empty string is returned
    // instead.
    return PushText(L, std::wstring(path, length < kPathChars ? length : 0));
}

int Lua_GetCommandLineArgv(lua_State* L)
{
    int count = 0;
    CLocalMemory memory(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &count)));
    wchar_t** argv = static_cast<wchar_t**>(memory.Get());
    if (argv == nullptr || count < 1)
        return 0;
    // Builds a 1-based array of the command-line words, argv[0] included.
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        PushText(L, argv[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int Lua_EnablePrivilege(lua_State* L)
{
    // Negative indexes take the last two arguments: the privilege name, and whether to enable it.
    return PushBool(L, EnablePrivilege(ArgText(L, -2).c_str(), ArgFlag(L, -1)));
}

int Lua_GetImagePathByPid(lua_State* L)
{
    const int last = lua_gettop(L);
    // The process id is the last argument, or 0 when there is none.
    const DWORD processId = static_cast<DWORD>(last > 0 ? ArgInteger(L, last) : 0);
    CHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process)
        return 0;
    wchar_t image[kPathChars];
    const DWORD length = GetProcessImageFileNameW(process.Get(), image, kPathChars);
    if (length == 0)
        return 0;
    std::wstring path(image, length);
    CDeviceMap devices;
    // GetProcessImageFileNameW gives a device-form path; nothing is returned when CDeviceMap
    // cannot map it to a drive.
    if (!devices.MapDevicePathToDrive(path))
        return 0;
    return PushText(L, path);
}

// Despite its name it ends only the first process of that name, as the scripts expect.
int Lua_KillAllTaskByName(lua_State* L)
{
    return KillProcessOfArgument(L);
}

int Lua_ShellExec(lua_State* L)
{
    const std::wstring program = ArgText(L, 1);
    const std::wstring parameters = ArgText(L, 2);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    const bool started = ShellExecuteExW(&info) != FALSE;
    // Unlike ShellExecuteAndWait, this does not wait for the started program; its handle is held
    // only by process.
    CHandle process(info.hProcess);
    return PushBool(L, started);
}

}  // namespace qel
