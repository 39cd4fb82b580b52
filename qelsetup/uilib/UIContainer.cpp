/*
 * Keeps child controls in order and lays them out inside the container's rectangle minus a
 * DPI-scaled inset. The plain container places every child independently across the whole content
 * area. The vertical and horizontal layouts first measure all children with PlanLine, which gives
 * fixed sizes to measured children and splits the leftover length among the stretching ones, and
 * then place them one after another through ForEachLinedChild. Floating children are placed at
 * their own offsets. The tab layout shows only its selected child and gives every child the full
 * content area.
 */
#include "UIContainer.h"

#include "UIManager.h"
#include "UIRender.h"

#include <gdiplus.h>

#include <algorithm>
#include <cwchar>

namespace qelui {

bool CContainerUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

// Out-of-range indices are clamped: with 3 items, -5 inserts first and 99 appends. The child gets
// this container's manager and this container as its parent only after insertion.
bool CContainerUI::AddAt(CControlUI* control, int index)
{
    if (control == nullptr)
        return false;
    index = std::clamp(index, 0, GetCount());
    m_items.emplace(m_items.begin() + index, control);
    control->SetManager(m_manager, this);
    NeedParentUpdate();
    return true;
}

void CContainerUI::RemoveAll()
{
    // Invalidates while the children still hold their positions, so the area they covered is
    // repainted.
    Invalidate();
    m_items.clear();
    NeedParentUpdate();
}

CControlUI* CContainerUI::GetItemAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

// Only direct children are searched; -1 means the control is not one of them.
int CContainerUI::GetItemIndex(const CControlUI* control) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == control)
            return static_cast<int>(i);
    }
    return -1;
}

// Depth-first: each child is appended before its own descendants, hidden ones included.
void CContainerUI::CollectControls(std::vector<CControlUI*>& out) const
{
    for (const auto& item : m_items) {
        out.push_back(item.get());
        item->CollectControls(out);
    }
}

// The container itself is never part of the result, because only descendants are collected.
std::vector<CControlUI*> CContainerUI::FindControlsOfClass(const wchar_t* className) const
{
    std::vector<CControlUI*> all;
    CollectControls(all);
    std::vector<CControlUI*> found;
    for (CControlUI* c : all) {
        if (wcscmp(c->GetClass(), className) == 0)
            found.push_back(c);
    }
    return found;
}

void CContainerUI::SetInset(const RECT& inset)
{
    m_inset = inset;
    NeedParentUpdate();
}

void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    RECT rc = {};
    if (name == L"inset" && ParseRect(value, rc))
        SetInset(rc);
    else if (name == L"DPIInset")
        ;   // insets are scaled with the window; the layouts' insets are empty anyway
    else
        CControlUI::SetAttribute(name, value);
}

void CContainerUI::SetManager(CUIManager* manager, CContainerUI* parent)
{
    CControlUI::SetManager(manager, parent);
    // Passes the manager down so that a subtree attached later receives it at every level.
    for (auto& item : m_items)
        item->SetManager(manager, this);
}

RECT CContainerUI::ContentRect() const
{
    return {m_pos.left + Scale(m_inset.left), m_pos.top + Scale(m_inset.top),
            m_pos.right - Scale(m_inset.right), m_pos.bottom - Scale(m_inset.bottom)};
}

// Float offsets are measured from the content's top-left corner, right and bottom included, and
// each is scaled on its own.
void CContainerUI::SetFloatChildPos(CControlUI* child, const RECT& content)
{
    const RECT& pos = child->GetFloatPos();
    child->SetPos({content.left + Scale(pos.left), content.top + Scale(pos.top),
                   content.left + Scale(pos.right), content.top + Scale(pos.bottom)});
}

