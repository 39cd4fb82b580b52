#include "InteractiveRun.h"

// libcurl's headers bring winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include "DlgInstall.h"

#include "../setupshell/WindowShell.h"
#include "../utility/base/DebugOutput.h"
#include "../utility/stat/NvStatModule.h"
#include "../utility/stat/StatSettings.h"

#include <windows.h>

#include <memory>

namespace qel {

void RunInteractive()
{
    if (!StartWindowShell())
        return;
    curl_global_init(CURL_GLOBAL_ALL);
    NvStatModule& statistics = NvStatModule::Instance();
    statistics.Start(L"SOFTWARE\\Navolo", kStatDispatchHost, L"");

    auto window = std::make_unique<CDlgInstall>();
    if (!window->Run())
        XM_LOG_LINE(L"the installer window could not be created");

    EndWindowShell();
    statistics.Shutdown();
    curl_global_cleanup();
    window.reset();
    // COM, initialised by start-up for the whole run, is uninitialised when start-up's scope ends.
}

}  // namespace qel
