/*
 * Runs one toolkit window: it owns the root control tree and keeps a name index, the focused, hot
 * and pushed controls, timers, cached fonts and native child windows. It turns window messages
 * into control calls and notifications. Init must come before anything that needs the window, and
 * AttachDialog hands over the tree, whose controls then report renames and removals back here.
 * Painting lays out on demand, draws the tree with GDI+ into a back buffer and copies the dirty
 * part to the window. Message filters see each message before the manager's own handling, and
 * notifiers receive every notification.
 */
#include "UIManager.h"

#include "UIApp.h"
#include "UIControl.h"
#include "UIDpi.h"
#include "utility/base/DebugOutput.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <gdiplus.h>
#include <oleacc.h>
#include <windowsx.h>

#include <algorithm>

namespace qelui {

CUIManager::CUIManager() = default;

CUIManager::~CUIManager()
{
    // The controls report their removal to the manager while it is still whole.
    m_root.reset();
    ReleaseFonts();
    if (m_toolTip != nullptr)
        DestroyWindow(m_toolTip);
    // Leaves the application's list of managers, which Init joined.
    CUIApp::RemoveManager(this);
}

void CUIManager::Init(HWND hwnd)
{
    m_hwnd = hwnd;
    // The starting DPI comes from the application; SetDpi changes it later.
    m_dpi = CUIApp::GetDpi();
    CUIApp::AddManager(this);
}

bool CUIManager::AttachDialog(CControlUI* root)
{
    if (root == nullptr)
        return false;
    // The manager takes ownership of root; a previously attached tree is deleted first.
    m_root.reset(root);
    m_root->SetManager(this, nullptr);
    // Layout waits for the next paint or LayoutNow.
    NeedUpdate();
    return true;
}

CControlUI* CUIManager::FindControl(const std::wstring& name) const
{
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second;
}

CControlUI* CUIManager::FindControl(POINT pt) const
{
    return m_root ? m_root->FindControlAt(pt) : nullptr;
}

// Only the entry that points to this control under the old name is removed, so other controls with
// that name keep theirs; an empty new name leaves the control out of the index.
void CUIManager::NameChanged(CControlUI* control, const std::wstring& oldName)
{
    auto range = m_names.equal_range(oldName);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == control) {
            m_names.erase(it);
            break;
        }
    }
    if (!control->GetName().empty())
        m_names.emplace(control->GetName(), control);
}

// Clears every reference the manager holds to a control that is leaving the tree: its index entry,
// focus, hot and pushed state, mouse capture and timers. Without this, later messages would reach
// a deleted control.
void CUIManager::ControlRemoved(CControlUI* control)
{
    if (!control->GetName().empty()) {
        auto range = m_names.equal_range(control->GetName());
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == control) {
                m_names.erase(it);
                break;
            }
        }
    }
    if (m_focus == control)
        m_focus = nullptr;
    if (m_hot == control)
        m_hot = nullptr;
    if (m_pushed == control) {
        m_pushed = nullptr;
        // Capture was taken in OnButtonDown for this control, so it is given back along with the
        // press.
        if (GetCapture() == m_hwnd)
            ReleaseCapture();
    }
    KillTimers(control);
}

