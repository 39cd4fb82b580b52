#include "UninstallRun.h"

#include "HandOver.h"
#include "UninstallChoices.h"
#include "UninstallCommandLine.h"
#include "UninstallMgr.h"
#include "UninstallPrompt.h"
#include "UninstallWindow.h"

#include "utility/base/ComScope.h"
#include "utility/base/DebugOutput.h"
#include "utility/base/Handles.h"
#include "utility/base/TextConvert.h"
#include "utility/qelscriptengine/QELScriptEngine.h"
#include "utility/qelscriptengine/ScriptGlobals.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <string>
#include <vector>

namespace qel {

namespace {

const wchar_t kSettingsChunk[] = L"Uninst.dar0";
const wchar_t kUninstallChunk[] = L"Uninst.dar1";
const wchar_t kInstanceMutex[] = L"Global\\{5B7E2C1A-8D3F-4E6B-9A21-C4F0D7E9B318}NavoloUninstall";
const DWORD kChunkLimit = 16 * 1024 * 1024;
const DWORD kParentWaitMs = 10000;

bool FileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsInstalledIn(const std::wstring& folder)
{
    return !folder.empty() && FileExists(folder + L"\\" + kSettingsChunk) && FileExists(folder + L"\\" + kUninstallChunk);
}

void ReportNotInstalled(const std::wstring& folder, bool silent)
{
    XM_LOG(L"no installation of the product in \"%ls\" (%ls or %ls missing): nothing is uninstalled", folder.c_str(),
           kSettingsChunk, kUninstallChunk);
    if (!silent)
        ShowNotInstalled(folder);
}

// Another uninstaller holds the mutex: its window comes to the front.
bool AnotherUninstallerRuns()
{
    CHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutex));
    if (!mutex)
        return false;
    XM_LOG(L"another uninstaller is running");
    BringUninstallerForward();
    return true;
}

// Creates the instance mutex (null DACL, so that every account sees it); kept until the end.
HANDLE TakeInstanceMutex(bool& alreadyTaken)
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, kInstanceMutex);
    alreadyTaken = mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (mutex == nullptr)
        XM_FAILURE(L"CreateMutexW failed!");
    return mutex;
}

void WaitForParent(DWORD processId)
{
    if (processId == 0)
        return;
    CHandle parent(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (parent && WaitForSingleObject(parent.Get(), kParentWaitMs) == WAIT_TIMEOUT)
        XM_LOG(L"the uninstaller in the product folder (pid %lu) has not ended", static_cast<unsigned long>(processId));
}

bool ReadChunk(const std::wstring& path, std::string& data)
{
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        XM_LOG(L"CreateFile %ls failed!", path.c_str());
        XM_FAILURE_TAILS();
        return false;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > kChunkLimit) {
        XM_LOG(L"%ls: empty, unreadable or larger than %lu bytes", path.c_str(), static_cast<unsigned long>(kChunkLimit));
        return false;
    }
    data.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr) || read != data.size()) {
        XM_LOG(L"ReadFile %ls failed!", path.c_str());
        XM_FAILURE_TAILS();
        return false;
    }
    return true;
}

// Runs the chunk file of the product folder; its file name is the chunk name.
bool RunChunkFile(const std::wstring& folder, const wchar_t* name)
{
    std::string data;
    if (!ReadChunk(folder + L"\\" + name, data))
        return false;
    const std::string chunkName = WideToAnsi(name, wcslen(name));
    return QELScriptEngine::Instance().RunChunk(data.data(), data.size(), chunkName.c_str());
}

// The globals the script reads from its host. The user's choices start at their defaults (no
// reason, no texts, settings and search data kept); a value the settings chunk already defines
// is left as it is, so a product build can preset them.
void SetHostGlobals(lua_State* L, const std::wstring& installDir)
{
    for (const char* name : kUninstallChoiceFlags)
        if (!IsGlobalSet(L, name))
            SetGlobalFlag(L, name, false);
    if (!IsGlobalSet(L, "ChkUserSetting"))
        SetGlobalFlag(L, "ChkUserSetting", true);
    if (!IsGlobalSet(L, "tbSuggest"))
        SetGlobalText(L, "tbSuggest", L"");
    SetGlobalText(L, "_Uninstall_Path", installDir + L"\\Uninstall.exe");
}

