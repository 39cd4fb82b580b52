/*
 * Ends other processes, finds them by executable name, and turns device paths back into
 * drive-letter paths. KillProcess first posts close requests to every top-level window the process
 * owns and enables the debug privilege through EnablePrivilege. It then waits, and terminates the
 * process only if it has not exited. The name lookups walk a Toolhelp process snapshot that the
 * caller supplies. CDeviceMap builds its device-to-drive table on its first mapping and keeps it
 * for later calls.
 */
#include "qelprocesstoolhelp.h"

#include "DebugOutput.h"
#include "Handles.h"

#include <tlhelp32.h>

namespace qel {

namespace {

// Opening with only these rights is enough to wait on the process and to end it.
constexpr DWORD kTerminateAndWait = PROCESS_TERMINATE | SYNCHRONIZE;
// Bounds each of the two waits in KillProcess, so one call can take about six seconds.
constexpr DWORD kKillWaitMilliseconds = 3000;

}  // namespace

bool EnablePrivilege(const wchar_t* name, bool enable)
{
    CHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Put())) {
        XM_FAILURE(L"OpenProcessToken failed!");
        return false;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        XM_FAILURE(L"LookupPrivilegeValue failed!");
        return false;
    }
    if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr)) {
        XM_FAILURE(L"AdjustTokenPrivileges failed!");
        return false;
    }
    // Success even when the token does not hold the privilege; that is reported, not refused.
    if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        XM_FAILURE(L"AdjustTokenPrivileges did not assign the privilege!");
    return true;
}

// Posts both a system-menu close and a plain close to each window the process owns, without
// waiting for either to be handled; returning TRUE keeps EnumWindows going over all windows.
BOOL CALLBACK CloseProcessWindows(HWND window, LPARAM processId)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(processId)) {
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

bool KillProcess(DWORD processId)
{
    // Id 0 means nothing to kill and counts as success.
    if (processId == 0)
        return true;
    EnumWindows(CloseProcessWindows, static_cast<LPARAM>(processId));
    // The result is ignored; OpenProcess then decides whether the process can be reached.
    EnablePrivilege(L"SeDebugPrivilege", true);
    CHandle process(OpenProcess(kTerminateAndWait, FALSE, processId));
    // ERROR_INVALID_PARAMETER means no process has this id, so one already gone counts as killed;
    // other failures, such as access denied, give false.
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    // The first wait lets the process close after the posted messages; only a process still
    // running is terminated with exit code 0, and the second wait confirms that it ended.
    if (WaitForSingleObject(process.Get(), kKillWaitMilliseconds) != WAIT_OBJECT_0)
        TerminateProcess(process.Get(), 0);
    return WaitForSingleObject(process.Get(), kKillWaitMilliseconds) == WAIT_OBJECT_0;
}

// Process32FirstW restarts the walk, so one snapshot can be searched again; id 0 is skipped and
// names are compared without regard to case.
std::vector<DWORD> FindProcessIdsByName(HANDLE snapshot, const wchar_t* name)
{
    std::vector<DWORD> ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != 0 && lstrcmpiW(entry.szExeFile, name) == 0)
            ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// With several matches, the first in snapshot order wins.
DWORD FindProcessIdByName(HANDLE snapshot, const wchar_t* name)
{
    const std::vector<DWORD> ids = FindProcessIdsByName(snapshot, name);
    return ids.empty() ? kNoProcess : ids.front();
}

bool CDeviceMap::BuildDeviceMap()
{
    const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    std::wstring roots(needed + 1, L'\0');
    if (needed == 0 || GetLogicalDriveStringsW(needed + 1, &roots[0]) == 0) {
        XM_FAILURE(L"GetLogicalDriveStrings failed");
        return false;
    }
    for (const wchar_t* root = roots.c_str(); *root != L'\0'; root += wcslen(root) + 1) {
        // Keeps only the letter and colon, such as "C:", the form QueryDosDevice takes; a drive
        // whose query fails is left out of the map.
        const std::wstring drive(root, wcsnlen(root, 2));
        wchar_t device[MAX_PATH];
        if (QueryDosDeviceW(drive.c_str(), device, MAX_PATH) != 0)
            m_drives[device] = drive;
    }
    return true;
}

// The prefix is the text before the third backslash: \Device\HarddiskVolume3\x\y.exe has prefix
// \Device\HarddiskVolume3 and becomes C:\x\y.exe when that device maps to C:. A path with fewer
// than three backslashes is left unchanged and still counts as success.
bool CDeviceMap::MapDevicePathToDrive(std::wstring& path)
{
    if (m_drives.empty() && !BuildDeviceMap())
        return false;
    size_t end = 0;
    int backslashes = 0;
    for (size_t i = 0; i < path.size() && backslashes < 3; ++i) {
        if (path[i] == L'\\' && ++backslashes == 3)
            end = i;
    }
    if (backslashes < 3)
        return true;
    const std::wstring prefix = path.substr(0, end);
    const std::wstring& drive = m_drives[prefix];
    // Every occurrence of the prefix is replaced, and each search resumes after the inserted drive
    // so the new text is not scanned again.
    for (size_t at = path.find(prefix); at != std::wstring::npos; at = path.find(prefix, at + drive.size()))
        path.replace(at, prefix.size(), drive);
    return true;
}

}  // namespace qel