void CUIManager::AddNotifier(INotifyUI* notifier)
{
    // Duplicates are ignored, so each notifier hears a notification once.
    if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CUIManager::AddMessageFilter(IMessageFilterUI* filter)
{
    if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
        m_filters.push_back(filter);
}

void CUIManager::SendNotify(CControlUI* sender, const wchar_t* type, WPARAM wParam, LPARAM lParam)
{
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = sender;
    msg.dwTimestamp = GetTickCount();
    // The mouse position is where the cursor is when the notification is sent, in client
    // coordinates when a window exists.
    GetCursorPos(&msg.ptMouse);
    if (m_hwnd != nullptr)
        ScreenToClient(m_hwnd, &msg.ptMouse);
    msg.wParam = wParam;
    msg.lParam = lParam;
    // Iterating over a copy lets a notifier add notifiers during the call without breaking the
    // loop.
    for (INotifyUI* notifier : std::vector<INotifyUI*>(m_notifiers))
        notifier->Notify(msg);
}

// Timers are keyed by control and the control's own id, while the window timer id is unique per
// manager, so two controls may both use id 1.
bool CUIManager::SetTimer(CControlUI* control, UINT id, UINT elapseMs)
{
    if (m_hwnd == nullptr || control == nullptr)
        return false;
    for (TimerInfo& t : m_timers) {
        if (t.control == control && t.id == id)
            return ::SetTimer(m_hwnd, t.winId, elapseMs, nullptr) != 0;
    }
    // Window ids only grow, and a failed SetTimer still uses one up.
    const UINT_PTR winId = m_nextTimerId++;
    if (::SetTimer(m_hwnd, winId, elapseMs, nullptr) == 0) {
        XM_FAILURE(L"SetTimer failed.");
        return false;
    }
    m_timers.push_back({control, id, winId});
    return true;
}

void CUIManager::KillTimer(CControlUI* control, UINT id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->control == control && it->id == id) {
            ::KillTimer(m_hwnd, it->winId);
            m_timers.erase(it);
            return;
        }
    }
}

