/*
 * Tests of toolkit windows built on the real skin. Each test opens a visible window at 96 DPI,
 * with minbtn as its minimise button and BtnClose as its Esc button. The tests drive the window
 * with posted mouse and keyboard messages, then pump until they are handled. They check handler
 * dispatch, notifications recorded as "type name wParam", tab order and focus, timers, the rich
 * edit, DPI changes, hit testing, accessibility events and the painted focus ring. Small colour
 * helpers compare painted pixels one channel at a time.
 */
#include "UIPackage.h"
#include "UIRender.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace qelui;

namespace {

class WindowTest : public ::testing::Test
{
protected:
    // GDI+ and COM start once for the suite, before any window is created.
    static void SetUpTestSuite() { uitest::EnsureGraphics(); }
    // Each test gets a freshly installed real skin and 96 DPI. The button names are set before
    // Open, and the short pump lets creation and showing messages finish.
    void SetUp() override
    {
        uitest::UseRealSkin();
        CUIApp::SetAllDpi(96);
        window.SetMinimizeButton(L"minbtn");
        window.SetEscapeButton(L"BtnClose");
        ASSERT_TRUE(window.Open(true));
        uitest::PumpFor(50);
    }

    // Aims at the control's centre. A rect of {10,20,110,60} gives (60,40). The move comes before
    // the press so the control sees the mouse over it; all three are posted, then pumped.
    void Click(const wchar_t* name)
    {
        const RECT rc = window.Rect(name);
        const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        PostMessageW(window.GetHWND(), WM_MOUSEMOVE, 0, at);
        PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(window.GetHWND(), WM_LBUTTONUP, 0, at);
        uitest::PumpFor(50);
    }

    // Sets Shift in this thread's keyboard state so the window sees Shift+key while the posted
    // key-down is handled. Shift is cleared afterwards so later keys don't inherit it.
    void Key(UINT vk, bool shift = false)
    {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(keys);
        PostMessageW(window.GetHWND(), WM_KEYDOWN, vk, 1);
        uitest::PumpFor(30);
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
    }

    std::wstring Focused()
    {
        CControlUI* focus = window.Manager().GetFocus();
        return focus != nullptr ? focus->GetName() : L"(none)";
    }

    // Counts exact matches, so the caller must spell the full "type name wParam" string.
    size_t Count(const std::wstring& notification) const
    {
        return static_cast<size_t>(std::count(window.notifications.begin(), window.notifications.end(), notification));
    }

