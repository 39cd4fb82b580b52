#pragma once

// What the product tests share: where the product lands, how its registry values, files,
// resources and service are read back, and the default installer's silent run.
#include "support/TestSupport.h"

#include "utility/base/Handles.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <ctime>
#include <cwctype>
#include <string>
#include <vector>

namespace producttest {

inline const std::wstring kInstallFolder = L"C:\\Program Files (x86)\\Tarvik\\Navolo";
inline const std::wstring kProductKey = L"SOFTWARE\\Navolo";
inline const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Navolo";

struct RegValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::wstring text;
    DWORD number = 0;
    std::vector<BYTE> bytes;
};

inline RegValue ReadValue(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view)
{
    RegValue value;
    qel::CRegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.Put()) != ERROR_SUCCESS)
        return value;
    BYTE data[4096] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, data, &size) != ERROR_SUCCESS)
        return value;
    value.found = true;
    value.bytes.assign(data, data + size);
    if (value.type == REG_SZ)
        value.text = reinterpret_cast<const wchar_t*>(data);
    if (value.type == REG_DWORD)
        value.number = *reinterpret_cast<const DWORD*>(data);
    return value;
}

struct ExpectedValue {
    HKEY root;
    const std::wstring* key;
    const wchar_t* name;
    DWORD type;
    std::wstring text;  // REG_SZ data
    DWORD number;       // REG_DWORD data
};

inline std::wstring Today()
{
    wchar_t date[16];
    const time_t now = time(nullptr);
    wcsftime(date, 16, L"%Y%m%d", localtime(&now));
    return date;
}

inline std::vector<char> ResourceOf(const std::wstring& module, const wchar_t* type, const wchar_t* name)
{
    qel::CModule image(LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    HRSRC found = image ? FindResourceW(image.Get(), name, type) : nullptr;
    HGLOBAL loaded = found ? LoadResource(image.Get(), found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::vector<char>(data, data + SizeofResource(image.Get(), found)) : std::vector<char>();
}

inline std::vector<char> FileBytes(const std::wstring& path)
{
    std::string text;
    qeltest::ReadTextFile(path, text);
    return std::vector<char>(text.begin(), text.end());
}

// The product's files as the build staged them for the payload archive.
inline std::wstring PayloadPath(const std::wstring& name) { return qeltest::BinDir() + L"\\..\\payload-stage\\" + name; }

inline ULONGLONG LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

inline std::wstring KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
    return path;
}

// The product's main window once it is there, or null after the given time.
inline HWND WaitForProductWindow(DWORD milliseconds)
{
    for (DWORD waited = 0;; waited += 100) {
        HWND window = FindWindowW(L"CDlgSearch", L"Navolo");
        if (window != nullptr || waited >= milliseconds)
            return window;
        Sleep(100);
    }
}

// The product's trace: one line for each start, with its command line.
inline std::wstring ProductTrace()
{
    std::string text;
    qeltest::ReadTextFile(KnownFolder(CSIDL_LOCAL_APPDATA) + L"\\Tarvik\\Navolo\\Navolo.trace", text);
    return qeltest::Utf8ToWide(text);
}

inline DWORD ServiceState(const wchar_t* name)
{
    qel::CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    qel::CServiceHandle service(manager ? OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status = {};
    if (!service || !QueryServiceStatus(service.Get(), &status))
        return 0;
    return status.dwCurrentState;
}

// A silent install by the default installer; the script's own switches go before the
// installer's, whose last value runs to the end of the command line.
inline qeltest::Transcript InstallSilently(const std::wstring& scriptArguments = L"")
{
    qeltest::LaunchRequest request;
    request.program = qeltest::BinPath(L"QELInstaller.exe");
    request.arguments = scriptArguments.empty() ? L"/InstallSlience true" : scriptArguments + L" /InstallSlience true";
    return qeltest::Launch(request);
}

}  // namespace producttest
