/*
 * Gives buttons their behaviour on top of labels. SetAttribute takes the state images and the hot
 * text colour and font, and hands anything else to the label. A mouse release over a pushed
 * button, or Enter or Space, leads to DoDefaultAction, which sends a click notification through
 * the manager. Painting chooses a single state image by priority, then draws the text with the hot
 * font and colour when hovered or pushed, and with half its alpha when disabled.
 */
#include "UIButton.h"

#include "UIManager.h"
#include "UIRender.h"

#include <gdiplus.h>
#include <oleacc.h>

namespace qelui {

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    DWORD color = 0;
    if (name == L"normalimage")
        SetNormalImage(value);
    else if (name == L"hotimage")
        SetHotImage(value);
    else if (name == L"pushedimage")
        SetPushedImage(value);
    else if (name == L"disabledimage")
        SetDisabledImage(value);
    else if (name == L"focusedimage")
        SetFocusedImage(value);
    else if (name == L"hottextcolor" && ParseColor(value, color))
        m_hotTextColor = color;
    else if (name == L"hotfont")
        m_hotFont = _wtoi(value.c_str());
    else
        CLabelUI::SetAttribute(name, value);
}

void CButtonUI::OnButtonUp(POINT pt, bool inside)
{
    // Read before the label's handler runs, since that handler may change the pushed state.
    const bool wasPushed = m_pushed;
    CLabelUI::OnButtonUp(pt, inside);
    if (wasPushed && inside && IsEnabled())
        DoDefaultAction();
}

bool CButtonUI::OnKeyDown(UINT vk)
{
    // Only Enter and Space are handled. Both count as handled even when a disabled or hidden
    // button sends nothing.
    if (vk != VK_RETURN && vk != VK_SPACE)
        return false;
    DoDefaultAction();
    return true;
}

bool CButtonUI::DoDefaultAction()
{
    // Disabled, hidden or unmanaged buttons send no notification and return false.
    if (!IsEnabled() || !IsShown() || m_manager == nullptr)
        return false;
    m_manager->SendNotify(this, kNotifyClick);
    return true;
}

LONG CButtonUI::GetAccessibleRole() const
{
    return ROLE_SYSTEM_PUSHBUTTON;
}

// Priority is disabled, pushed, hot, focused, then normal. A state falls through when its image
// name is empty or DrawImage returns false, so a missing image shows the next state's image
// instead. The focused image can show even on a disabled button that has no disabled image.
void CButtonUI::PaintStatusImage(Gdiplus::Graphics& g)
{
    if (!IsEnabled() && !m_disabledImage.empty() && DrawImage(g, m_disabledImage))
        return;
    if (IsEnabled() && m_pushed && !m_pushedImage.empty() && DrawImage(g, m_pushedImage))
        return;
    if (IsEnabled() && m_hot && !m_hotImage.empty() && DrawImage(g, m_hotImage))
        return;
    if (IsFocused() && !m_focusedImage.empty() && DrawImage(g, m_focusedImage))
        return;
    if (!m_normalImage.empty())
        DrawImage(g, m_normalImage);
}

void CButtonUI::PaintText(Gdiplus::Graphics& g)
{
    if (m_text.empty() || m_manager == nullptr)
        return;
    // A pushed button counts as hot even after the pointer has left it.
    const bool hot = IsEnabled() && (m_hot || m_pushed);
    CTextStyle style;
    style.font = m_manager->GetFont(hot && m_hotFont >= 0 ? m_hotFont : m_font);
    // A colour value of 0 means unset, so the choice falls from the hot colour to the button's own
    // colour and then to the manager's default.
    style.color = hot && m_hotTextColor != 0 ? m_hotTextColor
                  : m_textColor != 0         ? m_textColor
                                             : m_manager->GetDefaultTextColor();
    if (!IsEnabled())
        style.color = (style.color & 0x00FFFFFF) | (((style.color >> 24) / 2) << 24);
    style.format = m_textStyle;
    style.outline = m_manager->IsOutlineText();
    DrawTextGdiPlus(g, m_text, TextRect(), style);
}

}  // namespace qelui
