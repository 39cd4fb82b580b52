#pragma once

#include "support/TestSupport.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qeltest {

// One run of an installer under qeltest_launcher that a test drives while it runs: it waits for
// debug lines and the window, clicks at points of the window's layout (100 % coordinates,
// scaled by the window's size) and presses keys through SendInput, then reads the transcript.
class InstallerSession
{
public:
    explicit InstallerSession(const LaunchRequest& request);
    ~InstallerSession();
    InstallerSession(const InstallerSession&) = delete;
    InstallerSession& operator=(const InstallerSession&) = delete;

    bool Started() const { return m_process != nullptr; }
    // The transcript so far (the launcher flushes every record).
    Transcript Current() const;
    // Waits until a debug line starting with prefix has been written; false on time-out.
    bool WaitForLine(const std::wstring& prefix, unsigned timeoutMs = 60000) const;
    // Waits for the visible installer window ("CDlgInstall") of this run and its first frame.
    HWND WaitForWindow(unsigned timeoutMs = 60000);
    HWND Window() const { return m_window; }
    // The window's scale against its 600 x 460 layout (1.5 at 150 %).
    double Scale() const;

    // A left click at a layout point of the window (pointer moved there first).
    void Click(int x, int y) const;
    // A key, with a modifier (VK_MENU, VK_CONTROL) held down around it if given.
    void PressKey(WORD key, WORD modifier = 0) const;
    // Types text into the control that has the keyboard focus (Unicode key events).
    void Type(const std::wstring& text) const;

    // Saves the window's area of the screen as a PNG file, once it has stopped changing.
    bool Screenshot(const std::wstring& path) const;

    // Waits for the run to end and returns its transcript.
    Transcript Finish(unsigned timeoutMs = 120000);
    bool Exited(unsigned timeoutMs) const;

private:
    void TakeForeground() const;

    TempDir m_dir;
    std::wstring m_transcriptPath;
    HANDLE m_process = nullptr;
    HWND m_window = nullptr;
};

// One element of a window's accessibility tree as an MSAA client in another process reads it.
struct AccessibleItem {
    LONG role = 0;
    LONG state = 0;
    std::wstring name;
    RECT location = {};  // on the screen
};
// The children of the window's client object (child ids 1..count); empty when it has none.
std::vector<AccessibleItem> ReadAccessibleChildren(HWND window);
// The first child whose name starts with prefix; false when there is none.
bool FindAccessible(HWND window, const std::wstring& prefix, AccessibleItem& item);

// Polls condition every 100 ms until it holds (true) or timeoutMs have passed (false).
bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs);

// The first visible top-level window of class cls owned by a process other than this one.
HWND FindTopLevelWindow(const wchar_t* cls, const wchar_t* title = nullptr);
// Saves the window's area of the screen once two captures a moment apart are the same (a frame
// being painted, or not yet shown by the X server, differs from the next); false when it kept
// changing for timeoutMs or could not be saved.
bool SaveWindowPng(HWND window, const std::wstring& path, unsigned timeoutMs = 10000);
// True once the window's area of the screen shows a painted frame (not the black behind it).
bool IsPainted(HWND window);

}  // namespace qeltest
