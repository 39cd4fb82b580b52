/*
 * Implements the check box. The selection is repainted and announced to accessibility tools only
 * when it changes, while the "selectchanged" notification follows the notify argument. A click,
 * Space or an accessibility default action all go through DoDefaultAction, which toggles and then
 * sends "click". Painting picks the selected images by state and uses the button's images when
 * unselected.
 */
#include "UIOption.h"

#include "UIManager.h"
#include "UIRender.h"

#include <gdiplus.h>
#include <oleacc.h>

namespace qelui {

void COptionUI::Selected(bool selected, bool notify)
{
    const bool changed = m_selected != selected;
    m_selected = selected;
    if (changed)
        Invalidate();
    // Without a manager the state still changes, but nothing is announced.
    if (m_manager == nullptr)
        return;
    if (changed)
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_STATECHANGE, this);
    if (notify)
        m_manager->SendNotify(this, kNotifySelectChanged, selected ? 1 : 0);
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    if (name == L"selected")
        Selected(ParseBool(value), false);
    else if (name == L"selectedimage")
        m_selectedImage = value;
    else if (name == L"selectedhotimage")
        m_selectedHotImage = value;
    else if (name == L"selectedpushedimage")
        m_selectedPushedImage = value;
    else if (name == L"group")
        ;   // the skins' options are independent check boxes
    else
        CButtonUI::SetAttribute(name, value);
}

bool COptionUI::DoDefaultAction()
{
    // A hidden, disabled or unmanaged option ignores the action and returns false.
    if (!IsEnabled() || !IsShown() || m_manager == nullptr)
        return false;
    Selected(!m_selected, true);
    m_manager->SendNotify(this, kNotifyClick);
    return true;
}

bool COptionUI::OnKeyDown(UINT vk)
{
    if (vk != VK_SPACE)
        return false;
    // Space is taken as handled even when the action is refused.
    DoDefaultAction();
    return true;
}

LONG COptionUI::GetAccessibleRole() const
{
    return ROLE_SYSTEM_CHECKBUTTON;
}

LONG COptionUI::GetAccessibleState() const
{
    return CButtonUI::GetAccessibleState() | (m_selected ? STATE_SYSTEM_CHECKED : 0);
}

std::wstring COptionUI::GetAccessibleDefaultAction() const
{
    return m_selected ? L"Uncheck" : L"Check";
}

void COptionUI::PaintStatusImage(Gdiplus::Graphics& g)
{
    if (!m_selected) {
        CButtonUI::PaintStatusImage(g);
        return;
    }
    // Pushed wins over hot, and an image that fails to draw falls through to the next, ending at
    // the plain selected image.
    if (m_pushed && !m_selectedPushedImage.empty() && DrawImage(g, m_selectedPushedImage))
        return;
    if (m_hot && !m_selectedHotImage.empty() && DrawImage(g, m_selectedHotImage))
        return;
    if (!m_selectedImage.empty())
        DrawImage(g, m_selectedImage);
}

}  // namespace qelui
