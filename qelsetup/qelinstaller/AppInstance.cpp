/*
 * Detects an installer that is already running by way of a named mutex. BuildInstanceMutexName
 * picks the configured name, or else the default name followed by appId. CreateAppInstance creates
 * the mutex. Only when it already existed does it bring the other installer's window forward and
 * return the handle; in every other case it returns null.
 */
#include "AppInstance.h"

#include "../utility/base/DebugOutput.h"

#include <cwchar>

namespace qel {

namespace {

const wchar_t kDefaultMutexName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";
const wchar_t kInstallerWindowClass[] = L"CDlgInstall";

void BringOtherInstanceForward()
{
    HWND window = FindWindowW(kInstallerWindowClass, nullptr);
    if (window != nullptr)
        SwitchToThisWindow(window, TRUE);
}

}  // namespace

bool BuildInstanceMutexName(const std::wstring& configuredName, long long appId, std::wstring& name)
{
    const bool configured = !configuredName.empty();
    const wchar_t* base = configured ? configuredName.c_str() : kDefaultMutexName;
    // A configured name is used as it stands. Only the default name gets appId appended, and an
    // appId of 0 appends nothing.
    const long long suffix = configured ? 0 : appId;
    wchar_t buffer[kMutexNameChars];
    const int written = suffix != 0 ? _snwprintf(buffer, kMutexNameChars, L"%ls%lld", base, suffix)
                                    : _snwprintf(buffer, kMutexNameChars, L"%ls", base);
    // A negative count, or one that fills the whole buffer with no room for the terminator, means
    // the name did not fit; name is then left empty.
    if (written < 0 || static_cast<size_t>(written) >= kMutexNameChars) {
        name.clear();
        return false;
    }
    name.assign(buffer, static_cast<size_t>(written));
    return true;
}

HANDLE CreateAppInstance(const std::wstring& configuredName, long long appId)
{
    std::wstring name;
    if (!BuildInstanceMutexName(configuredName, appId, name)) {
        XM_LOG_LINE(L"instance mutex name longer than %u characters, no single-instance guard",
               static_cast<unsigned>(kMutexNameChars - 1));
        return nullptr;
    }
    XM_LOG(L" szObjectName = %ls ", name.c_str());

    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // A present but null DACL grants every account access, so an installer started under another
    // account can open the same mutex.
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, TRUE};

    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    // Non-null only when another instance already created the mutex.
    if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
        return nullptr;
    BringOtherInstanceForward();
    return mutex;
}

}  // namespace qel
