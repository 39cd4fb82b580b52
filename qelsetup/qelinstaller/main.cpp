/*
 * Calls the system-folder library setup before any other work, then returns start-up's exit code.
 */
#include "StartUp.h"

#include "../utility/base/SystemLibrary.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    qel::LoadLibrariesFromSystemFolderOnly();
    return qel::RunStartUp();
}
