#pragma once

#include <string>

namespace qel {

// What the uninstaller asks and tells the user.

// The class of the uninstaller's window, which a second uninstaller brings to the front.
extern const wchar_t kUninstallWindowClass[];

void BringUninstallerForward();

// The product folder holds no installation.
void ShowNotInstalled(const std::wstring& folder);

// Asks whether to remove the product; true on yes.
bool ConfirmUninstall();

void ShowUninstallDone();

}  // namespace qel
