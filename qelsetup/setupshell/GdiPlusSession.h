#pragma once

namespace qel {

// Starts GDI+ once per process; it is shut down when the process exits. False when it could not
// be started (then and on every later call): no skinned window can be painted.
bool StartGdiPlusOnce();

}  // namespace qel
