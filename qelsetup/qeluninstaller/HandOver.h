#pragma once

#include <string>

namespace qel {

// The uninstaller cannot remove the folder it runs from, so the one started in the product
// folder copies itself into a fresh folder under the temporary folder, starts the copy with the
// product folder and waits until the copy has read the installation: once the copy says the
// removal goes ahead, it ends with 0 and the copy, after waiting for its end, removes the product;
// when the copy ends first (it refused, or found nothing to remove), its exit code is passed on.
// The copy removes its own folder once it has finished.

// The folder of this program.
std::wstring OwnFolder();

// Makes the fresh folder, copies this program into it, starts the copy with
// "/InstallDir <installDir> /WaitPid <this process> /Ready <event>" (and "/S" when silent) and
// waits as above; exitCode is what this program ends with. False when the copy could not be
// started; what was made is removed again.
bool HandOverToCopy(const std::wstring& installDir, bool silent, int& exitCode);

// The copy's side: tells the program that started it that the removal goes ahead.
void ReportRemovalGoesAhead(const std::wstring& readyEvent);

// Whether folder is one that StartCopyInTemporaryFolder makes (directly under the temporary
// folder, with its name prefix).
bool IsHandOverFolder(const std::wstring& folder);

// Starts a hidden command processor that removes folder, with everything in it, as soon as this
// process has ended (it waits on a pipe that only this process holds, so an end through the
// error report counts too). Called once, early; false when it could not be started.
bool RemoveFolderAfterExit(const std::wstring& folder);

}  // namespace qel
