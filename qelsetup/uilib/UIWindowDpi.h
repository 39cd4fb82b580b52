#pragma once

#include <windows.h>

namespace qelui {

// The effective DPI of the monitor that holds window: GetDpiForMonitor from Shcore.dll, or the
// screen's LOGPIXELSX where Shcore or its export is missing. False when GetDpiForMonitor exists
// but fails: dpi then holds the screen's LOGPIXELSX, and telling the user is the caller's part.
bool QueryWindowDpi(HWND window, int& dpi);

}  // namespace qelui
