#pragma once

namespace qel {

// Tells the system that the process's windows scale themselves, so that it does not stretch
// them: per monitor through Shcore (Windows 8.1 and later); where Shcore lacks, as on Windows 7,
// for the system DPI through SetProcessDPIAware. Called before the first window is made.
void MakeProcessDpiAware();

}  // namespace qel
