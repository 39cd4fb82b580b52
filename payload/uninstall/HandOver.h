#pragma once

#include <string>

namespace qel {

// The uninstaller cannot remove the folder it runs from, so the one started in the product
// folder copies itself into a fresh folder under the temporary folder, starts the copy with the
// product folder and ends. The copy removes its own folder once it has finished.

// The folder of this program.
std::wstring OwnFolder();

// Makes the fresh folder, copies this program into it and starts the copy with
// "/InstallDir <installDir> /WaitPid <this process>" (and "/S" when silent). False when any
// step failed; what was made is removed again.
bool StartCopyInTemporaryFolder(const std::wstring& installDir, bool silent);

// Whether folder is one that StartCopyInTemporaryFolder makes (directly under the temporary
// folder, with its name prefix).
bool IsHandOverFolder(const std::wstring& folder);

// Starts a hidden command processor that removes folder, with everything in it, as soon as this
// process has ended (it waits on a pipe that only this process holds, so an end through the
// error report counts too). Called once, early; false when it could not be started.
bool RemoveFolderAfterExit(const std::wstring& folder);

}  // namespace qel
