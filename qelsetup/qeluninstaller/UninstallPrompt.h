#pragma once

#include <windows.h>

#include <string>

namespace qel {

// What the uninstaller asks and tells the user.

// The class of the uninstaller's window, which a second uninstaller brings to the front.
extern const wchar_t kUninstallWindowClass[];
// The title of its window and of its message boxes.
extern const wchar_t kUninstallTitle[];

void BringUninstallerForward();

// The product folder holds no installation.
void ShowNotInstalled(const std::wstring& folder);

// Why an uninstall stopped before it changed anything.
enum class RefusalReason {
    UnsafeInstallFolder,  // the recorded install folder is empty or a root
    UnreadableScripts,    // the uninstall information in the product folder cannot be read
};
// Tells the user that the product stays and why; owner is the uninstaller's window, if any.
void ShowNothingRemoved(RefusalReason reason, HWND owner);

// Asks whether to remove the product; true on yes.
bool ConfirmUninstall();

void ShowUninstallDone();

}  // namespace qel
