/*
 * Helpers for the toolkit's window tests: they hand the toolkit a skin package, start GDI+ and
 * COM, pump this thread's messages, and host a test window. UseRealSkin, UseSkinZip and UseLayout
 * must run before a CTestWindow is opened, because the window builds itself from the current
 * package's layout. CTestWindow records notifications and timer ticks as strings, and Paint
 * renders the client area into a CFrame of 0x00RRGGBB pixels. PumpUntil and PumpFor let posted
 * input, timers and notifications be handled before a test checks the results.
 */
#include "UiTestSupport.h"

#include "UIApp.h"
#include "utility/base/ResourceLoader.h"

#include <gdiplus.h>
#include <objbase.h>

#include <deque>

namespace uitest {

// Size is written through the out parameter, and the pointer comes straight from the loaded
// resource's data.
const uint8_t* SkinZip(size_t& size)
{
    qel::CResourceBytes skin;
    qel::LoadOwnResource(L"ZIP", MAKEINTRESOURCEW(249), skin);
    size = skin.size;
    return static_cast<const uint8_t*>(skin.data);
}

void UseRealSkin()
{
    size_t size = 0;
    const uint8_t* data = SkinZip(size);
    qelui::CUIApp::SetResourceZip(data, size, L"");
}

// The deque holds every package made, not only the latest. This keeps each buffer handed to
// SetResourceZip alive for the rest of the process.
bool UseSkinZip(const qeltest::CZipMaker& maker)
{
    static std::deque<std::vector<uint8_t>> kept;
    kept.push_back(maker.Finish());
    return qelui::CUIApp::SetResourceZip(kept.back().data(), kept.back().size(), L"");
}

bool UseLayout(const std::string& xml)
{
    qeltest::CZipMaker maker;
    maker.Add("Layout/Layout.xml", xml, true);
    return UseSkinZip(maker);
}

// The function-local static runs the lambda only once per process. GdiplusStartup's token is not
// kept, so GDI+ stays started until the process ends.
void EnsureGraphics()
{
    static bool started = [] {
        CoInitialize(nullptr);
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    (void)started;
}

// Each loop checks done(), then the timeout, then empties the queue. Messages go to the toolkit's
// TranslateMessage first and are only translated and dispatched normally when it returns false.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction keeps elapsed time right even if GetTickCount wraps.
        if (GetTickCount() - start > timeoutMs)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!qelui::CUIApp::TranslateMessage(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // Blocks up to 20 ms for new input instead of spinning, and only if the work is still not
        // done.
        if (!done())
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

CTestWindow::~CTestWindow()
{
    // The handle is only destroyed if one is still set.
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
}

bool CTestWindow::Open(bool visible)
{
    // When hidden is asked for, only WS_VISIBLE is cleared from the style; the other bits stay the
    // same in both cases.
    const DWORD style = visible ? 0x96C80000 : (0x96C80000 & ~WS_VISIBLE);
    if (Create(nullptr, L"test", style, WS_EX_WINDOWEDGE) == nullptr)
        return false;
    // Lays out right after creation so Rect and FindControl positions are valid before any message
    // is pumped.
    GetManager().LayoutNow();
    return true;
}

RECT CTestWindow::Rect(const wchar_t* name)
{
    // Lays out first so a control's position reflects any change made since the last layout; a
    // missing name yields {-1,-1,-1,-1}.
    GetManager().LayoutNow();
    qelui::CControlUI* control = FindControl(name);
    return control != nullptr ? control->GetPos() : RECT{-1, -1, -1, -1};
}

CFrame CTestWindow::Paint()
{
    RECT client;
    GetClientRect(m_hwnd, &client);
    // The client rect starts at 0,0, so right and bottom are the width and height.
    CFrame frame;
    frame.width = client.right;
    frame.height = client.bottom;
    qelui::CWindowDc screen(nullptr);
    qelui::CMemoryDc dc(CreateCompatibleDC(screen.Get()));
    void* bits = nullptr;
    qelui::CBitmapHandle bitmap = qelui::CreateDib32(screen.Get(), frame.width, frame.height, &bits);
    // If the DC or bitmap cannot be made, the frame keeps its size but has no pixels.
    if (!dc || !bitmap)
        return frame;
    {
        // The scope deselects the bitmap before its bits are read, and GdiFlush makes sure pending
        // GDI drawing has reached them.
        qelui::CSelectObject selected(dc.Get(), bitmap.Get());
        GetManager().LayoutNow();
        GetManager().PaintTo(dc.Get(), client);
        GdiFlush();
    }
    const auto* pixels = static_cast<const uint32_t*>(bits);
    frame.pixels.assign(pixels, pixels + static_cast<size_t>(frame.width) * frame.height);
    // Clears the top byte so frames compare as 0x00RRGGBB, whatever the painting left there.
    for (uint32_t& p : frame.pixels)
        p &= 0x00FFFFFF;
    return frame;
}

void CTestWindow::Notify(qelui::TNotifyUI& msg)
{
    // Uses "-" when there is no sender. A click on BtnInstall becomes "click BtnInstall 0".
    notifications.push_back(msg.sType + L" " + (msg.pSender ? msg.pSender->GetName() : L"-") + L" " +
                            std::to_wstring(msg.wParam));
    // Passes on to the base so its own handling, such as the named minimise button, still runs.
    WindowImplBase::Notify(msg);
}

void CTestWindow::OnTimer(qelui::TNotifyUI& msg)
{
    timers.push_back((msg.pSender ? msg.pSender->GetName() : L"-") + L" " + std::to_wstring(msg.wParam));
}

// The timeout is the wait plus one second, so done() normally ends the pump rather than the
// timeout.
void PumpFor(DWORD ms)
{
    const DWORD start = GetTickCount();
    PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

}  // namespace uitest
