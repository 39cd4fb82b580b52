/*
 * Implements the base control. Each setter stores its value, then either repaints the control's
 * own rectangle through Invalidate or, when the value can change a size or position, asks the
 * manager for a new layout through NeedParentUpdate. The manager pointer is the link to the
 * window: it supplies scaling, fonts, focus, timers, name lookup and accessibility events, and
 * each call through it is skipped while the control has none. SetAttribute turns layout attribute
 * strings into these setter calls. DoPaint draws its layers in a fixed order (background colour,
 * background image, status image, text, border), so later layers cover earlier ones.
 */
#include "UIControl.h"

#include "UIContainer.h"
#include "UIDpi.h"
#include "UIManager.h"
#include "UIRender.h"
#include "utility/base/DebugOutput.h"

#include <gdiplus.h>
#include <oleacc.h>

#include <algorithm>

namespace qelui {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI()
{
    // The manager is told before the object goes away, so it can drop whatever it holds for this
    // control.
    if (m_manager != nullptr)
        m_manager->ControlRemoved(this);
}

void CControlUI::SetName(const std::wstring& name)
{
    // The old name must be copied before m_name is overwritten, because NameChanged needs it to
    // move the manager's entry from the old name to the new one.
    const std::wstring old = m_name;
    m_name = name;
    if (m_manager != nullptr)
        m_manager->NameChanged(this, old);
}

void CControlUI::SetText(const std::wstring& text)
{
    // Setting the same text returns early, so it raises no repaint, no relayout and no
    // accessibility event.
    if (m_text == text)
        return;
    m_text = text;
    // Only an autocalcwidth control's size depends on its text, so only that case asks for a new
    // layout.
    if (m_autoCalcWidth)
        NeedParentUpdate();
    Invalidate();
    if (m_manager != nullptr)
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_NAMECHANGE, this);
}

void CControlUI::SetTextColor(DWORD argb)
{
    m_textColor = argb;
    Invalidate();
}

void CControlUI::SetFont(int fontId)
{
    m_font = fontId;
    if (m_autoCalcWidth)
        NeedParentUpdate();
    Invalidate();
}

void CControlUI::SetTextPadding(const RECT& rc)
{
    m_textPadding = rc;
    Invalidate();
}

void CControlUI::SetVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    // The focus check runs while the manager is still known. Hiding the focused control clears the
    // manager's focus, so keys stop going to a control nobody can see.
    if (!visible && m_manager != nullptr && IsFocused())
        m_manager->SetFocus(nullptr);
    NeedParentUpdate();
    if (m_manager != nullptr)
        m_manager->NotifyAccessibleEvent(visible ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, this);
}

bool CControlUI::IsShown() const
{
    // Walks from this control up through every parent. One hidden ancestor makes the whole subtree
    // not shown, even where each child's own flag is true.
    for (const CControlUI* c = this; c != nullptr; c = c->m_parent) {
        if (!c->m_visible)
            return false;
    }
    return true;
}

void CControlUI::SetEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    // A disabled control drops its hot and pushed states, so it stops drawing as hovered or
    // pressed and starts neutral when enabled again.
    if (!enabled) {
        m_hot = false;
        m_pushed = false;
    }
    Invalidate();
    if (m_manager != nullptr)
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_STATECHANGE, this);
}

bool CControlUI::IsFocused() const
{
    return m_manager != nullptr && m_manager->GetFocus() == this;
}

void CControlUI::SetFocus()
{
    if (m_manager != nullptr)
        m_manager->SetFocus(this);
}

void CControlUI::SetBkColor(DWORD argb)
{
    m_bkColor = argb;
    Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image)
{
    m_bkImage = image;
    Invalidate();
}

void CControlUI::SetBorderColor(DWORD argb)
{
    m_borderColor = argb;
    Invalidate();
}

void CControlUI::SetBorderSize(const RECT& sizes)
{
    m_borderSize = sizes;
    Invalidate();
}

void CControlUI::SetBorderRound(const SIZE& radius)
{
    m_borderRound = radius;
    Invalidate();
}

void CControlUI::SetFixedWidth(int width)
{
    // Negative widths clamp to 0, and 0 means the control stretches.
    m_fixedWidth = width < 0 ? 0 : width;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int height)
{
    m_fixedHeight = height < 0 ? 0 : height;
    NeedParentUpdate();
}

void CControlUI::SetPadding(const RECT& padding)
{
    m_padding = padding;
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool floating)
{
    m_float = floating;
    NeedParentUpdate();
}

