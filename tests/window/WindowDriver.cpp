/*
 * Starts one installer run in another process, drives its window with real input and reads what it
 * shows. InstallerSession's constructor starts the launcher with the request's environment and a
 * transcript file in the session's own temporary folder. WaitForWindow must run before Click,
 * Scale, Screenshot and the key methods, because it stores the window handle they all use, which
 * stays null until then. Input goes through SendInput, after the pointer is placed or the window
 * is brought forward, with pauses that give the window time to handle each event. The free
 * functions capture the window's screen area to find a settled frame and save it as a PNG, read
 * the window's MSAA children, and poll conditions until a deadline.
 */
#include "WindowDriver.h"

#include <gdiplus.h>
#include <oleacc.h>

#include "utility/base/Handles.h"

#include <thread>
#include <vector>

namespace qeltest {

namespace {

// The layout width at 100 %, which Scale divides the client width by.
const int kLayoutWidth = 600;

void Pause(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// GetImageEncodersSize reports the encoder count and the number of bytes needed for the array
// together with the strings its entries point to. The buffer is therefore sized in bytes and only
// then viewed as ImageCodecInfo. The first entry with the image/png MIME type fills clsid; the
// result is false when GDI+ lists no encoders or no PNG encoder.
bool PngEncoder(CLSID& clsid)
{
    UINT count = 0;
    UINT size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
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

// Sends one key event by virtual-key code; PressKey calls it separately for down and up so that a
// modifier can stay held around the key.
void SendKey(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

}  // namespace

// Reads pixels from the screen rather than from the window's own DC, so the check covers what is
// actually displayed. CLR_INVALID, which GetPixel returns for a point it cannot read, counts as
// not painted.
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
    // The second sample is 40 px right of and 120 px below the window's top-left corner; both
    // samples must pass.
    const COLORREF corner = GetPixel(screen, rect.left + 40, rect.top + 120);
    ReleaseDC(nullptr, screen);
    return centre != RGB(0, 0, 0) && centre != CLR_INVALID && corner != RGB(0, 0, 0) && corner != CLR_INVALID;
}

// Carries the search criteria into MatchWindow through EnumWindows' LPARAM and brings the match
// back in found, which stays null when nothing matches.
struct WindowSearch {
    const wchar_t* cls;
    const wchar_t* title;
    HWND found;
};

// Returning TRUE lets EnumWindows continue. The first visible window of class cls that belongs to
// another process, and has exactly title when one is given, stops the enumeration by returning
// FALSE. Windows of this process never match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM data)
{
    auto* s = reinterpret_cast<WindowSearch*>(data);
    wchar_t name[256] = {};
    // The class and title buffers hold 255 characters, so a longer name is compared in truncated
    // form.
    GetClassNameW(window, name, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (wcscmp(name, s->cls) != 0 || pid == GetCurrentProcessId() || !IsWindowVisible(window))
        return TRUE;
    if (s->title != nullptr) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (wcscmp(text, s->title) != 0)
            return TRUE;
    }
    s->found = window;
    return FALSE;
}

HWND FindTopLevelWindow(const wchar_t* cls, const wchar_t* title)
{
    WindowSearch search = {cls, title, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Child ids 1..count are passed as VT_I4 variants, which MSAA reads as simple elements of the
// client object. A failed client lookup or child count gives an empty vector, and a property that
// cannot be read keeps its default in the item.
std::vector<AccessibleItem> ReadAccessibleChildren(HWND window)
{
    std::vector<AccessibleItem> items;
    qel::CComPtr<IAccessible> client;
    if (FAILED(AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible, client.PutVoid())))
        return items;
    long count = 0;
    if (FAILED(client->get_accChildCount(&count)))
        return items;
    for (long id = 1; id <= count; ++id) {
        VARIANT child;
        VariantInit(&child);
        child.vt = VT_I4;
        child.lVal = id;
        AccessibleItem item;
        BSTR name = nullptr;
        if (SUCCEEDED(client->get_accName(child, &name)) && name != nullptr) {
            // The BSTR's text is copied into the wstring before SysFreeString releases it.
            item.name = name;
            SysFreeString(name);
        }
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(client->get_accRole(child, &value)) && value.vt == VT_I4)
            item.role = value.lVal;
        // Clearing after each call releases whatever get_accRole put in the variant, including a
        // value that is not VT_I4, before the variant is reused for the state.
        VariantClear(&value);
        if (SUCCEEDED(client->get_accState(child, &value)) && value.vt == VT_I4)
            item.state = value.lVal;
        VariantClear(&value);
        long left = 0, top = 0, width = 0, height = 0;
        // accLocation returns an origin and a size, which become right and bottom edges on the
        // screen: left 100 and width 80 give right 180.
        if (SUCCEEDED(client->accLocation(&left, &top, &width, &height, child)))
            item.location = {left, top, left + width, top + height};
        items.push_back(item);
    }
    return items;
}

bool FindAccessible(HWND window, const std::wstring& prefix, AccessibleItem& item)
{
    // Children are tried in id order and the first match wins; an empty prefix matches the first
    // child.
    for (const AccessibleItem& candidate : ReadAccessibleChildren(window))
        if (candidate.name.compare(0, prefix.size(), prefix) == 0) {
            item = candidate;
            return true;
        }
    return false;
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
    // A negative height makes the DIB top-down, so row 0 of pixels is the top row of the window.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // The DIB section exposes its bits directly, so they can be read after the copy without
    // GetDIBits.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(screen);
    bool captured = false;
    if (bitmap != nullptr && memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        captured = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
        // GDI can batch the BitBlt, and GdiFlush makes sure the bits are written before they are
        // copied out.
        GdiFlush();
        SelectObject(memory, old);
        const auto* data = static_cast<const uint32_t*>(bits);
        // width * height 32-bit values: 600 x 460 gives 276000 entries.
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
    // GDI+ is started and shut down around each save, so callers need no GDI+ state of their own.
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput startup;
    if (Gdiplus::GdiplusStartup(&token, &startup, nullptr) != Gdiplus::Ok)
        return false;
    bool saved = false;
    {
        CLSID png = {};
        // The Bitmap is built over the pixels' own buffer with a stride of width * 4 bytes, and
        // PixelFormat32bppRGB ignores the fourth byte of each pixel. It lives in an inner block so
        // that it is destroyed before GdiplusShutdown.
        Gdiplus::Bitmap image(width, height, width * 4, PixelFormat32bppRGB,
                              reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())));
        saved = PngEncoder(png) && image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs)
{
    // The condition is tested before the deadline is, so a condition that already holds returns
    // true even with a zero time-out. After each 100 ms pause it is tested once more before the
    // deadline check.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Pause(100);
    }
    return true;
}

bool SaveWindowPng(HWND window, const std::wstring& path, unsigned timeoutMs)
{
    // Each capture is compared with the one taken 100 ms earlier. The first round never matches,
    // because previous starts empty and a successful capture is never empty. A failed capture ends
    // the loop with false.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    std::vector<uint32_t> previous;
    std::vector<uint32_t> current;
    int width = 0;
    int height = 0;
    while (CaptureWindow(window, current, width, height)) {
        if (current == previous)
            return SavePixelsPng(current, width, height, path);
        if (GetTickCount64() > end)
            return false;
        previous.swap(current);
        Pause(100);
    }
    return false;
}

InstallerSession::InstallerSession(const LaunchRequest& request)
{
    // The transcript lives in the session's own temporary folder; m_dir is constructed before this
    // body runs.
    m_transcriptPath = m_dir.File(L"transcript.txt");
    std::wstring commandLine = LauncherCommandLine(request, m_transcriptPath);
    // The request's variables are set in this process so that the child inherits them through
    // CreateProcessW's null environment, and they are put back afterwards. Later entries with the
    // same name override earlier ones. When reading a variable gives 0, or it needs 4096
    // characters or more, the "\x01" mark is saved and the variable is deleted afterwards rather
    // than restored.
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const auto& variable : request.environment) {
        wchar_t old[4096];
        const DWORD n = GetEnvironmentVariableW(variable.first.c_str(), old, 4096);
        saved.emplace_back(variable.first, n > 0 && n < 4096 ? std::wstring(old, n) : std::wstring(L"\x01"));
        SetEnvironmentVariableW(variable.first.c_str(), variable.second.c_str());
    }
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets a writable copy that ends in NUL.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Only the process handle is kept, for the waits and the destructor. When the start fails,
        // m_process stays null and Started reports false.
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
    }
    for (const auto& variable : saved)
        SetEnvironmentVariableW(variable.first.c_str(), variable.second == L"\x01" ? nullptr : variable.second.c_str());
}

