#include "SystemLibrary.h"

#include "DebugOutput.h"

#include <delayimp.h>

namespace qel {

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

void* KernelExport(const char* name)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr;
}

// The search flags of LoadLibraryExW came with the same update as AddDllDirectory (KB2533623,
// built into Windows 8 and later).
bool HasSearchFlags() { return KernelExport("AddDllDirectory") != nullptr; }

// LoadLibrary adds ".dll" to a name without an extension; a trailing dot stands for none.
std::wstring WithExtension(const std::wstring& name)
{
    if (name.find(L'.') == std::wstring::npos)
        return name + L".dll";
    if (name.back() == L'.')
        return name.substr(0, name.size() - 1);
    return name;
}

// Whether the active activation context (the program's manifest) maps the name to an assembly
// of the side-by-side store; the loader then takes that file and searches no folder for it.
bool IsSideBySideLibrary(const std::wstring& fileName)
{
    ACTCTX_SECTION_KEYED_DATA data = {};
    data.cbSize = sizeof data;
    return FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, fileName.c_str(), &data) != FALSE;
}

std::wstring SystemFolder()
{
    wchar_t folder[MAX_PATH] = {};
    UINT length = 0;
#if !defined(_WIN64)
    // A 32-bit process on 64-bit Windows: its libraries are in SysWOW64, which GetSystemDirectory
    // reaches only through the file-system redirection a script may have switched off.
    length = GetSystemWow64DirectoryW(folder, MAX_PATH);
#endif
    if (length == 0)
        length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        XM_FAILURE(L"GetSystemDirectory failed!");
        return std::wstring();
    }
    return std::wstring(folder, length);
}

std::wstring AsciiToWide(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

void LoadLibrariesFromSystemFolderOnly()
{
    const auto setDefaultDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(KernelExport("SetDefaultDllDirectories"));
    if (setDefaultDirectories != nullptr) {
        if (setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
            return;
        XM_FAILURE(L"SetDefaultDllDirectories failed!");
    }
    if (!SetDllDirectoryW(L""))
        XM_FAILURE(L"SetDllDirectory failed!");
}

bool IsBareLibraryName(const std::wstring& name)
{
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos;
}

std::wstring SystemLibraryPath(const std::wstring& name)
{
    const std::wstring folder = SystemFolder();
    return folder.empty() ? folder : folder + L"\\" + WithExtension(name);
}

HMODULE LoadSystemLibrary(const std::wstring& name, SystemLibrarySearch search)
{
    if (!IsBareLibraryName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring fileName = WithExtension(name);
    if (search == SystemLibrarySearch::Automatic)
        search = HasSearchFlags() ? SystemLibrarySearch::SearchFlags : SystemLibrarySearch::FullPath;
    if (search == SystemLibrarySearch::SearchFlags)
        return LoadLibraryExW(fileName.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (IsSideBySideLibrary(fileName))
        return LoadLibraryW(fileName.c_str());
    const std::wstring path = SystemLibraryPath(fileName);
    if (path.empty())
        return nullptr;
    // The library's own imports are then searched beside it, in the system folder, first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace qel

// The libraries linked to load on first use (MinGW-w64's delay-load import libraries) are loaded
// here. A library missing from the system folder ends the call as a missing one does, without a
// search of any other folder.
extern "C" {

static FARPROC WINAPI LoadDelayedLibraryFromSystemFolder(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    HMODULE library = qel::LoadSystemLibrary(qel::AsciiToWide(info->szDll));
    if (library == nullptr) {
        XM_LOG(L"%hs could not be loaded from the system folder", info->szDll);
        XM_FAILURE_TAILS();
        const ULONG_PTR arguments[] = {reinterpret_cast<ULONG_PTR>(info)};
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, arguments);
    }
    return reinterpret_cast<FARPROC>(library);
}

PfnDliHook __pfnDliNotifyHook2 = LoadDelayedLibraryFromSystemFolder;

}  // extern "C"
