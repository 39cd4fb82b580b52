#include "DpiAwareness.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/Handles.h"
#include "../utility/base/SystemLibrary.h"

#include <windows.h>

namespace qel {

namespace {

// PROCESS_PER_MONITOR_DPI_AWARE
const int kPerMonitorDpiAware = 2;

// False where Shcore or its export is missing.
bool MakePerMonitorAware()
{
    using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
    CModule shcore(LoadSystemLibrary(L"Shcore.dll"));
    const auto setAwareness =
        shcore ? reinterpret_cast<SetProcessDpiAwarenessFn>(
                     reinterpret_cast<void*>(GetProcAddress(shcore.Get(), "SetProcessDpiAwareness"))) : nullptr;
    if (setAwareness == nullptr)
        return false;
    if (FAILED(setAwareness(kPerMonitorDpiAware)))
        XM_LOG(L"SetProcessDpiAwareness failed");
    return true;
}

}  // namespace

void MakeProcessDpiAware()
{
    if (MakePerMonitorAware())
        return;
    // Without it Windows 7 draws the window at 96 DPI and stretches the picture, blurred.
    if (!SetProcessDPIAware())
        XM_FAILURE(L"SetProcessDPIAware failed!");
}

}  // namespace qel