void CUIManager::KillTimers(CControlUI* control)
{
    // erase returns the next element, so one pass removes every timer of the control.
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            if (m_hwnd != nullptr)
                ::KillTimer(m_hwnd, it->winId);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

// Registers or replaces a font description. While no default is set (m_defaultFont negative) this
// font becomes it. Erasing the cached handle makes GetFont build the new description next time.
void CUIManager::AddFont(int id, const CFontSpec& spec, bool isDefault)
{
    m_fontSpecs[id] = spec;
    if (isDefault || m_defaultFont < 0)
        m_defaultFont = id;
    m_fonts.erase(id);
}

HFONT CUIManager::GetFont(int id)
{
    // Unknown ids fall back to the default font. Handles are cached per id and owned by m_fonts,
    // so callers must not delete them; they stay valid until ReleaseFonts, a new AddFont of the
    // same id or a DPI change.
    if (m_fontSpecs.find(id) == m_fontSpecs.end())
        id = m_defaultFont;
    auto cached = m_fonts.find(id);
    if (cached != m_fonts.end())
        return cached->second.Get();
    CFontSpec spec;
    auto found = m_fontSpecs.find(id);
    if (found != m_fontSpecs.end())
        spec = found->second;
    else
        spec.face = L"Microsoft YaHei";
    LOGFONTW lf = {};
    // Sizes are pixel heights of the character cell at 100 %.
    lf.lfHeight = -Scale(spec.size);
    lf.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = spec.underline ? TRUE : FALSE;
    lf.lfItalic = spec.italic ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    // A longer face name is cut to LF_FACESIZE - 1 characters and terminated.
    lstrcpynW(lf.lfFaceName, spec.face.c_str(), LF_FACESIZE);
    CFontHandle font(CreateFontIndirectW(&lf));
    if (!font) {
        XM_FAILURE(L"CreateFontIndirectW failed.");
        // The stock font is returned uncached and unowned, so the next call tries to create the
        // font again.
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    HFONT handle = font.Get();
    m_fonts[id] = std::move(font);
    return handle;
}

void CUIManager::ReleaseFonts()
{
    m_fonts.clear();
}

void CUIManager::SetDpi(int dpi)
{
    // Non-positive or unchanged DPIs are ignored. Otherwise every cached font is dropped so it is
    // rebuilt at the new size, and layout runs again.
    if (dpi <= 0 || dpi == m_dpi)
        return;
    m_dpi = dpi;
    ReleaseFonts();
    NeedUpdate();
}

int CUIManager::Scale(int value) const
{
    return ScaleByDpi(value, m_dpi);
}

void CUIManager::NeedUpdate()
{
    m_needUpdate = true;
    // The layout itself is deferred to the next paint.
    Invalidate();
}

void CUIManager::Invalidate(const RECT& rc)
{
    if (m_hwnd != nullptr)
        InvalidateRect(m_hwnd, &rc, FALSE);
}

void CUIManager::Invalidate()
{
    if (m_hwnd != nullptr)
        InvalidateRect(m_hwnd, nullptr, FALSE);
}

void CUIManager::LayoutNow()
{
    if (!m_root || m_hwnd == nullptr)
        return;
    // Cleared before SetPos so that a request made during layout is seen below.
    m_needUpdate = false;
    RECT client;
    GetClientRect(m_hwnd, &client);
    m_root->SetPos(client);
    // A second pass settles widths measured from text in fonts made during the first.
    if (m_needUpdate) {
        m_needUpdate = false;
        m_root->SetPos(client);
    }
    // At most two passes run; a request during the second is dropped.
    m_needUpdate = false;
    // Native child windows are moved once the controls have their final positions.
    for (INativeChildUI* child : m_nativeChildren)
        child->SyncNativeWindow();
}

void CUIManager::ApplyRegion()
{
    RECT rc;
    GetWindowRect(m_hwnd, &rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    // Without corner sizes, or while minimized, the window keeps its current region.
    if (m_roundCorner.cx <= 0 || m_roundCorner.cy <= 0 || IsIconic(m_hwnd))
        return;
    // The region is in window coordinates; the extra pixel is there because CreateRoundRectRgn
    // leaves out the right and bottom edges. Corner sizes are scaled like layout values.
    CRegionHandle region(CreateRoundRectRgn(0, 0, w + 1, h + 1, Scale(m_roundCorner.cx), Scale(m_roundCorner.cy)));
    if (!region) {
        XM_FAILURE(L"CreateRoundRectRgn failed.");
        return;
    }
    // On success the system owns the region and the handle must not be deleted; on failure the
    // owner deletes it.
    if (SetWindowRgn(m_hwnd, region.Get(), TRUE) == 0)
        XM_FAILURE(L"SetWindowRgn failed.");
    else
        region.Release();   // the system owns it now
}

// Draws the whole tree onto any DC, clipped to rcPaint, laying out first if needed; returns false
// only without a root.
bool CUIManager::PaintTo(HDC dc, const RECT& rcPaint)
{
    if (!m_root)
        return false;
    if (m_needUpdate)
        LayoutNow();
    Gdiplus::Graphics g(dc);
    // The hint is clamped to the GDI+ TextRenderingHint values 0 to 5.
    g.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(std::clamp(m_textRenderingHint, 0, 5)));
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetClip(Gdiplus::Rect(static_cast<INT>(rcPaint.left), static_cast<INT>(rcPaint.top),
                            static_cast<INT>(rcPaint.right - rcPaint.left),
                            static_cast<INT>(rcPaint.bottom - rcPaint.top)));
    m_root->DoPaint(g, rcPaint);
    // The focus ring is drawn last so it lies above every control.
    PaintFocusRing(g);
    return true;
}

void CUIManager::PaintFocusRing(Gdiplus::Graphics& g)
{
    // The ring shows only once keyboard use has turned on the cue, and only while the focused
    // control is shown.
    if (m_focusCue && m_focus != nullptr && m_focus->IsShown())
        m_focus->PaintFocusRing(g, GetFocusRingColor());
}

void CUIManager::InvalidateFocusRing(const CControlUI* control)
{
    if (m_focusCue && control != nullptr)
        Invalidate(control->GetFocusRingRect());
}

void CUIManager::ShowFocusCueFromNowOn()
{
    if (m_focusCue)
        return;
    // No method here clears the cue again, so after the first keyboard use, mouse focus also shows
    // the ring.
    m_focusCue = true;
    InvalidateFocusRing(m_focus);
}

namespace {

// The window's back buffer: a 32-bit DIB section the size of the client area.
class CBackBuffer
{
public:
    CBackBuffer(HDC target, int w, int h)
    {
        void* bits = nullptr;
        m_dc.Reset(CreateCompatibleDC(target));
        m_bitmap = CreateDib32(target, w, h, &bits);
        // Without the DC or bitmap no selection is made and IsValid is false; OnPaint then skips
        // drawing.
        if (!m_dc || !m_bitmap) {
            XM_FAILURE(L"the back buffer cannot be made.");
            return;
        }
        // The bitmap stays selected until m_select is destroyed, which puts the DC's original
        // bitmap back.
        m_select = std::make_unique<CSelectObject>(m_dc.Get(), m_bitmap.Get());
    }
    bool IsValid() const { return m_select && m_select->IsValid(); }
    HDC Dc() const { return m_dc.Get(); }

private:
    // Declared in the order of release: the selection first, then the bitmap and the DC.
    CMemoryDc m_dc;
    CBitmapHandle m_bitmap;
    std::unique_ptr<CSelectObject> m_select;
};

}  // namespace

void CUIManager::UpdateHot(POINT pt)
{
    CControlUI* hit = FindControl(pt);
    // Disabled controls cannot be hot: the hit moves up to the nearest enabled ancestor, or to
    // none.
    while (hit != nullptr && !hit->IsEnabled())
        hit = hit->GetParentControl();
    if (hit == m_hot)
        return;
    if (m_hot != nullptr)
        m_hot->OnMouseLeave();
    m_hot = hit;
    if (m_hot != nullptr)
        m_hot->OnMouseEnter();
    // The tooltip follows the hot control and is emptied when nothing is hot.
    UpdateToolTip(m_hot);
}

void CUIManager::UpdateToolTip(CControlUI* control)
{
    // One tooltip window, made on first use, serves the whole window through a single tool (id 1)
    // whose rectangle and text are moved to the hot control.
    if (m_toolTip == nullptr) {
        m_toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    m_hwnd, nullptr, CUIApp::GetInstance(), nullptr);
        if (m_toolTip == nullptr)
            return;
        TTTOOLINFOW info = {};
        info.cbSize = sizeof(info);
        // TTF_SUBCLASS lets the tooltip watch the window's mouse messages itself, so nothing has
        // to relay them.
        info.uFlags = TTF_SUBCLASS;
        info.hwnd = m_hwnd;
        info.uId = 1;
        info.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
        // Colours are kept as ARGB: alpha is dropped and the channels go into a COLORREF, so
        // 0xFF336699 becomes RGB(0x33, 0x66, 0x99). A zero colour leaves the system colour.
        auto toColorRef = [](DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); };
        if (m_toolTipBk != 0)
            SendMessageW(m_toolTip, TTM_SETTIPBKCOLOR, toColorRef(m_toolTipBk), 0);
        if (m_toolTipText != 0)
            SendMessageW(m_toolTip, TTM_SETTIPTEXTCOLOR, toColorRef(m_toolTipText), 0);
    }
    TTTOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = m_hwnd;
    info.uId = 1;
    std::wstring text = control != nullptr ? control->GetToolTip() : std::wstring();
    // text outlives both sends that read it.
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    if (control != nullptr)
        info.rect = control->GetPos();
    SendMessageW(m_toolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
    SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    // An empty tip deactivates the tooltip, so nothing pops up over controls without one.
    SendMessageW(m_toolTip, TTM_ACTIVATE, text.empty() ? FALSE : TRUE, 0);
}

void CUIManager::SetFocus(CControlUI* control, bool byKeyboard)
{
    // A control that cannot take focus, or is hidden or disabled, is treated as null, and focus is
    // cleared instead.
    if (control != nullptr && (!control->CanTakeFocus() || !control->IsShown() || !control->IsEnabled()))
        control = nullptr;
    if (byKeyboard)
        ShowFocusCueFromNowOn();
    CControlUI* old = m_focus;
    if (old != control) {
        InvalidateFocusRing(old);
        m_focus = control;
        InvalidateFocusRing(control);
        // The old control loses focus and is notified before the new one gains it.
        if (old != nullptr) {
            old->OnFocusChanged(false);
            SendNotify(old, kNotifyKillFocus);
        }
        if (control != nullptr) {
            control->OnFocusChanged(true);
            SendNotify(control, kNotifySetFocus);
        }
    }
    // The system focus: the control's native child window (an edit's), else this window.
    INativeChildUI* native = control != nullptr ? control->GetNativeChild() : nullptr;
    HWND wanted = native != nullptr && native->GetNativeWindow() != nullptr ? native->GetNativeWindow() : m_hwnd;
    // System focus is taken only when the calling thread already has a focused window or this
    // window is in the foreground, so focusing a control of an inactive window does not steal
    // activation.
    if (m_hwnd != nullptr && ::GetFocus() != wanted && (::GetFocus() != nullptr || GetForegroundWindow() == m_hwnd))
        ::SetFocus(wanted);
    // Accessibility tools hear of focus only when it actually moves to a control.
    if (control != nullptr && old != control)
        NotifyAccessibleEvent(EVENT_OBJECT_FOCUS, control);
}

std::vector<CControlUI*> CUIManager::GetTabOrder() const
{
    std::vector<CControlUI*> order;
    if (!m_root)
        return order;
    std::vector<CControlUI*> all;
    m_root->CollectControls(all);
    // The tab order is the order in which CollectControls lists the tree, keeping tab stops that
    // can be focused now.
    for (CControlUI* c : all) {
        if (c->IsTabStop() && c->CanTakeFocus() && c->IsShown() && c->IsEnabled())
            order.push_back(c);
    }
    return order;
}

bool CUIManager::MoveFocus(bool forward)
{
    const std::vector<CControlUI*> order = GetTabOrder();
    if (order.empty())
        return false;
    auto at = std::find(order.begin(), order.end(), m_focus);
    size_t next;
    // With nothing in the order focused, forward starts at the first stop and backward at the
    // last. Otherwise the index wraps: with 3 stops and the last focused, forward gives (2 + 1) %
    // 3 = 0, and backward from the first gives (0 + 3 - 1) % 3 = 2.
    if (at == order.end())
        next = forward ? 0 : order.size() - 1;
    else if (forward)
        next = (static_cast<size_t>(at - order.begin()) + 1) % order.size();
    else
        next = (static_cast<size_t>(at - order.begin()) + order.size() - 1) % order.size();
    // Tab counts as keyboard use, so the focus cue turns on.
    SetFocus(order[next], true);
    Invalidate();
    return true;
}

bool CUIManager::HandleKey(UINT vk)
{
    if (vk == VK_TAB) {
        // GetKeyState is negative while Shift is down, so Shift+Tab moves backward.
        return MoveFocus(GetKeyState(VK_SHIFT) >= 0);
    }
    if (vk == VK_ESCAPE) {
        // Esc presses the named escape button when it has a default action, does nothing while
        // that button is hidden, and otherwise closes the window.
        CControlUI* escape = m_escapeButton.empty() ? nullptr : FindControl(m_escapeButton);
        if (escape != nullptr && escape->HasDefaultAction()) {
            if (escape->IsShown())
                escape->DoDefaultAction();
        } else {
            PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
        }
        return true;
    }
    // Other keys go to the focused control, and a key it uses also shows the focus cue.
    if (m_focus != nullptr && m_focus->OnKeyDown(vk)) {
        ShowFocusCueFromNowOn();
        return true;
    }
    return false;
}

bool CUIManager::PreTranslateMessage(const MSG& msg)
{
    // Returns true when the message is used up and must not be translated or dispatched; only
    // messages for this window or its children are looked at.
    if (m_hwnd == nullptr || (msg.hwnd != m_hwnd && !IsChild(m_hwnd, msg.hwnd)))
        return false;
    if (msg.message == WM_KEYDOWN) {
        const UINT vk = static_cast<UINT>(msg.wParam);
        if (msg.hwnd != m_hwnd) {
            // A child edit keeps its editing keys; Tab and Esc still belong to the window, and
            // Enter does nothing in a single-line field.
            if (vk == VK_TAB || vk == VK_ESCAPE)
                return HandleKey(vk);
            return vk == VK_RETURN;
        }
        return HandleKey(vk);
    }
    // The characters that would follow Tab, Enter and Esc in a child edit are swallowed, matching
    // the key-down handling above; 27 is the Esc character.
    if (msg.message == WM_CHAR && msg.hwnd != m_hwnd && (msg.wParam == L'\t' || msg.wParam == L'\r' || msg.wParam == 27))
        return true;
    return false;
}

bool CUIManager::MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Filters run in the order they were added, over a copy of the list, and the first one that
    // sets handled decides the result.
    for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(m_filters)) {
        bool handled = false;
        const LRESULT r = filter->MessageHandler(msg, wParam, lParam, handled);
        if (handled) {
            result = r;
            return true;
        }
    }
    result = 0;
    // Only mouse messages use pt.
    const POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
    case WM_ERASEBKGND:
        result = 1;   // the back buffer covers everything
        return true;
    case WM_PAINT:
        OnPaint();
        return true;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) {
            ApplyRegion();
            NeedUpdate();
        }
        // Returns false so the window's own procedure still sees the size change.
        return false;
    case WM_TIMER:
        return OnTimer(wParam);
    case WM_MOUSEMOVE:
        OnMouseMove(pt);
        return true;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnButtonDown(pt);
        return true;
    case WM_LBUTTONUP:
        OnButtonUp(pt);
        return true;
    case WM_CAPTURECHANGED:
        // Losing capture to another window cancels a press without a click; capture moving to this
        // window itself is ignored.
        if (reinterpret_cast<HWND>(lParam) != m_hwnd)
            OnCaptureLost();
        return false;
    case WM_KEYDOWN:
        return HandleKey(static_cast<UINT>(wParam));
    case WM_SETFOCUS:
        // When the window gains focus and the focused control owns a native child window, focus is
        // handed on to that child.
        if (INativeChildUI* native = m_focus != nullptr ? m_focus->GetNativeChild() : nullptr;
            native != nullptr && native->GetNativeWindow() != nullptr)
            ::SetFocus(native->GetNativeWindow());
        return false;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        if (INativeChildUI* child = NativeChildOfWindow(reinterpret_cast<HWND>(lParam))) {
            // The child's brush becomes the message result, and the system paints the child with
            // it.
            result = reinterpret_cast<LRESULT>(child->OnNativeCtlColor(reinterpret_cast<HDC>(wParam)));
            return true;
        }
        return false;
    case WM_COMMAND:
        if (INativeChildUI* child = NativeChildOfWindow(reinterpret_cast<HWND>(lParam))) {
            // The notification code in HIWORD goes to the child that sent it.
            child->OnNativeCommand(HIWORD(wParam));
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CUIManager::OnPaint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    RECT client;
    GetClientRect(m_hwnd, &client);
    if (m_needUpdate)
        LayoutNow();
    // The buffer is at least 1 x 1, so a zero-size client area still gets a valid bitmap.
    CBackBuffer buffer(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
    if (buffer.IsValid()) {
        // The whole client area is drawn into the buffer, but only the invalid part is copied to
        // the window.
        PaintTo(buffer.Dc(), client);
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, buffer.Dc(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        // Native children then receive the buffer DC with the background already drawn.
        for (INativeChildUI* child : m_nativeChildren)
            child->OnBackgroundPainted(buffer.Dc());
    }
    EndPaint(m_hwnd, &ps);
}

bool CUIManager::OnTimer(UINT_PTR winId)
{
    // The window timer id is matched to its control, and the control's own id is sent as wParam.
    // The copy lets a notifier set or kill timers during the call.
    for (const TimerInfo& t : std::vector<TimerInfo>(m_timers)) {
        if (t.winId == winId) {
            SendNotify(t.control, kNotifyTimer, t.id);
            return true;
        }
    }
    return false;
}

void CUIManager::OnMouseMove(POINT pt)
{
    // TME_LEAVE must be asked for again after each WM_MOUSELEAVE; m_trackingMouse records that it
    // is active.
    if (!m_trackingMouse) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_hwnd, 0};
        m_trackingMouse = TrackMouseEvent(&tme) != FALSE;
    }
    // While a button is held, the hot control stays the pressed one.
    if (m_pushed == nullptr)
        UpdateHot(pt);
}