void CControlUI::SetFloatPos(const RECT& pos)
{
    // The "pos" rectangle also sets the fixed size. For example, pos "10,20,110,50" gives a fixed
    // width of 100 and a fixed height of 30.
    m_floatPos = pos;
    m_fixedWidth = pos.right - pos.left;
    m_fixedHeight = pos.bottom - pos.top;
    NeedParentUpdate();
}

void CControlUI::SetHorzPaddingCenter(bool center)
{
    m_horzPaddingCenter = center;
    NeedParentUpdate();
}

void CControlUI::SetAutoCalcWidth(bool autoCalc)
{
    m_autoCalcWidth = autoCalc;
    NeedParentUpdate();
}

namespace {

UINT AlignFromText(const std::wstring& value, UINT style)
{
    // Each branch clears the other two horizontal flags and sets the chosen one. DT_LEFT and
    // DT_TOP are zero, so for "left" and "top" only the clearing has an effect. An unknown word
    // leaves the style as it was.
    if (value == L"left")
        return (style & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
    if (value == L"center")
        return (style & ~(DT_LEFT | DT_RIGHT)) | DT_CENTER;
    if (value == L"right")
        return (style & ~(DT_LEFT | DT_CENTER)) | DT_RIGHT;
    return style;
}

UINT VAlignFromText(const std::wstring& value, UINT style)
{
    if (value == L"top")
        return (style & ~(DT_VCENTER | DT_BOTTOM)) | DT_TOP;
    if (value == L"center" || value == L"vcenter")
        return (style & ~(DT_TOP | DT_BOTTOM)) | DT_VCENTER;
    if (value == L"bottom")
        return (style & ~(DT_TOP | DT_VCENTER)) | DT_BOTTOM;
    return style;
}

// "1" for all four sides, or "l,t,r,b".
bool ParseSides(const std::wstring& value, RECT& sides)
{
    // A full rectangle is tried first. Failing that, a single number with no comma sets all four
    // sides, so "2" gives {2,2,2,2}. A comma list that ParseRect rejects is refused rather than
    // read as one number.
    if (ParseRect(value, sides))
        return true;
    if (value.empty() || value.find(L',') != std::wstring::npos)
        return false;
    // Text that is not a number yields 0 on every side.
    const long n = wcstol(value.c_str(), nullptr, 10);
    sides = {n, n, n, n};
    return true;
}

}  // namespace

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    // Attributes with a parse step (padding, pos, colours, sizes) fall through to the logging
    // branch when the value does not parse, so a malformed value leaves the old setting in place.
    RECT rc = {};
    SIZE size = {};
    DWORD color = 0;
    if (name == L"name") {
        SetName(value);
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        SetToolTip(value);
    } else if (name == L"userdata") {
        SetUserData(value);
    } else if (name == L"Tag" || name == L"tag") {
        SetTag(static_cast<UINT_PTR>(wcstoul(value.c_str(), nullptr, 10)));
    } else if (name == L"TabSuppot" || name == L"tabstop") {
        SetTabStop(ParseBool(value));
    } else if (name == L"visible") {
        SetVisible(ParseBool(value));
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == L"width") {
        // Non-numeric text gives 0 here, which makes the control stretch.
        SetFixedWidth(_wtoi(value.c_str()));
    } else if (name == L"height") {
        SetFixedHeight(_wtoi(value.c_str()));
    } else if (name == L"padding" && ParseRect(value, rc)) {
        SetPadding(rc);
    } else if (name == L"float") {
        SetFloat(ParseBool(value));
    } else if (name == L"pos" && ParseRect(value, rc)) {
        SetFloatPos(rc);
    } else if (name == L"horzpaddingcenter") {
        SetHorzPaddingCenter(ParseBool(value));
    } else if (name == L"autocalcwidth") {
        SetAutoCalcWidth(ParseBool(value));
    } else if (name == L"bkcolor" && ParseColor(value, color)) {
        SetBkColor(color);
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"bordercolor" && ParseColor(value, color)) {
        SetBorderColor(color);
    } else if (name == L"bordersize" && ParseSides(value, rc)) {
        SetBorderSize(rc);
    } else if (name == L"borderround" && ParseSize(value, size)) {
        SetBorderRound(size);
    } else if (name == L"textcolor" && ParseColor(value, color)) {
        SetTextColor(color);
    } else if (name == L"font") {
        SetFont(_wtoi(value.c_str()));
    } else if (name == L"textpadding" && ParseRect(value, rc)) {
        SetTextPadding(rc);
    } else if (name == L"align") {
        // Alignment changes only where the text is drawn, not the control's size, so a repaint is
        // enough.
        m_textStyle = AlignFromText(value, m_textStyle);
        Invalidate();
    } else if (name == L"valign") {
        m_textStyle = VAlignFromText(value, m_textStyle);
        Invalidate();
    } else {
        XM_LOG(L"%ls: attribute %ls=\"%ls\" ignored", GetClass(), name.c_str(), value.c_str());
    }
}

