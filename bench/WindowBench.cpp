// qelbench_window INSTALLER [RUNS]: starts the installer RUNS times (default 3) without a
// debugger, measures the time from CreateProcess to the first painted frame of its window,
// clicks the install button and records every change of the progress bar's value (the
// accessibility event the window raises on each 300 ms tick) while the worker extracts, then
// prints per run the first frame and the tick intervals: count, median, largest and how many
// exceeded 400 ms. The events come through an out-of-context WinEvent hook set before the start.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

LARGE_INTEGER g_frequency;
DWORD g_installerPid = 0;
std::vector<double> g_valueChanges;

double Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(g_frequency.QuadPart);
}

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == g_installerPid)
        g_valueChanges.push_back(Now());
}

void Pump(DWORD ms)
{
    const DWORD end = GetTickCount() + ms;
    for (DWORD now = GetTickCount(); now < end; now = GetTickCount()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

HWND FindInstallerWindow()
{
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"CDlgInstall", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == g_installerPid && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

bool IsPainted(HWND window)
{
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return false;
    HDC screen = GetDC(nullptr);
    const COLORREF centre = GetPixel(screen, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    const COLORREF corner = GetPixel(screen, rect.left + 40, rect.top + 120);
    ReleaseDC(nullptr, screen);
    return centre != RGB(0, 0, 0) && centre != CLR_INVALID && corner != RGB(0, 0, 0) && corner != CLR_INVALID;
}

void ClickAt(HWND window, int x, int y)
{
    RECT client;
    GetClientRect(window, &client);
    POINT point = {x * client.right / 600, y * client.bottom / 460};
    ClientToScreen(window, &point);
    SetCursorPos(point.x, point.y);
    Pump(150);
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &inputs[0], sizeof(INPUT));
    Pump(60);
    SendInput(1, &inputs[1], sizeof(INPUT));
}

bool RunOnce(const std::wstring& installer, int run)
{
    g_valueChanges.clear();
    std::wstring commandLine = L"\"" + installer + L"\"";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    const double started = Now();
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        printf("run %d: the installer could not be started (%lu)\n", run, GetLastError());
        return false;
    }
    g_installerPid = pi.dwProcessId;
    HWND window = nullptr;
    double painted = 0;
    while (Now() - started < 60) {
        if (window == nullptr)
            window = FindInstallerWindow();
        if (window != nullptr && IsPainted(window)) {
            painted = Now();
            break;
        }
        Pump(5);
    }
    if (painted == 0) {
        printf("run %d: no painted window within 60 s\n", run);
        TerminateProcess(pi.hProcess, 1);
        return false;
    }
    Pump(500);
    g_valueChanges.clear();
    ClickAt(window, 300, 250);
    while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && Now() - painted < 600)
        Pump(20);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    std::vector<double> intervals;
    for (size_t i = 1; i < g_valueChanges.size(); ++i)
        intervals.push_back((g_valueChanges[i] - g_valueChanges[i - 1]) * 1000);
    // The last change is the jump to 100 when the worker reports, not a tick.
    if (!intervals.empty())
        intervals.pop_back();
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const size_t over = static_cast<size_t>(std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms >= 400; }));
    printf("run %d: first painted frame %.3f s after start; %zu progress ticks, interval median %.0f ms, largest %.0f ms, "
           "%zu at or over 400 ms\n",
           run, painted - started, intervals.size(), sorted.empty() ? 0.0 : sorted[sorted.size() / 2],
           sorted.empty() ? 0.0 : sorted.back(), over);
    printf("  intervals (ms):");
    for (double ms : intervals)
        printf(" %.0f", ms);
    printf("\n");
    fflush(stdout);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: qelbench_window INSTALLER [RUNS]\n");
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);
    const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, OnWinEvent, 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr) {
        fprintf(stderr, "SetWinEventHook failed: %lu\n", GetLastError());
        return 1;
    }
    int failures = 0;
    for (int run = 1; run <= runs; ++run)
        failures += RunOnce(argv[1], run) ? 0 : 1;
    UnhookWinEvent(hook);
    return failures == 0 ? 0 : 1;
}
