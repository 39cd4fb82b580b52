// A program that takes no care where its libraries come from: it imports dwmapi.dll directly and
// loads iphlpapi.dll by name. Beside the stand-ins it shows that they are found and loaded where
// the test puts them, so that their absence from a guarded program's run means something.
#include <windows.h>
#include <dwmapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // Never true: the import stays, the stand-in's missing export is never called.
    if (GetCommandLineW() == nullptr) {
        BOOL enabled = FALSE;
        DwmIsCompositionEnabled(&enabled);
    }
    HMODULE helper = LoadLibraryW(L"iphlpapi.dll");
    if (helper != nullptr)
        FreeLibrary(helper);
    return 0;
}