void CUIManager::OnMouseLeave()
{
    m_trackingMouse = false;
    // A pressed control stays hot, so it still shows pushed when the mouse leaves under capture.
    if (m_hot != nullptr && m_pushed == nullptr) {
        m_hot->OnMouseLeave();
        m_hot = nullptr;
    }
}

void CUIManager::OnButtonDown(POINT pt)
{
    CControlUI* hit = FindControl(pt);
    if (hit == nullptr || !hit->IsEnabled())
        return;
    // A press on a control that cannot take focus clears focus. Capture makes the release come
    // here even outside the window.
    SetFocus(hit->CanTakeFocus() ? hit : nullptr);
    m_pushed = hit;
    SetCapture(m_hwnd);
    hit->OnButtonDown(pt);
}

void CUIManager::OnButtonUp(POINT pt)
{
    if (m_pushed == nullptr)
        return;
    CControlUI* pushed = m_pushed;
    m_pushed = nullptr;
    // m_pushed is cleared first, so the WM_CAPTURECHANGED that ReleaseCapture sends finds no press
    // to cancel.
    ReleaseCapture();
    // A press counts only when the button is released over the control it started on.
    pushed->OnButtonUp(pt, PtInRect(&pushed->GetPos(), pt) != FALSE);
    // The hot control is found again, since UpdateHot was skipped during the press.
    UpdateHot(pt);
}

