// qelbench_window INSTALLER [RUNS]: starts the installer RUNS times (default 3) without a
// debugger, measures the time from CreateProcess to the first painted frame of its window,
// clicks the install button and records every change of the progress bar's value (the
// accessibility event the window raises on each 300 ms tick) while the worker extracts, then
// prints per run the first frame and the tick intervals: count, median, largest and how many
// exceeded 400 ms. The events come through an out-of-context WinEvent hook set before the start.
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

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

bool RunOnce(const std::wstring& installer, int run)
{
    g_valueChanges.clear();
    const double started = Now();
    const qel::CHandle process = qeltest::StartProcess(qeltest::QuoteArgument(installer));
    if (!process) {
        printf("run %d: the installer could not be started (%lu)\n", run, GetLastError());
        return false;
    }
    g_installerPid = GetProcessId(process.Get());
    HWND window = nullptr;
    double painted = 0;
    while (Now() - started < 60) {
        if (window == nullptr)
            window = qeltest::FindTopLevelWindow(L"CDlgInstall", nullptr, g_installerPid);
        if (window != nullptr && qeltest::IsPainted(window)) {
            painted = Now();
            break;
        }
        qeltest::Pump(5);
    }
    if (painted == 0) {
        printf("run %d: no painted window within 60 s\n", run);
        TerminateProcess(process.Get(), 1);
        return false;
    }
    qeltest::Pump(500);
    g_valueChanges.clear();
    qeltest::ClickLayoutPoint(window, 300, 250);  // the install button
    while (WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT && Now() - painted < 600)
        qeltest::Pump(20);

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
