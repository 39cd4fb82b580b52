#pragma once

namespace qel {

// The uninstaller's exit codes. 0: the product was removed, or the user chose to keep it, or
// another uninstaller runs and takes over; from the product folder's own program, 0 also means
// that its copy in the temporary folder goes ahead with the removal.
constexpr int kExitNothingRemoved = 2;  // no installation found, unreadable uninstall
                                        // information, or an install folder the removal must
                                        // not touch: nothing was changed

// The uninstaller from its command line to its end; returns the exit code.
int RunUninstaller();

}  // namespace qel