bool CControlUI::SetTimer(UINT id, UINT elapseMs)
{
    // Without a manager no timer is created and false is returned.
    return m_manager != nullptr && m_manager->SetTimer(this, id, elapseMs);
}

void CControlUI::KillTimer(UINT id)
{
    if (m_manager != nullptr)
        m_manager->KillTimer(this, id);
}

void CControlUI::SetPos(const RECT& rc)
{
    // An unchanged rectangle returns early. Otherwise both the old and the new area are
    // invalidated, so the old spot does not keep stale pixels.
    if (EqualRect(&rc, &m_pos))
        return;
    Invalidate();
    m_pos = rc;
    Invalidate();
}

SIZE CControlUI::EstimateSize(SIZE available)
{
    (void)available;
    // Fixed sizes are stored at 100 % and converted here through the manager's Scale.
    SIZE size = {Scale(m_fixedWidth), Scale(m_fixedHeight)};
    // Autocalcwidth replaces only the width, and only when a manager can supply the font. The
    // height stays the scaled fixed height.
    if (m_autoCalcWidth && m_manager != nullptr) {
        const SIZE text = MeasureText(m_text, m_manager->GetFont(m_font));
        size.cx = text.cx + Scale(m_textPadding.left + m_textPadding.right);
    }
    return size;
}

CControlUI* CControlUI::GetParentControl() const
{
    return m_parent;
}

void CControlUI::SetManager(CUIManager* manager, CContainerUI* parent)
{
    // The parent is updated even when the manager stays the same, which covers moving a control
    // between containers of one window.
    m_parent = parent;
    if (m_manager == manager)
        return;
    if (m_manager != nullptr)
        m_manager->ControlRemoved(this);
    m_manager = manager;
    // A new manager learns an existing name as a change from the empty name.
    if (m_manager != nullptr && !m_name.empty())
        m_manager->NameChanged(this, L"");
}

CControlUI* CControlUI::FindControlAt(POINT pt)
{
    // The base control answers with itself. Containers override this to ask their children first.
    if (!m_visible || !PtInRect(&m_pos, pt))
        return nullptr;
    return this;
}

void CControlUI::DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint)
{
    RECT overlap;
    // Nothing is drawn when the control lies outside the paint rectangle.
    if (!IntersectRect(&overlap, &rcPaint, &m_pos))
        return;
    PaintBkColor(g);
    PaintBkImage(g);
    PaintStatusImage(g);
    PaintText(g);
    PaintBorder(g);
}

void CControlUI::PaintBkColor(Gdiplus::Graphics& g)
{
    const SIZE round = {Scale(m_borderRound.cx), Scale(m_borderRound.cy)};
    FillRoundRect(g, m_pos, round, m_bkColor);
}

void CControlUI::PaintBkImage(Gdiplus::Graphics& g)
{
    if (!m_bkImage.empty())
        DrawImage(g, m_bkImage);
}

void CControlUI::PaintStatusImage(Gdiplus::Graphics&) {}

void CControlUI::PaintText(Gdiplus::Graphics& g)
{
    if (m_text.empty() || m_manager == nullptr)
        return;
    CTextStyle style;
    style.font = m_manager->GetFont(m_font);
    // A text colour of 0 means the manager's default, so fully transparent black cannot be chosen
    // explicitly.
    style.color = m_textColor != 0 ? m_textColor : m_manager->GetDefaultTextColor();
    style.format = m_textStyle;
    style.outline = m_manager->IsOutlineText();
    DrawTextGdiPlus(g, m_text, TextRect(), style);
}

void CControlUI::PaintBorder(Gdiplus::Graphics& g)
{
    // A border colour of 0 means no border is drawn.
    if (m_borderColor == 0)
        return;
    const RECT sizes = {Scale(m_borderSize.left), Scale(m_borderSize.top), Scale(m_borderSize.right),
                        Scale(m_borderSize.bottom)};
    DrawBorder(g, m_pos, sizes, {Scale(m_borderRound.cx), Scale(m_borderRound.cy)}, m_borderColor);
}

namespace {

// The focus ring at 100 %: this far outside the control's edge, this wide.
constexpr float kFocusRingGap = 2.0f;
constexpr float kFocusRingWidth = 2.0f;

}  // namespace

