#pragma once

#include <windows.h>

#include <string>

namespace qel {

// The uninstaller's switches. The user (or the control panel) gives at most "/S"; the copy in
// the temporary folder is started with "/InstallDir <folder>", "/WaitPid <id>" and
// "/Ready <event name>" as well.
struct UninstallOptions {
    bool silent = false;            // "/S": no window, no questions, default choices
    std::wstring installDir;        // the product folder, set only for the hand-over copy
    DWORD waitPid = 0;              // the process that started the copy, waited for before the removal
    std::wstring readyEvent;        // set by the copy once it knows the removal goes ahead
};

// Reads the switches from argv (argv[0] excluded). Switch names compare without letter case.
UninstallOptions ParseUninstallOptions(int argc, wchar_t** argv);

}  // namespace qel