void CUIManager::OnCaptureLost()
{
    if (m_pushed == nullptr)
        return;
    CControlUI* pushed = m_pushed;
    m_pushed = nullptr;
    // (-1, -1) and false report a cancelled press.
    pushed->OnButtonUp({-1, -1}, false);
}

INativeChildUI* CUIManager::NativeChildOfWindow(HWND hwnd) const
{
    for (INativeChildUI* child : m_nativeChildren) {
        if (child->GetNativeWindow() == hwnd)
            return child;
    }
    return nullptr;
}

void CUIManager::NotifyAccessibleEvent(DWORD event, CControlUI* control)
{
    if (m_hwnd == nullptr || control == nullptr)
        return;
    // Child ids are 1-based positions in the accessible list; a control not in it is reported as
    // the window itself.
    const LONG child = GetAccessibleChildId(control);
    NotifyWinEvent(event, m_hwnd, OBJID_CLIENT, child > 0 ? child : CHILDID_SELF);
}

std::vector<CControlUI*> CUIManager::GetAccessibleControls() const
{
    std::vector<CControlUI*> out;
    if (!m_root)
        return out;
    std::vector<CControlUI*> all;
    m_root->CollectControls(all);
    for (CControlUI* c : all) {
        // Controls with role 0 stay out of the accessible tree, such as labels with neither text
        // nor tooltip.
        if (c->GetAccessibleRole() != 0)
            out.push_back(c);
    }
    return out;
}

