// qeltest_imageholder: does nothing until it is ended. Started from a copy inside a folder, it
// keeps its own image in use there, which the system refuses to delete but lets be moved.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    Sleep(INFINITE);
    return 0;
}
