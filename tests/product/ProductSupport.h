#pragma once

// What the product tests share: where the product lands, its files, window and trace, and the
// default installer's silent run.
#include "support/SystemState.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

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

using qeltest::KnownFolder;
using qeltest::ReadRegValue;
using qeltest::RegValue;
using qeltest::ResourceOf;
using qeltest::ServiceState;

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

// The product's main window once it is there, or null after the given time.
inline HWND WaitForProductWindow(DWORD milliseconds)
{
    HWND window = nullptr;
    qeltest::WaitFor([&] { return (window = FindWindowW(L"CDlgSearch", L"Navolo")) != nullptr; }, milliseconds);
    return window;
}

// The product's trace: one line for each start, with its command line.
inline std::wstring ProductTrace()
{
    std::string text;
    qeltest::ReadTextFile(KnownFolder(FOLDERID_LocalAppData) + L"\\Tarvik\\Navolo\\Navolo.trace", text);
    return qeltest::Utf8ToWide(text);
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
