#pragma once

#include <windows.h>

namespace qel {

// Posted by the install worker to the installer window when the install's script work and the
// welcome-number query are done; wParam is the welcome number.
constexpr UINT kInstallWorkerDoneMessage = 11032;
// Sent to a running product before the install replaces its files.
constexpr UINT kProductCloseMessage = 3023;

// Starts the detached worker that runs QELSE_OnInstall and QELSE_BeforeComplete, asks for the
// welcome number and posts kInstallWorkerDoneMessage to window. False when no thread started.
bool StartInstallWorker(HWND window);

}  // namespace qel
