/*
 * Starts GDI+ at most once per process through call_once, from any thread. A failed start is not
 * retried, and the shutdown is registered with atexit only after a successful start, so it never
 * runs with an unset token.
 */
#include "GdiPlusSession.h"

#include "../utility/base/DebugOutput.h"

#include <windows.h>
#include <gdiplus.h>

#include <cstdlib>
#include <mutex>

namespace qel {

namespace {

ULONG_PTR g_gdiplusToken = 0;
bool g_gdiplusStarted = false;

void ShutdownGdiPlus() { Gdiplus::GdiplusShutdown(g_gdiplusToken); }

}  // namespace

bool StartGdiPlusOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
            XM_LOG_LINE(L"GdiplusStartup failed");
            return;
        }
        g_gdiplusStarted = true;
        std::atexit(ShutdownGdiPlus);
    });
    return g_gdiplusStarted;
}

}  // namespace qel
