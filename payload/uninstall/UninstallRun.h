#pragma once

// The uninstaller from its command line to its end. Always returns 0.
int RunUninstaller();
