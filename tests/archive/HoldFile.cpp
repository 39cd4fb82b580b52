// qeltest_holdfile PATH EVENT [load]: opens PATH with no sharing, or with "load" loads it as a
// library (as a program using it would: it may then be renamed but not deleted), then sets the
// named event EVENT, or with EVENT "-" prints "held", and keeps the file until it is ended.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && !(argc == 4 && wcscmp(argv[3], L"load") == 0))
        return 2;
    if (argc == 4) {
        if (LoadLibraryW(argv[1]) == nullptr)
            return 1;
    } else if (CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr) ==
               INVALID_HANDLE_VALUE) {
        return 1;
    }
    if (wcscmp(argv[2], L"-") == 0) {
        printf("held\n");
        fflush(stdout);
    } else {
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (ready == nullptr)
            return 1;
        SetEvent(ready);
    }
    Sleep(INFINITE);
    return 0;
}
