/*
 * Keeps a progress value inside a minimum..maximum range, repaints and raises an accessibility
 * value-change event when the value moves, and paints the foreground image clipped to the filled
 * share of the control's width. The range setters pull the other bound and the value along, so min
 * ≤ value ≤ max holds after each call.
 */
#include "UIProgress.h"

#include "UIManager.h"
#include "UIRender.h"

#include <gdiplus.h>
#include <oleacc.h>

namespace qelui {

bool CProgressUI::SetValue(int value)
{
    if (value < m_min || value > m_max)
        return false;
    // An unchanged value reports success without repainting or raising an accessibility event.
    if (value == m_value)
        return true;
    m_value = value;
    Invalidate();
    if (m_manager != nullptr)
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_VALUECHANGE, this);
    return true;
}

void CProgressUI::SetMinValue(int value)
{
    // Raising the minimum drags the maximum and the value up: with 0..100 at 50, SetMinValue(150)
    // leaves 150..150 at 150.
    m_min = value;
    if (m_max < m_min)
        m_max = m_min;
    if (m_value < m_min)
        m_value = m_min;
    Invalidate();
}

void CProgressUI::SetMaxValue(int value)
{
    m_max = value;
    if (m_min > m_max)
        m_min = m_max;
    if (m_value > m_max)
        m_value = m_max;
    Invalidate();
}

void CProgressUI::SetForeImage(const std::wstring& image)
{
    m_foreImage = image;
    Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    // Attributes apply in the order given, so value="150" before max="200" is rejected against the
    // default maximum of 100; _wtoi turns a non-number into 0.
    if (name == L"foreimage")
        SetForeImage(value);
    else if (name == L"min")
        SetMinValue(_wtoi(value.c_str()));
    else if (name == L"max")
        SetMaxValue(_wtoi(value.c_str()));
    else if (name == L"value")
        SetValue(_wtoi(value.c_str()));
    else
        CLabelUI::SetAttribute(name, value);
}

LONG CProgressUI::GetAccessibleRole() const
{
    return ROLE_SYSTEM_PROGRESSBAR;
}

LONG CProgressUI::GetAccessibleState() const
{
    return CLabelUI::GetAccessibleState() | STATE_SYSTEM_READONLY;
}

// The share of the way from minimum to maximum, in percent ("42%").
bool CProgressUI::GetAccessibleValue(std::wstring& value) const
{
    const int span = m_max - m_min;
    // MulDiv rounds: 85 between 0 and 200 gives 42.5, reported as "43%"; an empty range reports
    // "0%".
    value = std::to_wstring(span > 0 ? MulDiv(m_value - m_min, 100, span) : 0) + L"%";
    return true;
}

void CProgressUI::PaintStatusImage(Gdiplus::Graphics& g)
{
    if (m_foreImage.empty() || m_max <= m_min || m_value <= m_min)
        return;
    const int width = m_pos.right - m_pos.left;
    // With a 200-pixel bar, range 0..100 and value 30, the first 60 pixels are shown.
    const int filled = MulDiv(width, m_value - m_min, m_max - m_min);
    // The foreground is drawn over the whole bar and cut to the filled part.
    const Gdiplus::Rect clip(static_cast<INT>(m_pos.left), static_cast<INT>(m_pos.top), filled,
                             static_cast<INT>(m_pos.bottom - m_pos.top));
    // The caller's clip is saved and restored so later painting is not cut to the bar.
    Gdiplus::Region saved;
    g.GetClip(&saved);
    g.SetClip(clip, Gdiplus::CombineModeIntersect);
    DrawImage(g, m_foreImage);
    g.SetClip(&saved);
}

}  // namespace qelui
