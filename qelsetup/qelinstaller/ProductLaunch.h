#pragma once

#include <windows.h>

#include <string>

namespace qel {

// The product's main program: the install folder with environment references expanded, a
// backslash and the program's file name. False (and target untouched) when the expanded folder
// does not fit a path buffer.
bool BuildProductTarget(const std::wstring& installPath, const std::wstring& programName, std::wstring& target);

// The last step of an interactive install: starts the installed product (through the desktop
// shell unless the settings say otherwise), runs QELSE_AfterComplete and closes the window.
void LaunchProduct(HWND window);

}  // namespace qel
