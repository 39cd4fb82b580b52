// Uninstall.exe: the product's uninstaller. It hosts the uninstall script that the installer
// left in the product folder ("Uninst.dar0" settings, "Uninst.dar1" script) in the installer's
// own script engine.
#include "UninstallRun.h"

#include "utility/base/SystemLibrary.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    qel::LoadLibrariesFromSystemFolderOnly();
    return qel::RunUninstaller();
}
