#pragma once

namespace qel {

// The toolkit around a setup program's window. Before the window: GDI+ (once per process), this
// module and its skin package (resource "ZIP" 249, mapped for the life of the process) handed to
// the toolkit, and the process made DPI-aware. False, with its debug lines, when GDI+ or the skin
// package fails: no window can be made then.
bool StartWindowShell();

// After the window: the toolkit lets its skin resources go.
void EndWindowShell();

}  // namespace qel
