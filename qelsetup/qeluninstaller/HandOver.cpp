/*
 * Lets the uninstaller remove the folder it runs from. The original copies itself into a fresh
 * numbered folder under the temporary folder, starts the copy with the product folder, its process
 * id and a named event, and waits for that event or the copy's end. The copy sets the event
 * through ReportRemovalGoesAhead, recognises its folder with IsHandOverFolder and has
 * RemoveFolderAfterExit start a hidden command processor that removes the folder once the copy's
 * process is gone. The path helpers return folders without a trailing backslash, so names are
 * joined with exactly one.
 */
#include "HandOver.h"

#include "UninstallRun.h"

#include "utility/base/DebugOutput.h"
#include "utility/base/Handles.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>

namespace qel {

namespace {

const wchar_t kFolderPrefix[] = L"NvUninst.";
const wchar_t kProgramName[] = L"Uninstall.exe";

std::wstring TemporaryFolder()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // The result normally ends in a backslash; a length past MAX_PATH is the size it needed, so
    // the path did not fit.
    if (length == 0 || length > MAX_PATH) {
        XM_FAILURE(L"GetTempPathW failed!");
        return std::wstring();
    }
    std::wstring folder(path, length);
    // Stripped so joining adds one backslash and IsHandOverFolder compares the same form that
    // ParentOf returns.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

std::wstring OwnPath()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the name was cut short.
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(path, length);
}

std::wstring ParentOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'\\');
    // A path without a backslash has no parent and gives empty text.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A folder of our own under the temporary folder: "NvUninst.<pid>.<n>", the first that is free.
std::wstring MakeHandOverFolder()
{
    const std::wstring temp = TemporaryFolder();
    if (temp.empty())
        return std::wstring();
    // Tries "NvUninst.<pid>.0" up to "NvUninst.<pid>.99", skipping names that exist; any other
    // error, or all hundred taken, gives empty text.
    for (unsigned n = 0; n < 100; ++n) {
        const std::wstring folder = temp + L"\\" + kFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(n);
        // CreateDirectoryW fails on an existing folder, so a returned folder was made by this call
        // and holds nothing from another run.
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            XM_LOG(L"CreateDirectoryW %ls failed!", folder.c_str());
            XM_FAILURE_TAILS();
            return std::wstring();
        }
    }
    return std::wstring();
}

std::wstring Quoted(const std::wstring& text)
{
    // "C:\A\" becomes "C:\A\\" inside quotes, so the command line reader does not take the final
    // backslash as escaping the quote.
    std::wstring out = L"\"" + text;
    // a trailing backslash would escape the closing quote
    if (!text.empty() && text.back() == L'\\')
        out += L'\\';
    return out + L"\"";
}

// Until the copy either sets the event (the removal goes ahead: 0) or ends (its exit code).
int AwaitCopy(HANDLE copy, HANDLE ready)
{
    // The event comes first: when both are signalled the lowest index is reported, so a copy that
    // set the event and already ended still means the removal goes ahead.
    const HANDLE waits[] = {ready, copy};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0)
        return 0;
    DWORD code = 0;
    if (which != WAIT_OBJECT_0 + 1 || !GetExitCodeProcess(copy, &code)) {
        XM_FAILURE(L"waiting for the uninstaller's copy failed!");
        // A failed wait ends the original with kExitNothingRemoved.
        return kExitNothingRemoved;
    }
    XM_LOG(L"the uninstaller's copy ended with %lu", static_cast<unsigned long>(code));
    return static_cast<int>(code);
}

}  // namespace

std::wstring OwnFolder()
{
    return ParentOf(OwnPath());
}