// Each visible non-floating child fills the content area minus its padding, narrowed to its
// estimated size where that is positive. Centering ignores padding: with 200 available and a width
// of 50, left is content.left + 75.
void CContainerUI::SetPos(const RECT& rc)
{
    CControlUI::SetPos(rc);
    const RECT content = ContentRect();
    for (auto& item : m_items) {
        CControlUI* child = item.get();
        if (!child->IsVisible())
            continue;
        if (child->IsFloat()) {
            SetFloatChildPos(child, content);
            continue;
        }
        const RECT& pad = child->GetPadding();
        const SIZE available = {content.right - content.left, content.bottom - content.top};
        SIZE size = child->EstimateSize(available);
        RECT place = {content.left + Scale(pad.left), content.top + Scale(pad.top),
                      content.right - Scale(pad.right), content.bottom - Scale(pad.bottom)};
        if (size.cx > 0)
            place.right = place.left + size.cx;
        if (size.cy > 0)
            place.bottom = place.top + size.cy;
        if (child->IsHorzPaddingCenter() && size.cx > 0) {
            place.left = content.left + (available.cx - size.cx) / 2;
            place.right = place.left + size.cx;
        }
        child->SetPos(place);
    }
}

CControlUI* CContainerUI::FindControlAt(POINT pt)
{
    // Hidden or missed containers hide their whole subtree from the hit test; otherwise the
    // deepest hit child wins, or the container itself.
    if (!m_visible || !PtInRect(&m_pos, pt))
        return nullptr;
    // Later children are painted over earlier ones, so they are asked first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (CControlUI* found = (*it)->FindControlAt(pt))
            return found;
    }
    return this;
}

void CContainerUI::DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint)
{
    RECT overlap;
    // No overlap with the dirty rectangle skips the container's own paint and all its children.
    if (!IntersectRect(&overlap, &rcPaint, &m_pos))
        return;
    CControlUI::DoPaint(g, rcPaint);
    for (auto& item : m_items) {
        if (item->IsVisible())
            item->DoPaint(g, rcPaint);
    }
}

// Sizes are index-aligned with m_items, so hidden and floating children keep {0,0} there. The
// space left is the available length minus the fixed sizes and paddings, and it can be negative.
CContainerUI::CLinePlan CContainerUI::PlanLine(bool alongWidth, SIZE available)
{
    CLinePlan plan;
    plan.alongWidth = alongWidth;
    plan.sizes.resize(m_items.size());
    int used = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* child = m_items[i].get();
        if (!child->IsVisible() || child->IsFloat())
            continue;
        plan.sizes[i] = child->EstimateSize(available);
        const RECT& pad = child->GetPadding();
        used += alongWidth ? Scale(pad.left) + Scale(pad.right) + plan.sizes[i].cx
                           : Scale(pad.top) + Scale(pad.bottom) + plan.sizes[i].cy;
        if (plan.Stretches(child, i))
            ++plan.stretching;
    }
    plan.space = (alongWidth ? available.cx : available.cy) - used;
    return plan;
}

bool CContainerUI::CLinePlan::Stretches(const CControlUI* child, size_t index) const
{
    // A width measured from content may be 0 and still be fixed.
    const int measured = alongWidth ? sizes[index].cx : sizes[index].cy;
    // A width of 0 from an auto-width child is a real measurement, so it does not stretch.
    return measured == 0 && !(alongWidth && child->IsAutoCalcWidth());
}

// Must be called once per child in order, because it counts the stretchers it has served. With 100
// left over among 3 stretchers, the lengths are 33, 33 and 34. No space or no stretchers gives
// them 0.
int CContainerUI::CLinePlan::Length(const CControlUI* child, size_t index)
{
    if (!Stretches(child, index))
        return alongWidth ? sizes[index].cx : sizes[index].cy;
    // The stretching children share the space left; the last takes the rounding remainder.
    if (stretching <= 0 || space <= 0)
        return 0;
    const int share = space / stretching;
    return ++stretched == stretching ? space - share * (stretching - 1) : share;
}

void CContainerUI::ForEachLinedChild(const RECT& content, const std::function<void(CControlUI*, size_t)>& place)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* child = m_items[i].get();
        if (!child->IsVisible())
            continue;
        // Floats bypass the line and are not counted in the plan.
        if (child->IsFloat())
            SetFloatChildPos(child, content);
        else
            place(child, i);
    }
}

