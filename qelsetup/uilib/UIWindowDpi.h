#pragma once

#include <windows.h>

namespace qelui {

// The effective DPI of the monitor that holds window: GetDpiForMonitor from Shcore.dll, or the
// screen's LOGPIXELSX where Shcore or its export is missing; a failing call also shows the box
// "GetDpiForMonitor failed" before falling back.
int QueryWindowDpi(HWND window);

}  // namespace qelui