LONG CUIManager::GetAccessibleChildId(CControlUI* control) const
{
    // The list is rebuilt on each call, so ids follow the current tree and shift when controls
    // come or go.
    const std::vector<CControlUI*> all = GetAccessibleControls();
    auto it = std::find(all.begin(), all.end(), control);
    return it == all.end() ? 0 : static_cast<LONG>(it - all.begin()) + 1;
}

CControlUI* CUIManager::GetAccessibleChild(LONG childId) const
{
    const std::vector<CControlUI*> all = GetAccessibleControls();
    // Ids outside 1 to the list size give null.
    if (childId < 1 || static_cast<size_t>(childId) > all.size())
        return nullptr;
    return all[static_cast<size_t>(childId - 1)];
}

void CUIManager::RegisterNativeChild(INativeChildUI* child)
{
    // Duplicates are ignored; UnregisterNativeChild removes every entry of the child.
    if (std::find(m_nativeChildren.begin(), m_nativeChildren.end(), child) == m_nativeChildren.end())
        m_nativeChildren.push_back(child);
}

void CUIManager::UnregisterNativeChild(INativeChildUI* child)
{
    m_nativeChildren.erase(std::remove(m_nativeChildren.begin(), m_nativeChildren.end(), child), m_nativeChildren.end());
}

}  // namespace qelui
