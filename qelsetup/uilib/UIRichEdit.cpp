/*
 * Keeps a native single-line EDIT child window in step with a skinned control. SetManager creates
 * the edit once the manager has a paint window, and SetPos, SetVisible and SetEnabled pass layout,
 * visibility and the enabled state on to it. The control paints only the skin images; after each
 * paint the manager hands over its back buffer, whose pixels under the edit become the pattern
 * brush and mean colour that OnNativeCtlColor gives the edit and that the text colour and caret
 * are blended against. The edit's notifications come back through OnNativeCommand, and the
 * subclass procedure adds Ctrl+A and the caret.
 */
#include "UIRichEdit.h"

#include "UIApp.h"
#include "UIContainer.h"
#include "UIManager.h"
#include "UIRender.h"
#include "utility/base/DebugOutput.h"

#include <commctrl.h>
#include <gdiplus.h>
#include <oleacc.h>

#include <algorithm>
#include <cstring>

namespace qelui {
namespace {

// Names this class's subclass on the edit; SetWindowSubclass and RemoveWindowSubclass must pass
// the same value.
constexpr UINT_PTR kSubclassId = 1;
// Given as the child's control id, which the edit's WM_COMMAND notifications to the paint window
// carry.
constexpr int kEditControlId = 0x7000;

}  // namespace

CRichEditUI::CRichEditUI()
{
    m_tabStop = true;
}

CRichEditUI::~CRichEditUI()
{
    // Unregistered before the edit goes, so the manager holds no link to a control whose window is
    // gone.
    if (m_manager != nullptr)
        m_manager->UnregisterNativeChild(this);
    if (m_edit != nullptr)
        DestroyWindow(m_edit);
}

std::wstring CRichEditUI::GetText() const
{
    // Without an edit window, m_text is the only copy of the text.
    if (m_edit == nullptr)
        return m_text;
    const int length = GetWindowTextLengthW(m_edit);
    // One extra slot for the terminating null GetWindowTextW writes; the string is then cut to the
    // count actually copied, or to empty when the call copies nothing.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(m_edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

void CRichEditUI::SetText(const std::wstring& text)
{
    m_text = text;
    // Setting the edit's text raises EN_CHANGE, which OnNativeCommand turns into a text-changed
    // notification, so text equal to the current text is not written again.
    if (m_edit != nullptr && GetText() != text)
        SetWindowTextW(m_edit, text.c_str());
    Invalidate();
}

void CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    if (name == L"normalimage") {
        m_normalImage = value;
    } else if (name == L"hotimage") {
        m_hotImage = value;
    } else if (name == L"focusedimage") {
        m_focusedImage = value;
    } else if (name == L"multiline") {
        // The value is only checked to log; the edit stays single-line either way.
        if (ParseBool(value))
            XM_LOG(L"RichEdit: multi-line edits are not supported, the edit stays single-line");
    } else if (name == L"pushedimage" || name == L"nativebkcolor" || name == L"transparent" ||
               name == L"autoselall" || name == L"autohscroll" || name == L"wantreturn" ||
               name == L"rich" || name == L"EditWndUseCtrlBk" || name == L"RichEditDpiTextPadding" ||
               name == L"CaretFollowTextColor") {
        // The native edit always behaves so: single line, scrolling sideways, plain text, no
        // return key, the skin behind it, padding and caret scaled and in the text colour.
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CRichEditUI::SetManager(CUIManager* manager, CContainerUI* parent)
{
    // The edit is a child of the old manager's paint window, so a move to another manager destroys
    // it and a new one is made under the new window below.
    if (m_manager != nullptr && m_manager != manager) {
        m_manager->UnregisterNativeChild(this);
        if (m_edit != nullptr) {
            DestroyWindow(m_edit);
            m_edit = nullptr;
        }
    }
    CControlUI::SetManager(manager, parent);
    if (m_manager != nullptr) {
        m_manager->RegisterNativeChild(this);
        // Without a paint window no edit is made on this call.
        if (m_edit == nullptr && m_manager->GetPaintWindow() != nullptr)
            CreateEditWindow();
    }
}

void CRichEditUI::CreateEditWindow()
{
    // Made with zero size and without WS_VISIBLE; SyncNativeWindow places it and shows it.
    m_edit = CreateWindowExW(0, L"EDIT", m_text.c_str(), WS_CHILD | ES_LEFT | ES_AUTOHSCROLL, 0, 0, 0, 0,
                             m_manager->GetPaintWindow(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditControlId)),
                             CUIApp::GetInstance(), nullptr);
    if (m_edit == nullptr) {
        XM_FAILURE(L"CreateWindowExW(EDIT) failed.");
        return;
    }
    // The control's pointer rides as the subclass data, which EditProc casts back to reach
    // UpdateCaret.
    SetWindowSubclass(m_edit, EditProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    // A zero lParam sets both margins to zero, so the text starts at the rectangle's left edge.
    SendMessageW(m_edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    // The edit starts enabled; a control disabled before creation disables it here.
    if (!m_enabled)
        EnableWindow(m_edit, FALSE);
}

void CRichEditUI::SetPos(const RECT& rc)
{
    CControlUI::SetPos(rc);
    SyncNativeWindow();
}

// The native edit takes the clicks over its whole rectangle: it stops where a floating sibling
// (the folder button drawn over the edit's right end) begins, so that sibling stays clickable.
RECT CRichEditUI::EditWindowRect() const
{
    // Example: a text box spanning x 10..200 and a visible floating sibling from x 170 that
    // overlaps it give an edit from 10 to 170; a sibling starting at or left of the box's left
    // edge leaves it as is.
    RECT box = TextRect();
    const CContainerUI* parent = GetParent();
    if (parent == nullptr)
        return box;
    for (int i = 0; i < parent->GetCount(); ++i) {
        const CControlUI* sibling = parent->GetItemAt(i);
        if (sibling == nullptr || sibling == this || !sibling->IsFloat() || !sibling->IsVisible())
            continue;
        RECT overlap;
        const RECT& other = sibling->GetPos();
        if (IntersectRect(&overlap, &box, &other) && other.left > box.left)
            box.right = std::min(box.right, other.left);
    }
    return box;
}

void CRichEditUI::SyncNativeWindow()
{
    if (m_edit == nullptr || m_manager == nullptr)
        return;
    HFONT font = m_manager->GetFont(m_font);
    // The font is sent only when it differs, and with no redraw, since a repaint follows from the
    // move or the background.
    if (reinterpret_cast<HFONT>(SendMessageW(m_edit, WM_GETFONT, 0, 0)) != font)
        SendMessageW(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The edit draws its line at its top: give it one line's height, centred in the text box.
    int lineHeight = 16;
    CWindowDc dc(m_edit);
    if (dc.Get() != nullptr) {
        CSelectObject select(dc.Get(), font);
        TEXTMETRICW tm;
        if (GetTextMetricsW(dc.Get(), &tm))
            lineHeight = tm.tmHeight;
    }
    const RECT box = EditWindowRect();
    // Example: a box from y 20 to 50 and a 16-pixel line give top 20 + (30 - 16) / 2 = 27, so the
    // edit spans 27..43.
    const int top = box.top + ((box.bottom - box.top) - lineHeight) / 2;
    RECT current;
    GetWindowRect(m_edit, &current);
    // GetWindowRect gives screen coordinates; mapping them into the paint window's client makes
    // them comparable with wanted, so the edit moves only when its place really changes.
    MapWindowPoints(nullptr, m_manager->GetPaintWindow(), reinterpret_cast<POINT*>(&current), 2);
    const RECT wanted = {box.left, top, box.right, top + lineHeight};
    if (!EqualRect(&current, &wanted))
        MoveWindow(m_edit, wanted.left, wanted.top, wanted.right - wanted.left, lineHeight, TRUE);
    const bool shown = IsShown();
    // SW_SHOWNA shows the edit without activating it.
    if ((IsWindowVisible(m_edit) != FALSE) != shown)
        ShowWindow(m_edit, shown ? SW_SHOWNA : SW_HIDE);
}

void CRichEditUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    SyncNativeWindow();
}

void CRichEditUI::SetEnabled(bool enabled)
{
    CControlUI::SetEnabled(enabled);
    if (m_edit != nullptr)
        EnableWindow(m_edit, enabled ? TRUE : FALSE);
}

void CRichEditUI::OnFocusChanged(bool focused)
{
    CControlUI::OnFocusChanged(focused);
    // The edit gets the Win32 focus only while the paint window is the foreground window.
    if (focused && m_edit != nullptr && GetFocus() != m_edit && m_manager != nullptr &&
        GetForegroundWindow() == m_manager->GetPaintWindow())
        ::SetFocus(m_edit);
}

void CRichEditUI::DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint)
{
    RECT overlap;
    if (!IntersectRect(&overlap, &rcPaint, &m_pos))
        return;
    PaintBkColor(g);
    PaintBkImage(g);
    // The focused image wins when either the edit has the Win32 focus or the control has the
    // manager's focus, then the hot image, else the normal one; the edit itself draws the text.
    const std::wstring& state = (m_editFocused || IsFocused()) && !m_focusedImage.empty() ? m_focusedImage
                                : m_hot && !m_hotImage.empty()                       ? m_hotImage
                                                                                     : m_normalImage;
    if (!state.empty())
        DrawImage(g, state);
    PaintBorder(g);
}

LONG CRichEditUI::GetAccessibleRole() const
{
    return ROLE_SYSTEM_TEXT;
}

std::wstring CRichEditUI::GetAccessibleName() const
{
    return m_toolTip.empty() ? GetText() : m_toolTip;
}

bool CRichEditUI::GetAccessibleValue(std::wstring& value) const
{
    value = GetText();
    return true;
}

COLORREF CRichEditUI::EditTextColor() const
{
    // A zero colour counts as unset and falls back to the manager's default, or opaque black
    // without a manager.
    DWORD argb = m_textColor != 0 ? m_textColor : (m_manager ? m_manager->GetDefaultTextColor() : 0xFF000000);
    const unsigned a = argb >> 24;
    // The edit's COLORREF has no alpha, so the colour is blended over the mean background;
    // example: 0x80FFFFFF over black gives a = 128 and 255 * 128 / 255 = 128 per channel,
    // RGB(128,128,128).
    auto mix = [a](unsigned fore, unsigned back) { return static_cast<BYTE>((fore * a + back * (255 - a)) / 255); };
    return RGB(mix((argb >> 16) & 0xFF, GetRValue(m_bkMean)), mix((argb >> 8) & 0xFF, GetGValue(m_bkMean)),
               mix(argb & 0xFF, GetBValue(m_bkMean)));
}

HBRUSH CRichEditUI::OnNativeCtlColor(HDC dc)
{
    ::SetTextColor(dc, EditTextColor());
    // Transparent so the text cells are not filled; the returned brush paints the background.
    SetBkMode(dc, TRANSPARENT);
    if (m_bkBrush) {
        // The brush's bitmap was copied from the edit's own rectangle, so its origin must sit at
        // the edit's client origin for the pixels to line up with the skin.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        return m_bkBrush.Get();
    }
    ::SetBkColor(dc, m_bkMean);
    return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
}

void CRichEditUI::OnBackgroundPainted(HDC backBuffer)
{
    if (m_edit == nullptr || !IsWindowVisible(m_edit))
        return;
    RECT rc;
    GetWindowRect(m_edit, &rc);
    // The back buffer is read at the edit's position in the paint window's client coordinates.
    MapWindowPoints(nullptr, m_manager->GetPaintWindow(), reinterpret_cast<POINT*>(&rc), 2);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0)
        return;
    void* bits = nullptr;
    CBitmapHandle dib = CreateDib32(backBuffer, w, h, &bits);
    CMemoryDc dc(CreateCompatibleDC(backBuffer));
    if (!dib || !dc) {
        XM_FAILURE(L"the edit's background cannot be copied.");
        return;
    }
    std::vector<uint32_t> copy;
    {
        CSelectObject select(dc.Get(), dib.Get());
        BitBlt(dc.Get(), 0, 0, w, h, backBuffer, rc.left, rc.top, SRCCOPY);
        // The blit must be finished before the DIB's bits are read directly.
        GdiFlush();
        const auto* pixels = static_cast<const uint32_t*>(bits);
        copy.assign(pixels, pixels + static_cast<size_t>(w) * h);
    }
    // Unchanged pixels skip the rebuild and, above all, the edit's invalidation, which would
    // otherwise cause another paint and another call.
    if (copy == m_bkPixels && m_bkBrush)
        return;
    uint64_t sum[3] = {};
    for (uint32_t p : copy) {
        sum[0] += (p >> 16) & 0xFF;
        sum[1] += (p >> 8) & 0xFF;
        sum[2] += p & 0xFF;
    }
    // Never zero: w and h are both positive here.
    const uint64_t n = copy.size();
    m_bkMean = RGB(sum[0] / n, sum[1] / n, sum[2] / n);
    m_bkPixels = std::move(copy);
    m_bkBrush.Reset(CreatePatternBrush(dib.Get()));   // the brush keeps its own copy
    // Erased and redrawn so the edit paints over the new background.
    InvalidateRect(m_edit, nullptr, TRUE);
}

void CRichEditUI::OnNativeCommand(WORD code)
{
    if (m_manager == nullptr)
        return;
    switch (code) {
    case EN_CHANGE:
        m_text = GetText();
        m_manager->SendNotify(this, kNotifyTextChanged);
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_VALUECHANGE, this);
        break;
    case EN_SETFOCUS:
        m_editFocused = true;
        // The edit took the focus itself, by a click; the manager's focus is moved to match, and
        // OnFocusChanged then sees the edit already focused and does not set it again.
        if (m_manager->GetFocus() != this)
            m_manager->SetFocus(this);
        Invalidate();
        break;
    case EN_KILLFOCUS:
        m_editFocused = false;
        Invalidate();
        break;
    default:
        break;
    }
}

void CRichEditUI::UpdateCaret()
{
    // The caret is drawn by inverting: a bitmap of text colour XOR background shows the text
    // colour over the background.
    RECT rc;
    GetClientRect(m_edit, &rc);
    POINT at;
    GetCaretPos(&at);
    // Two pixels wide once the scale exceeds 1, else one.
    const int w = Scale(1) > 1 ? 2 : 1;
    const int h = rc.bottom - rc.top;
    CWindowDc screen(m_edit);
    CBitmapHandle caret(CreateCompatibleBitmap(screen.Get(), w, h));
    CMemoryDc dc(CreateCompatibleDC(screen.Get()));
    // The caret is XORed onto the screen: a background pixel equal to the mean, XORed with text ^
    // mean, becomes the text colour.
    CBrushHandle brush(CreateSolidBrush(EditTextColor() ^ m_bkMean));
    if (!caret || !dc || !brush) {
        XM_FAILURE(L"the caret bitmap cannot be made.");
        return;
    }
    {
        CSelectObject select(dc.Get(), caret.Get());
        const RECT all = {0, 0, w, h};
        FillRect(dc.Get(), &all, brush.Get());
    }
    if (!CreateCaret(m_edit, caret.Get(), 0, 0)) {
        XM_FAILURE(L"CreateCaret failed.");
        return;
    }
    // The caret spans the whole client height, so only x is kept and y is 0.
    SetCaretPos(at.x, 0);
    ShowCaret(m_edit);
    // The caret just made replaced the one that used the previous bitmap.
    m_caretBitmap = std::move(caret);
}

LRESULT CALLBACK CRichEditUI::EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto* self = reinterpret_cast<CRichEditUI*>(data);
    switch (msg) {
    case WM_KEYDOWN:
        // A negative key state means Ctrl is down; EM_SETSEL with 0 and -1 selects the whole text.
        if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
            SendMessageW(hwnd, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == 1)   // Ctrl+A's character: the selection is already made
            return 0;
        break;
    case WM_SETFOCUS: {
        // The default handling makes the system caret first; UpdateCaret then reads its position
        // and replaces it.
        const LRESULT r = DefSubclassProc(hwnd, msg, wParam, lParam);
        self->UpdateCaret();
        return r;
    }
    case WM_NCDESTROY:
        // Removed at the last message the window gets, before its handle becomes invalid.
        RemoveWindowSubclass(hwnd, EditProc, kSubclassId);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

}  // namespace qelui
