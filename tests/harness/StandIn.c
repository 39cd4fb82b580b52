/* A stand-in for a Windows library, as someone would leave one in a download folder. Whatever
 * name it is copied under, loading it writes a marker file "<its file name>.<process id>.txt",
 * holding the path of the program that loaded it, into the folder named by the environment
 * variable QELTEST_STANDIN_MARKERS. It exports nothing and does nothing else. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static void WriteMarker(HINSTANCE self)
{
    wchar_t own[MAX_PATH], host[MAX_PATH], folder[MAX_PATH], marker[3 * MAX_PATH];
    if (GetModuleFileNameW(self, own, MAX_PATH) == 0 || GetModuleFileNameW(NULL, host, MAX_PATH) == 0)
        return;
    const DWORD length = GetEnvironmentVariableW(L"QELTEST_STANDIN_MARKERS", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    const wchar_t* name = wcsrchr(own, L'\\') != NULL ? wcsrchr(own, L'\\') + 1 : own;
    if (_snwprintf(marker, 3 * MAX_PATH, L"%ls\\%ls.%lu.txt", folder, name, GetCurrentProcessId()) < 0)
        return;
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char text[4 * MAX_PATH];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, host, -1, text, sizeof text, NULL, NULL);
    DWORD written = 0;
    if (bytes > 1)
        WriteFile(file, text, (DWORD)(bytes - 1), &written, NULL);
    CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        WriteMarker(self);
    return TRUE;
}