InstallerSession::~InstallerSession()
{
    if (m_process == nullptr)
        return;
    // A test that failed half-way: let the launcher's own time-out end the run, but not for long.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT && m_window != nullptr)
        PostMessageW(m_window, WM_CLOSE, 2, 0);
    // The wait is bounded, so a run that hangs delays the test by at most 20 s instead of blocking
    // it.
    WaitForSingleObject(m_process, 20000);
    CloseHandle(m_process);
}

Transcript InstallerSession::Current() const
{
    std::string utf8;
    // The file is reread on every call, so each call parses everything written so far.
    ReadTextFile(m_transcriptPath, utf8);
    return ParseTranscript(Utf8ToWide(utf8));
}

bool InstallerSession::WaitForLine(const std::wstring& prefix, unsigned timeoutMs) const
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // Because this is a do-while, the transcript is read at least once, even with a zero time-out.
    do {
        for (const std::wstring& line : Current().debugLines)
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        // Once the process has ended no more lines can come, so the wait stops early.
        if (m_process != nullptr && WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0)
            break;
        Pause(100);
    } while (GetTickCount64() < end);
    // A final read after the loop catches a line written between the last check and the exit or
    // the deadline.
    for (const std::wstring& line : Current().debugLines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

HWND InstallerSession::WaitForWindow(unsigned timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // m_window is assigned here and kept for every later call. It stays null, and the method
    // returns null, when no window appears before the deadline.
    while ((m_window = FindTopLevelWindow(L"CDlgInstall")) == nullptr && GetTickCount64() < end)
        Pause(100);
    if (m_window == nullptr)
        return nullptr;
    while (!IsPainted(m_window) && GetTickCount64() < end)
        Pause(50);
    // The first frame is whole once the screen stops changing (the edit takes its background
    // from it and paints after it).
    std::vector<uint32_t> previous;
    std::vector<uint32_t> current;
    int width = 0;
    int height = 0;
    // All three waits share one deadline; when the frame never settles, the window is still
    // returned.
    while (CaptureWindow(m_window, current, width, height) && current != previous && GetTickCount64() < end) {
        previous.swap(current);
        Pause(100);
    }
    return m_window;
}

double InstallerSession::Scale() const
{
    RECT client = {};
    if (m_window == nullptr || !GetClientRect(m_window, &client))
        return 1.0;
    // A client width of 900 gives 900 / 600 = 1.5; with no window the scale is 1.
    return static_cast<double>(client.right - client.left) / kLayoutWidth;
}

void InstallerSession::Click(int x, int y) const
{
    const double scale = Scale();
    // Adding 0.5 before truncating rounds to the nearest pixel: (300, 250) at 1.5 gives 450.5 and
    // 375.5, which become 450 and 375.
    POINT point = {static_cast<LONG>(x * scale + 0.5), static_cast<LONG>(y * scale + 0.5)};
    ClientToScreen(m_window, &point);
    // The pause after the move lets the window register the pointer over the control before the
    // press.
    SetCursorPos(point.x, point.y);
    Pause(150);
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // Down and up are sent in separate calls with a pause between them, and the 300 ms afterwards
    // gives the window time to handle the click.
    SendInput(1, &inputs[0], sizeof(INPUT));
    Pause(60);
    SendInput(1, &inputs[1], sizeof(INPUT));
    Pause(300);
}

// Keys go to the foreground window: windows of other tests on the display may have taken it.
// Brought back, the installer's window gives the focus to the control that had it.
void InstallerSession::TakeForeground() const
{
    const ULONGLONG end = GetTickCount64() + 10000;
    if (GetForegroundWindow() != m_window)
        SetForegroundWindow(m_window);
    // the X server hands the focus over asynchronously
    while (GetForegroundWindow() != m_window && GetTickCount64() < end)
        Pause(20);
}

void InstallerSession::PressKey(WORD key, WORD modifier) const
{
    // Keys reach only the foreground window, so the window is brought forward before every key.
    TakeForeground();
    if (modifier != 0)
        SendKey(modifier, false);
    SendKey(key, false);
    Pause(40);
    SendKey(key, true);
    if (modifier != 0)
        SendKey(modifier, true);
    Pause(250);
}

void InstallerSession::Type(const std::wstring& text) const
{
    for (wchar_t c : text) {
        // The foreground is taken again before each character, because another window may take it
        // in between.
        TakeForeground();
        INPUT inputs[2] = {};
        inputs[0].type = INPUT_KEYBOARD;
        // With KEYEVENTF_UNICODE the UTF-16 unit goes in wScan and no virtual key is needed, so
        // any character can be typed whatever the keyboard layout. The key-up event copies the
        // key-down and adds the up flag.
        inputs[0].ki.wScan = c;
        inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
        inputs[1] = inputs[0];
        inputs[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, inputs, sizeof(INPUT));
        Pause(20);
    }
    Pause(200);
}

bool InstallerSession::Screenshot(const std::wstring& path) const { return SaveWindowPng(m_window, path); }

bool InstallerSession::Exited(unsigned timeoutMs) const
{
    // Also false when the process never started.
    return m_process != nullptr && WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

Transcript InstallerSession::Finish(unsigned timeoutMs)
{
    // The result of the wait is dropped; the transcript's own fields show whether the run ended.
    Exited(timeoutMs);
    return Current();
}

}  // namespace qeltest