int RunSilently()
{
    return CUninstallMgr::Instance().Uninstall() ? 0 : kExitNothingRemoved;
}

// The window asks and shows the progress; when it cannot be made, plain questions do.
UninstallOutcome ConfirmAndRemove()
{
    UninstallOutcome outcome = UninstallOutcome::Cancelled;
    if (RunUninstallWindow(outcome))
        return outcome;
    if (!ConfirmUninstall())
        return UninstallOutcome::Cancelled;
    if (RunSilently() != 0) {
        ShowNothingRemoved(RefusalReason::UnsafeInstallFolder, nullptr);
        return UninstallOutcome::Refused;
    }
    ShowUninstallDone();
    return UninstallOutcome::Removed;
}

int RunWithConfirmation()
{
    const UninstallOutcome outcome = ConfirmAndRemove();
    if (outcome == UninstallOutcome::Cancelled)
        XM_LOG(L"uninstall cancelled by the user");
    return outcome == UninstallOutcome::Refused ? kExitNothingRemoved : 0;
}

int RefuseUnreadable(const wchar_t* chunk, bool silent)
{
    XM_LOG(L"DoResLua failed, %ls: nothing is uninstalled", chunk);
    if (!silent)
        ShowNothingRemoved(RefusalReason::UnreadableScripts, nullptr);
    return kExitNothingRemoved;
}

// The hand-over copy (or, when the copy could not be started, the program in the product
// folder itself): loads the two chunks, sets the globals and runs the events. Once the script
// has found an install folder it may remove, the program that started this copy is told and
// waited for, so that its file in the product folder can be removed too.
int RunUninstall(const UninstallOptions& options)
{
    bool alreadyTaken = false;
    CHandle mutex(TakeInstanceMutex(alreadyTaken));
    if (alreadyTaken) {
        XM_LOG(L"another uninstaller is running");
        BringUninstallerForward();
        return 0;
    }
    if (!IsInstalledIn(options.installDir)) {
        ReportNotInstalled(options.installDir, options.silent);
        return kExitNothingRemoved;
    }
    if (!RunChunkFile(options.installDir, kSettingsChunk))
        return RefuseUnreadable(kSettingsChunk, options.silent);
    if (!RunChunkFile(options.installDir, kUninstallChunk))
        return RefuseUnreadable(kUninstallChunk, options.silent);
    lua_State* L = QELScriptEngine::Instance().GetState();
    SetHostGlobals(L, options.installDir);

    CComScope com;
    if (!CUninstallMgr::Instance().BeforeInit()) {
        XM_LOG(L"uninstall refused: nothing was removed");
        if (!options.silent)
            ShowNothingRemoved(RefusalReason::UnsafeInstallFolder, nullptr);
        return kExitNothingRemoved;
    }
    ReportRemovalGoesAhead(options.readyEvent);
    WaitForParent(options.waitPid);
    return options.silent ? RunSilently() : RunWithConfirmation();
}

UninstallOptions ReadOptions()
{
    int argc = 0;
    CLocalMemory memory(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &argc)));
    wchar_t** argv = static_cast<wchar_t**>(memory.Get());
    return argv != nullptr ? ParseUninstallOptions(argc, argv) : UninstallOptions();
}

}  // namespace

int RunUninstaller()
{
    UninstallOptions options = ReadOptions();
    if (options.installDir.empty()) {
        // Started by the user from the product folder.
        const std::wstring folder = OwnFolder();
        if (!IsInstalledIn(folder)) {
            ReportNotInstalled(folder, options.silent);
            return kExitNothingRemoved;
        }
        if (AnotherUninstallerRuns())
            return 0;
        int exitCode = 0;
        if (HandOverToCopy(folder, options.silent, exitCode))
            return exitCode;
        XM_LOG(L"the uninstaller runs in the product folder itself");
        options.installDir = folder;
    } else {
        const std::wstring own = OwnFolder();
        if (IsHandOverFolder(own))
            RemoveFolderAfterExit(own);
    }
    return RunUninstall(options);
}

}  // namespace qel
