/*
 * Checks and prepares the install folder, reads the needed byte count from text, asks the folder's
 * volume for its free bytes and formats the shortage message; the functions keep no state and call
 * one another nowhere.
 */
#include "InstallChecks.h"

#include "../utility/base/DebugOutput.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <climits>
#include <cwchar>
#include <cwctype>

namespace qel {

bool CheckInstallFolder(const std::wstring& folder)
{
    // PathGetDriveNumberW gives -1 for a path without a drive letter, so a UNC path such as
    // "\\server\share\app" is refused here.
    if (folder.size() >= MAX_PATH || PathGetDriveNumberW(folder.c_str()) == -1)
        return false;
    const int result = SHCreateDirectory(nullptr, folder.c_str());
    // An existing folder comes back as ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS and is accepted,
    // so installing into an existing folder passes.
    if (result == ERROR_SUCCESS || result == ERROR_FILE_EXISTS || result == ERROR_ALREADY_EXISTS)
        return true;
    XM_LOG(L"SHCreateDirectory %ls failed: %d", folder.c_str(), result);
    return false;
}

std::wstring RemoveTrailingBackslash(const std::wstring& folder)
{
    // Longer text is returned unchanged, so the copy below stays inside the buffer.
    if (folder.size() >= MAX_PATH)
        return folder;
    wchar_t path[MAX_PATH];
    wcscpy(path, folder.c_str());
    PathRemoveBackslashW(path);
    return path;
}

unsigned long long ParseNeedDiskSpace(const std::wstring& text)
{
    size_t at = 0;
    while (at < text.size() && iswspace(text[at]))
        ++at;
    unsigned long long value = 0;
    // Stops at the first non-digit: " 123MB" gives 123, "-5" gives 0.
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        const unsigned digit = text[at] - L'0';
        // Saturates instead of wrapping: the check is true exactly when value * 10 + digit would
        // pass ULLONG_MAX.
        if (value > (ULLONG_MAX - digit) / 10)
            return ULLONG_MAX;
        value = value * 10 + digit;
    }
    return value;
}

unsigned long long FreeBytesOnVolumeOf(const std::wstring& folder)
{
    // "D:\Apps\X" gives "D:\"; only a drive-letter path yields a volume root.
    const std::wstring volume = folder.substr(0, 2) + L"\\";
    ULARGE_INTEGER total = {};
    ULARGE_INTEGER free = {};
    if (!GetDiskFreeSpaceExW(volume.c_str(), nullptr, &total, &free)) {
        XM_LOG(L"GetDiskFreeSpaceExW %ls failed", volume.c_str());
        XM_FAILURE_TAILS();
        return 0;
    }
    return free.QuadPart;
}

std::wstring FormatNoSpaceMessage(unsigned long long needBytes)
{
    // Single precision, as the figure has always been computed.
    const float megabytes = static_cast<float>(needBytes) / 1024.0f / 1024.0f;
    wchar_t text[256];
    // 52428800 bytes give 50.00 in the text.
    swprintf(text, sizeof text / sizeof text[0], L"磁盘剩余可用空间不足,安装程序需要%0.2fMB的空间来完成安装！",
             static_cast<double>(megabytes));
    return text;
}

}  // namespace qel