bool HandOverToCopy(const std::wstring& installDir, bool silent, int& exitCode)
{
    const std::wstring self = OwnPath();
    const std::wstring folder = MakeHandOverFolder();
    if (self.empty() || folder.empty())
        return false;
    const std::wstring copy = folder + L"\\" + kProgramName;
    if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) {
        XM_LOG(L"CopyFile %ls to %ls failed!", self.c_str(), copy.c_str());
        XM_FAILURE_TAILS();
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    // named after the fresh folder, so no other run has it
    const std::wstring readyName = L"Local\\" + folder.substr(folder.find_last_of(L'\\') + 1) + L".ready";
    // Manual reset and initially unset; ERROR_ALREADY_EXISTS means an existing event was opened
    // instead of a new one, which is refused.
    CHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    if (!ready || GetLastError() == ERROR_ALREADY_EXISTS) {
        XM_FAILURE(L"CreateEventW failed!");
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    // For example "...\Uninstall.exe" /InstallDir "D:\App" /WaitPid 4120 /Ready
    // Local\NvUninst.4120.0.ready.
    std::wstring commandLine = Quoted(copy) + L" /InstallDir " + Quoted(installDir) + L" /WaitPid " +
                               std::to_wstring(GetCurrentProcessId()) + L" /Ready " + readyName;
    if (silent)
        commandLine += L" /S";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // The fresh folder is the copy's working directory, so the copy does not hold the product
    // folder as its current directory.
    if (!CreateProcessW(copy.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        XM_LOG(L"CreateProcess %ls failed!", commandLine.c_str());
        XM_FAILURE_TAILS();
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    const CHandle thread(pi.hThread);
    const CHandle process(pi.hProcess);
    XM_LOG(L"uninstall goes on in %ls", commandLine.c_str());
    // exitCode is set only on this path; every false return leaves it untouched.
    exitCode = AwaitCopy(process.Get(), ready.Get());
    return true;
}

void ReportRemovalGoesAhead(const std::wstring& readyEvent)
{
    // Empty when this process was not started as a copy, so there is no one to tell.
    if (readyEvent.empty())
        return;
    // EVENT_MODIFY_STATE is the access SetEvent needs.
    CHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str()));
    if (!ready || !SetEvent(ready.Get()))
        XM_FAILURE(L"the uninstaller that started this copy could not be told");
}

bool IsHandOverFolder(const std::wstring& folder)
{
    const std::wstring temp = TemporaryFolder();
    // The parent must equal the temporary folder, compared without letter case; a deeper folder
    // does not count.
    if (temp.empty() || _wcsicmp(ParentOf(folder).c_str(), temp.c_str()) != 0)
        return false;
    const std::wstring name = folder.substr(folder.find_last_of(L'\\') + 1);
    return _wcsnicmp(name.c_str(), kFolderPrefix, wcslen(kFolderPrefix)) == 0;
}

bool RemoveFolderAfterExit(const std::wstring& folder)
{
    wchar_t system[MAX_PATH] = {};
    // cmd.exe is started by its full path in the system folder, not found through a search.
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        XM_FAILURE(L"GetSystemDirectoryW failed!");
        return false;
    }
    // The command processor's input is a pipe whose writing end only this process holds: "set /p"
    // returns when that end closes, which is when this process ends, however it ends. Then the
    // folder is removed, with a few more tries while the system still holds the program's image.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    CHandle reader;
    CHandle writer;
    if (!CreatePipe(reader.Put(), writer.Put(), &inherit, 0)) {
        XM_FAILURE(L"CreatePipe failed!");
        return false;
    }
    // Only the reading end is inherited; if the command processor also held the writing end, the
    // pipe would never close and it would wait forever.
    if (!SetHandleInformation(writer.Get(), HANDLE_FLAG_INHERIT, 0)) {
        XM_FAILURE(L"SetHandleInformation failed!");
        return false;
    }
    const std::wstring program = std::wstring(system) + L"\\cmd.exe";
    const std::wstring target = Quoted(folder);
    // "set /p" reads until the pipe closes; then up to 20 rounds each remove the folder and pause
    // about a second through ping, ending as soon as the folder is gone.
    std::wstring commandLine = Quoted(program) + L" /d /q /c set /p qelwait= & for /l %i in (1,1,20) do (if exist " + target +
                               L" (rd /s /q " + target + L" & ping -n 2 127.0.0.1 >nul) else (exit))";
    STARTUPINFOW si = {sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = reader.Get();
    si.hStdOutput = nullptr;
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi = {};
    wchar_t parent[MAX_PATH] = {};
    // The temporary folder is the working directory, so the command processor does not hold the
    // folder it removes.
    lstrcpynW(parent, TemporaryFolder().c_str(), MAX_PATH);
    // Handle inheritance is on so the reading end reaches the child as its standard input.
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        parent[0] != L'\0' ? parent : nullptr, &si, &pi)) {
        XM_LOG(L"CreateProcess %ls failed!", commandLine.c_str());
        XM_FAILURE_TAILS();
        return false;
    }
    // Closing these handles only drops this process's references; the command processor keeps
    // running.
    const CHandle thread(pi.hThread);
    const CHandle process(pi.hProcess);
    // Let go of, not closed: the system closes the writing end when this process ends, however it
    // ends, and that is the command processor's signal.
    writer.Release();
    return true;
}

}  // namespace qel
