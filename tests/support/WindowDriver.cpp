/*
 * Drives other programs' windows for tests. Windows are found by enumerating all top-level
 * windows, and a first frame counts as finished once a painted sample is seen and two screen
 * captures 100 ms apart match. Clicks go to layout points scaled by the client width over 600, and
 * keys and Unicode characters go through SendInput after the window is brought to the foreground.
 * The MSAA helpers read a window's client children into AccessibleItem values, which are then
 * searched by name, prefix or focus state. WindowSession's input and screenshot methods act on
 * m_window, which stays null until WaitForWindow finds it. Every wait dispatches this thread's
 * messages through Pump.
 */
#include "WindowDriver.h"

#include <gdiplus.h>

#include <vector>

namespace qeltest {

namespace {

// Layout width at 100 %; Scale and ClickLayoutPoint divide the client width by it, so a 900-pixel
// client gives 1.5.
const int kLayoutWidth = 600;

// Needs GDI+ already started, which SavePixelsPng does before calling it; false when no encoder
// reports the PNG MIME type.
bool PngEncoder(CLSID& clsid)
{
    UINT count = 0;
    UINT size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    // The ImageCodecInfo array shares one block with the strings it points to, so the buffer is
    // sized in bytes as GDI+ reports, not as count entries.
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

// One virtual-key event goes to whichever window has the keyboard focus; PressKey pairs down and
// up and brings the window forward first.
void SendKey(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

// In-out state of one EnumWindows pass: MatchWindow tests the criteria, and found stays null when
// nothing matches.
struct WindowSearch {
    const wchar_t* cls;
    const wchar_t* title;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<WindowSearch*>(data);
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // With processId 0, windows of this test process are skipped, so only other programs' windows
    // match.
    const bool process = s->processId != 0 ? pid == s->processId : pid != GetCurrentProcessId();
    if (wcscmp(name, s->cls) != 0 || !process || !IsWindowVisible(window))
        return TRUE;
    if (s->title != nullptr) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (wcscmp(text, s->title) != 0)
            return TRUE;
    }
    s->found = window;
    // FALSE stops EnumWindows, so the first match in enumeration order wins.
    return FALSE;
}

// The pixels of the window's area of the screen, top-down 32-bit rows.
bool CaptureWindow(HWND window, std::vector<uint32_t>& pixels, int& width, int& height)
{
    RECT rect = {};
    if (!GetWindowRect(window, &rect))
        return false;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so pixels[0] is the window's top-left pixel.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is width*4 bytes with no padding, so width*height values cover the bitmap
    // and SavePixelsPng can use stride width*4.
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(screen);
    bool captured = false;
    if (bitmap != nullptr && memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Copies from the screen DC at the window's screen rectangle, so whatever covers the
        // window is captured with it.
        captured = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
        // GDI may batch drawing; the flush completes the copy before the section's memory is read.
        GdiFlush();
        SelectObject(memory, old);
        const auto* data = static_cast<const uint32_t*>(bits);
        // Copied out before DeleteObject frees the section's memory.
        pixels.assign(data, data + static_cast<size_t>(width) * height);
    }
    if (memory != nullptr)
        DeleteDC(memory);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
    return captured;
}

bool SavePixelsPng(const std::vector<uint32_t>& pixels, int width, int height, const std::wstring& path)
{
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput startup;
    if (Gdiplus::GdiplusStartup(&token, &startup, nullptr) != Gdiplus::Ok)
        return false;
    bool saved = false;
    {
        CLSID png = {};
        // This format ignores the fourth byte, so the screen's undefined alpha cannot make the
        // image transparent.
        Gdiplus::Bitmap image(width, height, width * 4, PixelFormat32bppRGB,
                              reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())));
        saved = PngEncoder(png) && image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

// Waits until two captures of the window a moment apart are the same, or until end; the last
// capture is left in pixels.
bool WaitForSteadyScreen(HWND window, ULONGLONG end, std::vector<uint32_t>& pixels, int& width, int& height)
{
    // Starts empty, so the first capture never matches; at least two captures, 100 ms apart, are
    // taken.
    std::vector<uint32_t> previous;
    while (CaptureWindow(window, pixels, width, height)) {
        if (pixels == previous)
            return true;
        // The match is tested before the deadline, so a steady pair found just after end still
        // returns true.
        if (GetTickCount64() > end)
            return false;
        // Swapping keeps the last capture without a copy; pixels is refilled by the next capture.
        previous.swap(pixels);
        Pump(100);
    }
    return false;
}

}  // namespace

void Pump(unsigned ms)
{
    // An ms of 0 returns at once without dispatching.
    const ULONGLONG end = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        // Sleeps until input or a message arrives or the time left runs out, so messages are
        // handled as they come, not only at the end.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // The condition is checked before any pump, so it runs at least once even with timeoutMs 0.
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Pump(100);
    }
    return true;
}

HWND FindTopLevelWindow(const wchar_t* cls, const wchar_t* title, DWORD processId)
{
    // found starts null; EnumWindows' own result is not checked, since a FALSE from the callback
    // also ends it early.
    WindowSearch search = {cls, title, processId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsPainted(HWND window)
{
    RECT rect = {};
    if (!GetWindowRect(window, &rect))
        return false;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return false;
    // The screen behind a window not yet painted is black; every view's background is not.
    const COLORREF centre = GetPixel(screen, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    // The second sample is 40 right and 120 down from the window's top-left corner, in screen
    // coordinates.
    const COLORREF corner = GetPixel(screen, rect.left + 40, rect.top + 120);
    ReleaseDC(nullptr, screen);
    // GetPixel gives CLR_INVALID for a point outside the screen's clipping region, which also
    // counts as not painted.
    return centre != RGB(0, 0, 0) && centre != CLR_INVALID && corner != RGB(0, 0, 0) && corner != CLR_INVALID;
}

bool SaveWindowPng(HWND window, const std::wstring& path, unsigned timeoutMs)
{
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    // The timeout starts now; no file is written when the screen kept changing.
    return WaitForSteadyScreen(window, GetTickCount64() + timeoutMs, pixels, width, height) &&
           SavePixelsPng(pixels, width, height, path);
}

void ClickLayoutPoint(HWND window, int x, int y)
{
    RECT client = {};
    // The client rectangle's left is 0, so right is its width; when GetClientRect fails the point
    // is used unscaled. At 900 wide, layout (100, 50) becomes (150, 75); the +0.5 rounds halves
    // up.
    const double scale = GetClientRect(window, &client) ? static_cast<double>(client.right) / kLayoutWidth : 1.0;
    POINT point = {static_cast<LONG>(x * scale + 0.5), static_cast<LONG>(y * scale + 0.5)};
    ClientToScreen(window, &point);
    SetCursorPos(point.x, point.y);
    // The window gets the pointer move before the press.
    Pump(150);
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // Mouse events without a move flag act at the cursor set above; down and up are sent apart, 60
    // ms pumped between them, as two separate events.
    SendInput(1, &inputs[0], sizeof(INPUT));
    Pump(60);
    SendInput(1, &inputs[1], sizeof(INPUT));
}

bool SetScreenDpi(DWORD dpi)
{
    qel::CRegKey desktop;
    // The value is set only after the key was opened or created, and both calls must succeed for
    // true.
    return RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, desktop.Put(),
                           nullptr) == ERROR_SUCCESS &&
           RegSetValueExW(desktop.Get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
               ERROR_SUCCESS;
}

// --- accessibility ---------------------------------------------------------------------------

VARIANT ChildVariant(LONG id)
{
    VARIANT child;
    VariantInit(&child);
    // VT_I4 is the form MSAA takes for child ids; 0 would mean the object itself.
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

std::wstring TakeBstr(BSTR text)
{
    // SysStringLen keeps embedded nulls; SysFreeString accepts null, so the BSTR is released on
    // every path and the caller must not touch it again.
    std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

qel::CComPtr<IAccessible> AccessibleClient(HWND window)
{
    qel::CComPtr<IAccessible> client;
    // The result is ignored; on failure client stays empty and callers see null.
    AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, client.PutVoid());
    return client;
}

std::vector<AccessibleItem> ReadAccessibleChildren(IAccessible* client)
{
    std::vector<AccessibleItem> items;
    long count = 0;
    if (client == nullptr || FAILED(client->get_accChildCount(&count)))
        return items;
    // Simple child ids run 1..count; a failed call leaves just that field at its default, and the
    // item is still added.
    for (LONG id = 1; id <= count; ++id) {
        const VARIANT child = ChildVariant(id);
        AccessibleItem item;
        item.id = id;
        BSTR text = nullptr;
        if (SUCCEEDED(client->get_accName(child, &text)))
            item.name = TakeBstr(text);
        VARIANT value;
        VariantInit(&value);
        // Only VT_I4 values are kept; a role given as a string is skipped, and VariantClear frees
        // it either way.
        if (SUCCEEDED(client->get_accRole(child, &value)) && value.vt == VT_I4)
            item.role = value.lVal;
        VariantClear(&value);
        if (SUCCEEDED(client->get_accState(child, &value)) && value.vt == VT_I4)
            item.state = value.lVal;
        VariantClear(&value);
        text = nullptr;
        if (SUCCEEDED(client->get_accDefaultAction(child, &text)))
            item.action = TakeBstr(text);
        long left = 0, top = 0, width = 0, height = 0;
        if (SUCCEEDED(client->accLocation(&left, &top, &width, &height, child)))
            item.location = {left, top, left + width, top + height};
        items.push_back(item);
    }
    return items;
}

std::vector<AccessibleItem> ReadAccessibleChildren(HWND window)
{
    const qel::CComPtr<IAccessible> client = AccessibleClient(window);
    return ReadAccessibleChildren(client.Get());
}

std::map<std::wstring, AccessibleItem> AccessibleByName(const std::vector<AccessibleItem>& items)
{
    std::map<std::wstring, AccessibleItem> byName;
    for (const AccessibleItem& item : items)
        byName[item.name] = item;
    return byName;
}

bool FindAccessible(HWND window, const std::wstring& prefix, AccessibleItem& item)
{
    for (const AccessibleItem& candidate : ReadAccessibleChildren(window))
        if (candidate.name.compare(0, prefix.size(), prefix) == 0) {
            item = candidate;
            return true;
        }
    return false;
}

std::wstring FocusedAccessible(HWND window)
{
    for (const AccessibleItem& item : ReadAccessibleChildren(window))
        if ((item.state & STATE_SYSTEM_FOCUSED) != 0)
            return item.name;
    return std::wstring();
}

bool DoAccessibleDefaultAction(HWND window, const std::wstring& name)
{
    const qel::CComPtr<IAccessible> client = AccessibleClient(window);
    // The same client is read and acted on, so the ids match; a null client yields no children and
    // is never dereferenced.
    for (const AccessibleItem& item : ReadAccessibleChildren(client.Get()))
        if (item.name == name)
            return client->accDoDefaultAction(ChildVariant(item.id)) == S_OK;
    return false;
}

// --- sessions --------------------------------------------------------------------------------

WindowSession::WindowSession(std::wstring windowClass) : m_windowClass(std::move(windowClass)) {}

// End is idempotent: a second call, as from InstallerSession's destructor first, returns at once
// after Reset.
WindowSession::~WindowSession() { End(); }

void WindowSession::End()
{
    // Exited(0) polls without waiting.
    if (!m_process)
        return;
    // A test that failed half-way: let the program's own time-out end the run, but not for long.
    if (!Exited(0) && m_window != nullptr)
        PostMessageW(m_window, WM_CLOSE, 2, 0);
    Exited(20000);
    // The 20-second wait's result is ignored; the handle is dropped even if the program still
    // runs.
    m_process.Reset();
}

bool WindowSession::Start(const std::wstring& commandLine, const Environment& environment)
{
    // The scope is held across StartProcess, so the environment applies to the program as it
    // starts.
    const EnvironmentScope scope(environment);
    m_process = StartProcess(commandLine);
    return Started();
}

HWND WindowSession::WaitForWindow(unsigned timeoutMs)
{
    // One deadline covers finding, painting and the steady screen, so the whole wait stays near
    // timeoutMs.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while ((m_window = FindTopLevelWindow(m_windowClass.c_str())) == nullptr && GetTickCount64() < end)
        Pump(100);
    if (m_window == nullptr)
        return nullptr;
    // If painting never shows by the deadline, it still goes on to the steady-screen wait.
    while (!IsPainted(m_window) && GetTickCount64() < end)
        Pump(50);
    // The first frame is whole once the screen stops changing (an edit takes its background
    // from it and paints after it).
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    // The result is ignored: the window is returned even if its frame kept changing.
    WaitForSteadyScreen(m_window, end, pixels, width, height);
    return m_window;
}

double WindowSession::Scale() const
{
    RECT client = {};
    if (m_window == nullptr || !GetClientRect(m_window, &client))
        return 1.0;
    // A 900-pixel client gives 1.5; without a window or client rectangle, 1.0.
    return static_cast<double>(client.right - client.left) / kLayoutWidth;
}

void WindowSession::Click(int x, int y) const
{
    ClickLayoutPoint(m_window, x, y);
    // The extra 300 ms lets the window react before the caller checks it.
    Pump(300);
}

// Brought back, the window gives the focus to the control that had it.
void WindowSession::TakeForeground() const
{
    // Waits at most 10 seconds, and failure to take the foreground is not reported.
    const ULONGLONG end = GetTickCount64() + 10000;
    if (GetForegroundWindow() != m_window)
        SetForegroundWindow(m_window);
    // the X server hands the focus over asynchronously
    while (GetForegroundWindow() != m_window && GetTickCount64() < end)
        Pump(20);
}

void WindowSession::PressKey(WORD key, WORD modifier) const
{
    TakeForeground();
    // The modifier goes down first and up last, so the window sees the key with it held.
    if (modifier != 0)
        SendKey(modifier, false);
    SendKey(key, false);
    Pump(40);
    SendKey(key, true);
    if (modifier != 0)
        SendKey(modifier, true);
    Pump(250);
}

void WindowSession::Type(const std::wstring& text) const
{
    for (wchar_t c : text) {
        // Brought forward per character, since another window may take the focus between keys.
        TakeForeground();
        INPUT inputs[2] = {};
        inputs[0].type = INPUT_KEYBOARD;
        // A Unicode event carries the UTF-16 unit in wScan with wVk 0, so characters outside the
        // keyboard layout are typed too; a surrogate pair goes as two units.
        inputs[0].ki.wScan = c;
        inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
        inputs[1] = inputs[0];
        inputs[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, inputs, sizeof(INPUT));
        Pump(20);
    }
    Pump(200);
}

bool WindowSession::Screenshot(const std::wstring& path) const { return SaveWindowPng(m_window, path); }

bool WindowSession::Exited(unsigned timeoutMs) const
{
    // False when no process was started; timeoutMs 0 only polls.
    return m_process && WaitForSingleObject(m_process.Get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD WindowSession::ExitCode() const
{
    // STILL_ACTIVE both while the program runs and when none was started.
    DWORD code = STILL_ACTIVE;
    if (m_process)
        GetExitCodeProcess(m_process.Get(), &code);
    return code;
}

InstallerSession::InstallerSession(const LaunchRequest& request) : WindowSession(L"CDlgInstall")
{
    // The path lies in m_dir, which is constructed before this body; Started() tells whether the
    // launcher began.
    m_transcriptPath = m_dir.File(L"transcript.txt");
    Start(LauncherCommandLine(request, m_transcriptPath), request.environment);
}

// The launcher may still write its transcript until it has ended.
InstallerSession::~InstallerSession() { End(); }

Transcript InstallerSession::Current() const
{
    std::string utf8;
    // The whole file is read and parsed again on every call.
    ReadTextFile(m_transcriptPath, utf8);
    return ParseTranscript(Utf8ToWide(utf8));
}

bool InstallerSession::WaitForLine(const std::wstring& prefix, unsigned timeoutMs) const
{
    // Polled through Current, so each check rereads the transcript.
    const auto written = [&] { return Current().IndexStartingWith(prefix) >= 0; };
    // After the run has ended, its transcript is read once more: the last lines come with its end.
    return WaitFor([&] { return written() || Exited(0); }, timeoutMs) && written();
}

Transcript InstallerSession::Finish(unsigned timeoutMs)
{
    // The wait's result is ignored; a program still running gives its transcript so far.
    Exited(timeoutMs);
    return Current();
}

}  // namespace qeltest