    uitest::CTestWindow window;
};

// The largest difference of one colour channel between two colours (0x00RRGGBB).
int Distance(uint32_t a, uint32_t b)
{
    // For 0x102030 against 0x15201A, the channels differ by 22, 0 and 5, so the result is 22.
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

// An ARGB colour laid over an opaque one.
uint32_t Blend(DWORD argb, uint32_t under)
{
    // Each channel is (c*a + u*(255-a) + 127)/255, rounded. For 0x80FF0000 over black, red is
    // (255*128+127)/255 = 128, giving 0x800000.
    const uint32_t a = argb >> 24;
    uint32_t out = 0;
    for (int shift : {0, 8, 16})
        out |= ((((argb >> shift) & 0xFF) * a + ((under >> shift) & 0xFF) * (255 - a) + 127) / 255) << shift;
    return out;
}

bool Inside(const RECT& rc, int x, int y)
{
    const POINT pt = {x, y};
    // PtInRect excludes the right and bottom edges.
    return PtInRect(&rc, pt) != FALSE;
}

}  // namespace

TEST_F(WindowTest, NotificationsReachHandlersByControlName)
{
    std::vector<std::wstring> byName;
    std::vector<std::wstring> anyControl;
    // The by-name handler is added before the catch-all one with an empty name, so BtnInstall's
    // click never reaches anyControl.
    window.AddNotifyHandler(kNotifyClick, L"BtnInstall", [&](TNotifyUI& m) { byName.push_back(m.pSender->GetName()); });
    window.AddNotifyHandler(kNotifyClick, L"", [&](TNotifyUI& m) { anyControl.push_back(m.pSender->GetName()); });
    window.AddNotifyHandler(kNotifySelectChanged, L"CheckLicence", [&](TNotifyUI& m) {
        byName.push_back(L"selectchanged " + std::to_wstring(m.wParam));
    });

    Click(L"BtnInstall");
    // The checkbox starts selected, so this click clears it and the change reports wParam 0.
    Click(L"CheckLicence");
    EXPECT_EQ(byName, (std::vector<std::wstring>{L"BtnInstall", L"selectchanged 0"}));
    EXPECT_EQ(anyControl, std::vector<std::wstring>{L"CheckLicence"}) << "the first matching entry takes it";
    EXPECT_FALSE(ControlAs<COptionUI>(window.FindControl(L"CheckLicence"))->IsSelected());

    // Selection set in code: with or without its notification.
    auto* option = ControlAs<COptionUI>(window.FindControl(L"CheckLicence"));
    // The first call selects silently and the second asks for the notification. Only one entry,
    // with wParam 1, is added, taking byName to three.
    option->Selected(true, false);
    option->Selected(true, true);
    EXPECT_EQ(byName.back(), L"selectchanged 1");
    EXPECT_EQ(byName.size(), 3u);

    // A disabled button does not click.
    window.FindControl(L"BtnInstall")->SetEnabled(false);
    // Disabled, the button adds nothing, so the count stays at three.
    Click(L"BtnInstall");
    EXPECT_EQ(byName.size(), 3u);

    // The button the window named minimises it without any handler of the window.
    Click(L"minbtn");
    EXPECT_TRUE(IsIconic(window.GetHWND()));
}

TEST_F(WindowTest, ButtonsTheWindowDoesNotNameAreJustButtons)
{
    // Passing nullptr clears both names, so minbtn becomes a plain button that only notifies, and
    // Esc has no button to press.
    window.SetMinimizeButton(nullptr);
    window.SetEscapeButton(nullptr);
    Click(L"minbtn");
    EXPECT_FALSE(IsIconic(window.GetHWND()));
    EXPECT_EQ(Count(L"click minbtn 0"), 1u);
    Key(VK_ESCAPE);
    EXPECT_EQ(Count(L"click BtnClose 0"), 0u);
    EXPECT_FALSE(IsWindow(window.GetHWND())) << "Esc without a named button closes the window";
}

TEST_F(WindowTest, ControlTimersArriveAsTimerNotifications)
{
    CControlUI* progress = window.FindControl(L"ProgressInstall");
    CControlUI* view = window.FindControl(L"VertInstallView");
    // Two controls share one window's timers. Each tick is recorded as "name id" by OnTimer.
    ASSERT_TRUE(progress->SetTimer(1990, 30));
    ASSERT_TRUE(view->SetTimer(1989, 30));
    ASSERT_TRUE(uitest::PumpUntil([&] {
        return std::count(window.timers.begin(), window.timers.end(), L"ProgressInstall 1990") >= 2 &&
               std::count(window.timers.begin(), window.timers.end(), L"VertInstallView 1989") >= 2;
    }));
    progress->KillTimer(1990);
    view->KillTimer(1989);
    // The first pump lets ticks already queued before KillTimer arrive. Only the later 150 ms,
    // five 30 ms periods, must stay silent.
    uitest::PumpFor(60);
    const size_t after = window.timers.size();
    uitest::PumpFor(150);
    EXPECT_EQ(window.timers.size(), after) << "no ticks after KillTimer";
}

TEST_F(WindowTest, TabOrderFocusAndKeys)
{
    std::vector<std::wstring> order;
    for (CControlUI* c : window.Manager().GetTabOrder())
        order.push_back(c->GetName());
    const std::vector<std::wstring> expected = {L"BtnInstall", L"CheckLicence", L"BtnLicenceLink",
                                                L"EditInstallPath", L"BtnSelectPath", L"CheckDesktopLaunch",
                                                L"CheckAutoStartup"};
    EXPECT_EQ(order, expected);

    // Starting with no focus, the first Tab focuses the first control in the order, and each Tab
    // after that moves one step.
    for (const std::wstring& name : expected) {
        Key(VK_TAB);
        EXPECT_EQ(Focused(), name);
    }
    Key(VK_TAB);
    EXPECT_EQ(Focused(), L"BtnInstall") << "wraps around";
    Key(VK_TAB, true);
    EXPECT_EQ(Focused(), L"CheckAutoStartup") << "Shift+Tab goes back";
    // Focus moved by keys turns the focus cue on.
    EXPECT_TRUE(window.Manager().ShowFocusCue());

    // A hidden option is skipped.
    window.FindControl(L"CheckAutoStartup")->SetVisible(false);
    EXPECT_EQ(Focused(), L"(none)") << "hiding the focused control drops the focus";
    // With no focus, Shift+Tab lands on the last control that is still visible.
    Key(VK_TAB, true);
    EXPECT_EQ(Focused(), L"CheckDesktopLaunch");

    // Space toggles a focused option; Enter and Space press a focused button.
    auto* desktop = ControlAs<COptionUI>(window.FindControl(L"CheckDesktopLaunch"));
    ASSERT_TRUE(desktop->IsSelected());
    Key(VK_SPACE);
    EXPECT_FALSE(desktop->IsSelected());
    EXPECT_EQ(Count(L"selectchanged CheckDesktopLaunch 0"), 1u);
    window.FindControl(L"BtnInstall")->SetFocus();
    // Enter and Space each give one click on a focused button, hence two.
    Key(VK_RETURN);
    Key(VK_SPACE);
    EXPECT_EQ(Count(L"click BtnInstall 0"), 2u);

    // Esc is the close button.
    Key(VK_ESCAPE);
    EXPECT_EQ(Count(L"click BtnClose 0"), 1u);
    // Once HorizCaptionBtn is hidden, Esc no longer clicks BtnClose.
    window.FindControl(L"HorizCaptionBtn")->SetVisible(false);
    Key(VK_ESCAPE);
    EXPECT_EQ(Count(L"click BtnClose 0"), 1u) << "no close while the close button is hidden";
}

TEST_F(WindowTest, TabLayoutProgressAndContainers)
{
    auto* tab = ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"));
    // Passing true makes the switch notify; SelectItem(2, false) switches silently.
    tab->SelectItem(1, true);
    EXPECT_EQ(Count(L"tabselect TabMain 1"), 1u);
    tab->SelectItem(2, false);
    EXPECT_EQ(Count(L"tabselect TabMain 2"), 0u);
    EXPECT_TRUE(window.FindControl(L"BtnStart")->IsShown());
    EXPECT_FALSE(window.FindControl(L"BtnInstall")->IsShown());
    // IsShown accounts for the hidden tab page above the button, while IsVisible reports only the
    // button's own flag.
    EXPECT_TRUE(window.FindControl(L"BtnInstall")->IsVisible()) << "its own flag is untouched";
    EXPECT_FALSE(tab->SelectItem(3));

    auto* progress = ControlAs<CProgressUI>(window.FindControl(L"ProgressInstall"));
    // Values from 0 to 100 are accepted. 101 and -1 are refused and leave the value at 40.
    EXPECT_TRUE(progress->SetValue(40));
    EXPECT_FALSE(progress->SetValue(101));
    EXPECT_FALSE(progress->SetValue(-1));
    EXPECT_EQ(progress->GetValue(), 40);
    EXPECT_TRUE(progress->SetValue(100));

    // Text, colour, tag, background and focus through the base.
    CControlUI* label = window.FindControl(L"LabelInstallValue");
    label->SetText(L"安装中...  (40％)");
    EXPECT_EQ(label->GetText(), L"安装中...  (40％)");
    CControlUI* view = window.FindControl(L"VertInstallView");
    view->SetTag(1);
    EXPECT_EQ(view->GetTag(), 1u);
    view->SetBkImage(L"Image/InstallBk1.png");
    EXPECT_EQ(view->GetBkImage(), L"Image/InstallBk1.png");
}

TEST_F(WindowTest, PathEditTakesTypedAndPastedText)
{
    auto* edit = ControlAs<CRichEditUI>(window.FindControl(L"EditInstallPath"));
    ASSERT_NE(edit, nullptr);
    // The rich edit is backed by a native child window, so its text and selection are checked
    // through that handle.
    HWND native = edit->GetEditWindow();
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(IsWindowVisible(native));
    edit->SetText(L"C:\\Program Files\\Navolo");
    wchar_t text[128] = {};
    GetWindowTextW(native, text, 128);
    EXPECT_STREQ(text, L"C:\\Program Files\\Navolo");

    edit->SetFocus();
    uitest::PumpFor(30);
    // Ctrl+A selects all; typed characters replace the selection.
    BYTE keys[256];
    GetKeyboardState(keys);
    // Ctrl is set in the thread's keyboard state so the synchronously sent 'A' key-down reads as
    // Ctrl+A.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(native, WM_KEYDOWN, 'A', 1);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    DWORD from = 0, to = 0;
    SendMessageW(native, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    // "C:\Program Files\Navolo" is 23 characters, so selecting all gives 0 to 23.
    EXPECT_EQ(to, 23u);
    for (wchar_t c : std::wstring(L"D:\\软件"))
        SendMessageW(native, WM_CHAR, c, 1);
    EXPECT_EQ(edit->GetText(), L"D:\\软件");

    // Paste from the clipboard, at the end (End key).
    const std::wstring pasted = L"\\搜索";
    ASSERT_TRUE(OpenClipboard(window.GetHWND()));
    EmptyClipboard();
    // The buffer includes the terminator. Once SetClipboardData succeeds, the clipboard owns the
    // memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), pasted.c_str(), (pasted.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    // End moves the caret past the text, so the paste appends.
    SendMessageW(native, WM_KEYDOWN, VK_END, 1);
    SendMessageW(native, WM_PASTE, 0, 0);
    EXPECT_EQ(edit->GetText(), L"D:\\软件\\搜索");
    // The pump lets the text-change notification arrive.
    uitest::PumpFor(30);
    EXPECT_GE(Count(L"textchanged EditInstallPath 0"), 1u);

    // The edit goes with its view.
    ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"))->SelectItem(1, false);
    // The native window is hidden only when layout runs after the tab switch.
    window.Manager().LayoutNow();
    EXPECT_FALSE(IsWindowVisible(native));
}

TEST_F(WindowTest, DpiChangeLaysTheWindowOutAgain)
{
    RECT suggested = {100, 80, 100 + 900, 80 + 690};
    // 144 is sent in both words of wParam, along with a suggested 900x690 rect, which the window
    // takes as its size.
    SendMessageW(window.GetHWND(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT rc;
    GetWindowRect(window.GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 900);
    EXPECT_EQ(rc.bottom - rc.top, 690);
    EXPECT_EQ(window.Manager().GetDpi(), 144);
    const RECT install = window.Rect(L"BtnInstall");
    // These are BtnInstall's width and top after relayout at 144 DPI.
    EXPECT_EQ(install.right - install.left, 324);
    EXPECT_EQ(install.top, 347);
    // Painting at the new step takes the @150 bitmaps where the package has them.
    const CImageData* background = CImageCache::Instance().Get(L"Image/BkViewInit.png", 144);
    // This is checked only when the package has an @150 variant; otherwise the cache result is not
    // examined.
    if (CUIApp::GetPackage().Contains(L"Image/BkViewInit@150.png")) {
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->width, 900);
        EXPECT_EQ(background->height, 690);
    }
}

TEST_F(WindowTest, CaptionDragsNoResizingIconAndCentring)
{
    HWND hwnd = window.GetHWND();
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // Coordinates are offsets from the window's top-left corner, turned into the screen points
    // WM_NCHITTEST expects.
    auto hit = [&](int x, int y) {
        return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(rc.left + x, rc.top + y));
    };
    EXPECT_EQ(hit(100, 30), HTCAPTION) << "the top 66 pixels drag the window";
    EXPECT_EQ(hit(300, 65), HTCAPTION);
    // Rows 0 to 65 drag; row 67 is client.
    EXPECT_EQ(hit(300, 67), HTCLIENT);
    EXPECT_EQ(hit(552, 22), HTCLIENT) << "the minimise button stays a button";
    EXPECT_EQ(hit(0, 459), HTCLIENT) << "no sizing border";
    EXPECT_EQ(hit(599, 300), HTCLIENT);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & (WS_THICKFRAME | WS_CAPTION), 0);

    window.SetIcon(128);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    // Moves the window off centre first, so CenterWindow has to move it. The tolerance of 1 allows
    // for halving odd sizes.
    SetWindowPos(hwnd, nullptr, 3, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    window.CenterWindow();
    MONITORINFO mi = {sizeof(mi)};
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    GetWindowRect(hwnd, &rc);
    EXPECT_NEAR((rc.left + rc.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
    EXPECT_NEAR((rc.top + rc.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2, 1);
}

namespace {
// Filled by the hook callback. Only events on the client object are kept, as (event, child id).
std::vector<std::pair<DWORD, LONG>> g_clientEvents;
void CALLBACK RecordClientEvent(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD)
{
    if (object == OBJID_CLIENT)
        g_clientEvents.emplace_back(event, child);
}
}  // namespace

TEST_F(WindowTest, ValueAndViewChangesAreAnnounced)
{
    g_clientEvents.clear();
    // The range from REORDER to VALUECHANGE also covers EVENT_OBJECT_FOCUS. With
    // WINEVENT_OUTOFCONTEXT, callbacks reach this thread through its message queue, which is why
    // the 200 ms pump comes before unhooking.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr,
                                         RecordClientEvent, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    auto* progress = ControlAs<CProgressUI>(window.FindControl(L"ProgressInstall"));
    const LONG progressId = window.Manager().GetAccessibleChildId(progress);
    ASSERT_GT(progressId, 0);
    ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"))->SelectItem(1, true);
    progress->SetValue(64);
    progress->SetValue(64);   // no change, nothing to say
    ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"))->SelectItem(2, false);
    window.FindControl(L"BtnStart")->SetFocus();
    const LONG startId = window.Manager().GetAccessibleChildId(window.FindControl(L"BtnStart"));
    uitest::PumpFor(200);
    UnhookWinEvent(hook);
    auto count = [](DWORD event, LONG child) {
        return std::count(g_clientEvents.begin(), g_clientEvents.end(), std::make_pair(event, child));
    };
    EXPECT_EQ(count(EVENT_OBJECT_VALUECHANGE, progressId), 1);
    // Both switches count, the one with notification and the one without, so accessibility events
    // do not depend on the notify flag.
    EXPECT_EQ(count(EVENT_OBJECT_REORDER, CHILDID_SELF), 2) << "each view switch";
    EXPECT_EQ(count(EVENT_OBJECT_FOCUS, startId), 1);
}

// The focus cue as the window paints it on the real skin: a ring in the layout's colour a little
// outside the install button that follows its round ends, anti-aliased, and nothing else
// touched, at every scale.
TEST_F(WindowTest, FocusRingFollowsTheInstallButtonsRoundShapeAtEveryScale)
{
    CControlUI* install = window.FindControl(L"BtnInstall");
    CControlUI* elsewhere = window.FindControl(L"CheckAutoStartup");
    // For each scale, the button is painted with focus elsewhere and then with focus on it. Any
    // pixel difference is the ring appearing on the button, or leaving the other control.
    const DWORD ring = window.Manager().GetFocusRingColor();
    for (const int dpi : {96, 120, 144, 168, 192}) {
        SCOPED_TRACE(dpi);
        CUIApp::SetAllDpi(dpi);
        window.Manager().SetFocus(elsewhere, true);
        const uitest::CFrame plain = window.Paint();
        window.Manager().SetFocus(install, true);
        const uitest::CFrame ringed = window.Paint();
        ASSERT_EQ(plain.pixels.size(), ringed.pixels.size());
        const RECT p = install->GetPos();
        const double scale = dpi / 96.0;
        const int cx = (p.left + p.right) / 2;

        // Below the button: the gap next to it untouched, then the ring in the layout's colour.
        const int band = p.bottom + static_cast<int>(3 * scale);
        EXPECT_LE(Distance(ringed.At(cx, band), Blend(ring, plain.At(cx, band))), 2);
        EXPECT_GE(Distance(ringed.At(cx, band), plain.At(cx, band)), 100) << "plain to see on the dark background";
        EXPECT_EQ(ringed.At(cx, p.bottom), plain.At(cx, p.bottom));

        // The round end: on its diagonal the ring is there, off the button's square corner it is not.
        const double radius = 19 * scale;
        // The point is 3*scale beyond the arc, along the corner's diagonal. At 96 DPI, along =
        // 22/1.414 ≈ 15.56, so ex = left + 3. The square corner at (left-3, top-3) lies outside
        // the round ring.
        const double along = (radius + 3 * scale) / std::sqrt(2.0);
        const int ex = static_cast<int>(p.left + radius - along);
        const int ey = static_cast<int>(p.top + radius - along);
        EXPECT_GE(Distance(ringed.At(ex, ey), plain.At(ex, ey)), 60);
        const int off = static_cast<int>(3 * scale);
        EXPECT_EQ(ringed.At(p.left - off, p.top - off), plain.At(p.left - off, p.top - off));

        // Smooth edges: pixels the ring covers in part, and no change outside the two rings.
        const RECT bounds = install->GetFocusRingRect();
        const RECT other = elsewhere->GetFocusRingRect();
        int partial = 0;
        int strayed = 0;
        for (int y = 0; y < ringed.height; ++y) {
            for (int x = 0; x < ringed.width; ++x) {
                const uint32_t before = plain.At(x, y);
                const uint32_t after = ringed.At(x, y);
                if (!Inside(bounds, x, y)) {
                    // Changes are allowed only inside the two ring rects: the new ring, and the
                    // old ring of the other control.
                    strayed += after != before && !Inside(other, x, y) ? 1 : 0;
                    continue;
                }
                // A pixel counts as partly covered when its change lies between 1/6 and 5/6 of a
                // full ring blend. Pixels where a full blend changes under 61 are ignored.
                const int full = Distance(Blend(ring, before), before);
                const int part = Distance(after, before);
                partial += full > 60 && part > full / 6 && part < full * 5 / 6 ? 1 : 0;
            }
        }
        EXPECT_EQ(strayed, 0);
        EXPECT_GE(partial, 40) << "the ring's edges are anti-aliased";
    }
}

// Focus moved by the mouse after the keyboard showed the ring: where the ring was is painted
// again, and so is the new ring.
TEST_F(WindowTest, MovingTheFocusRepaintsWhereTheRingWas)
{
    Key(VK_TAB);
    ASSERT_EQ(Focused(), L"BtnInstall");
    uitest::PumpFor(50);
    HWND hwnd = window.GetHWND();
    // Clears any pending update first, so the update region afterwards comes only from the focus
    // change.
    ValidateRect(hwnd, nullptr);
    const RECT old = window.FindControl(L"BtnInstall")->GetFocusRingRect();
    CControlUI* licence = window.FindControl(L"CheckLicence");
    licence->SetFocus();
    const RECT now = licence->GetFocusRingRect();
    CRegionHandle update(CreateRectRgn(0, 0, 0, 0));
    ASSERT_NE(GetUpdateRgn(hwnd, update.Get(), FALSE), ERROR);
    for (const RECT& rc : {old, now}) {
        // Checks opposite corners of each rect. Right-1 and bottom-1 are used because the right
        // and bottom edges are outside the rect.
        EXPECT_TRUE(PtInRegion(update.Get(), rc.left, rc.top));
        EXPECT_TRUE(PtInRegion(update.Get(), rc.right - 1, rc.bottom - 1));
    }
}
