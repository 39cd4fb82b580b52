/*
 * Finds the DPI that a window's monitor is shown at. Shcore.dll is loaded at run time, so the code
 * also runs where GetDpiForMonitor does not exist, and the screen DC's LOGPIXELSX is the fallback.
 */
#include "UIWindowDpi.h"

#include "utility/base/DebugOutput.h"
#include "utility/base/Handles.h"
#include "utility/base/SystemLibrary.h"

namespace qelui {

namespace {

// MDT_EFFECTIVE_DPI of Shcore's GetDpiForMonitor.
const int kEffectiveDpi = 0;
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

int ScreenLogPixels()
{
    HDC screen = GetDC(nullptr);
    // Without a screen DC the answer is 96, the 100 % DPI, and there is nothing to release.
    if (screen == nullptr)
        return 96;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

}  // namespace

bool QueryWindowDpi(HWND window, int& dpi)
{
    qel::CModule shcore(qel::LoadSystemLibrary(L"Shcore.dll"));
    // A library that does not load, or has no such export, leaves getDpi null, which selects the
    // LOGPIXELSX path.
    const auto getDpi = shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                                        reinterpret_cast<void*>(GetProcAddress(shcore.Get(), "GetDpiForMonitor"))) : nullptr;
    if (getDpi == nullptr) {
        dpi = ScreenLogPixels();
        return true;
    }
    UINT dpiX = 0;
    UINT dpiY = 0;
    // With MONITOR_DEFAULTTOPRIMARY, a window that is on no monitor still gets the primary
    // monitor's DPI. Only the horizontal value is used.
    const HRESULT hr = getDpi(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), kEffectiveDpi, &dpiX, &dpiY);
    if (FAILED(hr)) {
        XM_LOG(L"GetDpiForMonitor failed: 0x%08lx", static_cast<unsigned long>(hr));
        dpi = ScreenLogPixels();
        return false;
    }
    dpi = static_cast<int>(dpiX);
    return true;
}

}  // namespace qelui
