#pragma once

#include "support/TestSupport.h"

#include "utility/base/Handles.h"

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Drives the windows of the programs under test from the test's own process, as a user and a
// screen reader do: the pointer and keys through SendInput, the screen's pixels, and the
// accessibility tree (MSAA) read from outside. Every wait goes on dispatching this thread's
// messages, so that WinEvents and COM calls reach it while it waits.
namespace qeltest {

// Waits ms while this thread's messages are dispatched.
void Pump(unsigned ms);
// Polls condition every 100 ms until it holds (true) or timeoutMs have passed (false).
bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs);

// The first visible top-level window of class cls (and title, when given) of the process
// processId; with 0, of any process but this one.
HWND FindTopLevelWindow(const wchar_t* cls, const wchar_t* title = nullptr, DWORD processId = 0);
// True once the window's area of the screen shows a painted frame (not the black behind it).
bool IsPainted(HWND window);
// Saves the window's area of the screen once two captures a moment apart are the same (a frame
// being painted, or not yet shown by the X server, differs from the next); false when it kept
// changing for timeoutMs or could not be saved.
bool SaveWindowPng(HWND window, const std::wstring& path, unsigned timeoutMs = 10000);
// A left click at a point of the window's layout, given at 100 % (the windows of both programs
// are laid out 600 wide) and scaled to the window's size; the pointer is moved there first.
void ClickLayoutPoint(HWND window, int x, int y);
// The screen's scale for the programs started afterwards, in dots per inch (144 is 150 %).
bool SetScreenDpi(DWORD dpi);

// One element of a window's accessibility tree as an MSAA client in another process reads it.
struct AccessibleItem {
    LONG id = 0;  // child id
    LONG role = 0;
    LONG state = 0;
    std::wstring name;
    std::wstring action;  // the default action's name
    RECT location = {};   // on the screen
};
// The accessible object of the window's client area; empty when it has none.
qel::CComPtr<IAccessible> AccessibleClient(HWND window);
// The children of a client object (child ids 1..count); empty when it has none.
std::vector<AccessibleItem> ReadAccessibleChildren(IAccessible* client);
std::vector<AccessibleItem> ReadAccessibleChildren(HWND window);
// The children by name (of two with one name, the later).
std::map<std::wstring, AccessibleItem> AccessibleByName(const std::vector<AccessibleItem>& items);
// The first child whose name starts with prefix; false when there is none.
bool FindAccessible(HWND window, const std::wstring& prefix, AccessibleItem& item);
// The name of the child that has the keyboard focus; empty when none has it.
std::wstring FocusedAccessible(HWND window);
// Does the default action of the child of this name, as a screen reader does; false when there
// is no such child or the action failed.
bool DoAccessibleDefaultAction(HWND window, const std::wstring& name);
// A child id as MSAA's calls take it.
VARIANT ChildVariant(LONG id);
// The text of a BSTR, which is freed.
std::wstring TakeBstr(BSTR text);

// A program of a test and its top-level window of one class, driven while it runs: waits for the
// window's first frame, clicks at points of its layout, presses keys and types through SendInput,
// takes screenshots. When it ends with the program still running (a test that failed half-way),
// it asks the window to close and waits for the program a while.
class WindowSession
{
public:
    explicit WindowSession(std::wstring windowClass);
    virtual ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Starts the program, with environment set for it; false when it could not be started.
    bool Start(const std::wstring& commandLine, const Environment& environment = Environment());
    bool Started() const { return static_cast<bool>(m_process); }
    // Waits for the visible window of the class and its first whole frame; null on time-out.
    HWND WaitForWindow(unsigned timeoutMs = 60000);
    HWND Window() const { return m_window; }
    // The window's scale against its 600-pixel-wide layout (1.5 at 150 %).
    double Scale() const;

    // A left click at a layout point of the window (ClickLayoutPoint).
    void Click(int x, int y) const;
    // A key, with a modifier (VK_MENU, VK_CONTROL) held down around it if given.
    void PressKey(WORD key, WORD modifier = 0) const;
    // Types text into the control that has the keyboard focus (Unicode key events).
    void Type(const std::wstring& text) const;
    // Saves the window's area of the screen as a PNG file, once it has stopped changing.
    bool Screenshot(const std::wstring& path) const;

    // Whether the program has ended within timeoutMs.
    bool Exited(unsigned timeoutMs) const;
    // The program's exit code (STILL_ACTIVE while it runs).
    DWORD ExitCode() const;

protected:
    // Closes the window if the program still runs, and waits for the program a while.
    void End();

private:
    // Keys go to the foreground window: windows of other tests on the display may have taken it.
    void TakeForeground() const;

    std::wstring m_windowClass;
    qel::CHandle m_process;
    HWND m_window = nullptr;
};

// One run of an installer under qeltest_launcher that a test drives while it runs (its window
// "CDlgInstall"): besides the window, it waits for debug lines and reads the transcript.
class InstallerSession : public WindowSession
{
public:
    explicit InstallerSession(const LaunchRequest& request);
    ~InstallerSession() override;

    // The transcript so far (the launcher flushes every record).
    Transcript Current() const;
    // Waits until a debug line starting with prefix has been written; false on time-out.
    bool WaitForLine(const std::wstring& prefix, unsigned timeoutMs = 60000) const;
    // Waits for the run to end and returns its transcript.
    Transcript Finish(unsigned timeoutMs = 120000);

private:
    TempDir m_dir;
    std::wstring m_transcriptPath;
};

}  // namespace qeltest
