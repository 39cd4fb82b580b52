/*
 * Reads the uninstaller's switches from argv into UninstallOptions and trims trailing separators
 * from the install folder; unknown arguments are skipped.
 */
#include "UninstallCommandLine.h"

#include <cwchar>

namespace qel {

UninstallOptions ParseUninstallOptions(int argc, wchar_t** argv)
{
    UninstallOptions options;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* argument = argv[i];
        // A switch that needs a value is ignored when it is the last argument, and its value is
        // then never consumed.
        const bool hasValue = i + 1 < argc;
        if (_wcsicmp(argument, L"/S") == 0)
            options.silent = true;
        else if (_wcsicmp(argument, L"/InstallDir") == 0 && hasValue)
            options.installDir = argv[++i];
        else if (_wcsicmp(argument, L"/WaitPid") == 0 && hasValue)
            options.waitPid = wcstoul(argv[++i], nullptr, 10);
        else if (_wcsicmp(argument, L"/Ready") == 0 && hasValue)
            options.readyEvent = argv[++i];
    }
    // Keeps at least three characters, so "C:\" stays while "D:\App\\" becomes "D:\App".
    while (options.installDir.size() > 3 && (options.installDir.back() == L'\\' || options.installDir.back() == L'/'))
        options.installDir.pop_back();
    return options;
}

}  // namespace qel
