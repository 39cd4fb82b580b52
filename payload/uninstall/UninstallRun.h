#pragma once

namespace qel {

// The uninstaller from its command line to its end. Always returns 0.
int RunUninstaller();

}  // namespace qel