void CVerticalLayoutUI::SetPos(const RECT& rc)
{
    CControlUI::SetPos(rc);
    const RECT content = ContentRect();
    const SIZE available = {content.right - content.left, content.bottom - content.top};
    CLinePlan plan = PlanLine(false, available);
    int y = content.top;
    // The cursor advances by top padding, the height and bottom padding. A child without a
    // measured width fills the content width between its side paddings.
    ForEachLinedChild(content, [&](CControlUI* child, size_t i) {
        const RECT& pad = child->GetPadding();
        const int h = plan.Length(child, i);
        const int wanted = plan.sizes[i].cx;
        y += Scale(pad.top);
        int left = content.left + Scale(pad.left);
        const int w = wanted > 0 ? wanted : content.right - Scale(pad.right) - left;
        if (child->IsHorzPaddingCenter() && wanted > 0)
            left = content.left + (available.cx - w) / 2;
        child->SetPos({left, y, left + w, y + h});
        y += h + Scale(pad.bottom);
    });
}

void CHorizontalLayoutUI::SetPos(const RECT& rc)
{
    CControlUI::SetPos(rc);
    const RECT content = ContentRect();
    const SIZE available = {content.right - content.left, content.bottom - content.top};
    CLinePlan plan = PlanLine(true, available);
    int x = content.left;
    // Children without a measured height fill the content height between their top and bottom
    // padding.
    ForEachLinedChild(content, [&](CControlUI* child, size_t i) {
        const RECT& pad = child->GetPadding();
        const int w = plan.Length(child, i);
        x += Scale(pad.left);
        int left = x;
        if (child->IsHorzPaddingCenter() && plan.sizes[i].cx > 0)
            left = content.left + (available.cx - w) / 2;
        const int top = content.top + Scale(pad.top);
        const int h = plan.sizes[i].cy > 0 ? plan.sizes[i].cy : content.bottom - Scale(pad.bottom) - top;
        child->SetPos({left, top, left + w, top + h});
        // The cursor restarts after the placed child, so a centered child moves all the children
        // after it.
        x = left + w + Scale(pad.right);
    });
}

SIZE CHorizontalLayoutUI::EstimateSize(SIZE available)
{
    SIZE size = CControlUI::EstimateSize(available);
    if (!m_autoCalcWidth)
        return size;
    // Width from content: the children's widths and paddings.
    size.cx = Scale(m_inset.left + m_inset.right);
    for (auto& item : m_items) {
        if (!item->IsVisible() || item->IsFloat())
            continue;
        size.cx += item->EstimateSize(available).cx + Scale(item->GetPadding().left) +
                   Scale(item->GetPadding().right);
    }
    return size;
}

bool CTabLayoutUI::SelectItem(int index, bool notify)
{
    // Out-of-range indices change nothing and return false. Selecting the current index still
    // relayouts and notifies.
    if (index < 0 || index >= GetCount())
        return false;
    const int old = m_curSel;
    m_curSel = index;
    ShowOnlySelected();
    NeedParentUpdate();
    if (m_manager != nullptr) {
        // Focus left on a control that the switch has just hidden is cleared.
        if (CControlUI* focus = m_manager->GetFocus(); focus != nullptr && !focus->IsShown())
            m_manager->SetFocus(nullptr);
        m_manager->NotifyAccessibleEvent(EVENT_OBJECT_REORDER, this);
        if (notify)
            m_manager->SendNotify(this, kNotifyTabSelect, static_cast<WPARAM>(index), old);
    }
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool notify)
{
    return SelectItem(GetItemIndex(control), notify);
}

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value)
{
    if (name == L"selectedid")
        m_curSel = _wtoi(value.c_str());
    else
        CContainerUI::SetAttribute(name, value);
}

void CTabLayoutUI::ShowOnlySelected()
{
    for (int i = 0; i < GetCount(); ++i)
        m_items[static_cast<size_t>(i)]->SetVisible(i == m_curSel);
}

void CTabLayoutUI::SetManager(CUIManager* manager, CContainerUI* parent)
{
    CContainerUI::SetManager(manager, parent);
    // AddAt calls this after the builder has added the tab's own children, so the selection takes
    // effect once the children exist.
    ShowOnlySelected();
}

void CTabLayoutUI::SetPos(const RECT& rc)
{
    CControlUI::SetPos(rc);
    const RECT content = ContentRect();
    // Every child, hidden or floating, gets the full content area minus its padding.
    for (auto& item : m_items) {
        const RECT& pad = item->GetPadding();
        item->SetPos({content.left + Scale(pad.left), content.top + Scale(pad.top),
                      content.right - Scale(pad.right), content.bottom - Scale(pad.bottom)});
    }
}

}  // namespace qelui