void CControlUI::PaintFocusRing(Gdiplus::Graphics& g, DWORD argb) const
{
    const float scale = static_cast<float>(m_manager != nullptr ? m_manager->GetDpi() : kBaseDpi) / kBaseDpi;
    // The corner radius is half the smaller "borderround" value, scaled. For example, borderround
    // 8,12 at a scale of 1.5 gives min(8,12) × 1.5 / 2 = 6.
    const float radius = static_cast<float>(std::min(m_borderRound.cx, m_borderRound.cy)) * scale / 2;
    // The ring runs from the gap to gap plus width outside the edge. At twice the base DPI that is
    // 4 to 8 pixels out.
    DrawRing(g, m_pos, radius, kFocusRingGap * scale, (kFocusRingGap + kFocusRingWidth) * scale, argb);
}

RECT CControlUI::GetFocusRingRect() const
{
    const float scale = static_cast<float>(m_manager != nullptr ? m_manager->GetDpi() : kBaseDpi) / kBaseDpi;
    // These bounds reach the ring's outer edge, so repainting this rectangle covers the whole
    // ring.
    return RingBounds(m_pos, (kFocusRingGap + kFocusRingWidth) * scale);
}

bool CControlUI::DrawImage(Gdiplus::Graphics& g, const std::wstring& image)
{
    return m_manager != nullptr && DrawImageString(g, image, m_pos, m_manager->GetDpi());
}

RECT CControlUI::TextRect() const
{
    return {m_pos.left + Scale(m_textPadding.left), m_pos.top + Scale(m_textPadding.top),
            m_pos.right - Scale(m_textPadding.right), m_pos.bottom - Scale(m_textPadding.bottom)};
}

int CControlUI::Scale(int value) const
{
    return m_manager != nullptr ? m_manager->Scale(value) : value;
}

void CControlUI::OnMouseEnter()
{
    m_hot = true;
    Invalidate();
}

void CControlUI::OnMouseLeave()
{
    m_hot = false;
    Invalidate();
}

void CControlUI::OnButtonDown(POINT)
{
    m_pushed = true;
    Invalidate();
}

void CControlUI::OnButtonUp(POINT, bool)
{
    m_pushed = false;
    Invalidate();
}

bool CControlUI::OnKeyDown(UINT)
{
    return false;
}

void CControlUI::OnFocusChanged(bool)
{
    Invalidate();
}

bool CControlUI::DoDefaultAction()
{
    return false;
}

LONG CControlUI::GetAccessibleRole() const
{
    // A control without text gets role 0 and so stays out of the accessibility tree. Subclasses
    // with a role of their own override this.
    return m_text.empty() ? 0 : ROLE_SYSTEM_STATICTEXT;
}

std::wstring CControlUI::GetAccessibleName() const
{
    // A control without words of its own (a picture) is named by its tooltip, which mouse users
    // see too; never by the layout's identifiers, which mean nothing to a person.
    return m_text.empty() ? m_toolTip : m_text;
}

LONG CControlUI::GetAccessibleState() const
{
    LONG state = 0;
    if (!IsShown())
        state |= STATE_SYSTEM_INVISIBLE;
    if (!IsEnabled())
        state |= STATE_SYSTEM_UNAVAILABLE;
    if (CanTakeFocus())
        state |= STATE_SYSTEM_FOCUSABLE;
    if (IsFocused())
        state |= STATE_SYSTEM_FOCUSED;
    // Read-only is derived from the role, so a subclass that reports static text or a graphic gets
    // it without overriding this method.
    if (GetAccessibleRole() == ROLE_SYSTEM_STATICTEXT || GetAccessibleRole() == ROLE_SYSTEM_GRAPHIC)
        state |= STATE_SYSTEM_READONLY;
    return state;
}

bool CControlUI::GetAccessibleValue(std::wstring& value) const
{
    (void)value;
    return false;
}

std::wstring CControlUI::GetAccessibleDefaultAction() const
{
    // "Press" is offered only when a subclass says it has a default action.
    return HasDefaultAction() ? L"Press" : L"";
}

void CControlUI::Invalidate()
{
    // A hidden control asks for no repaint.
    if (m_manager != nullptr && m_visible)
        m_manager->Invalidate(m_pos);
}

void CControlUI::NeedParentUpdate()
{
    // Despite the name, the request goes to the manager, which lays out again, not to the parent
    // container.
    if (m_manager != nullptr)
        m_manager->NeedUpdate();
}

}  // namespace qelui
