#pragma once

#include "UIControl.h"

#include <functional>
#include <memory>
#include <vector>

namespace qelui {

// A control that holds others and owns them. The plain container stacks its children on top
// of each other over its whole area (less its inset).
class CContainerUI : public CControlUI
{
public:
    const wchar_t* GetClass() const override { return kClassContainer; }

    // Takes ownership; false (and the control is deleted) for nullptr.
    bool Add(CControlUI* control);
    bool AddAt(CControlUI* control, int index);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(const CControlUI* control) const;

    // Every control of one class below this container, at any depth, in layout order.
    std::vector<CControlUI*> FindControlsOfClass(const wchar_t* className) const;
    // Every control below this container, depth first in layout order.
    void CollectControls(std::vector<CControlUI*>& out) const override;

    void SetInset(const RECT& inset);
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetManager(CUIManager* manager, CContainerUI* parent) override;
    void SetPos(const RECT& rc) override;
    CControlUI* FindControlAt(POINT pt) override;
    void DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint) override;

protected:
    // One measuring pass over a row (along the width) or a column (along the height): each
    // child's wanted size, and the space its stretching children share.
    struct CLinePlan {
        std::vector<SIZE> sizes;
        int space = 0;
        int stretching = 0;
        int stretched = 0;
        bool alongWidth = false;

        bool Stretches(const CControlUI* child, size_t index) const;
        // The child's length along the line; call once per child, in order.
        int Length(const CControlUI* child, size_t index);
    };
    CLinePlan PlanLine(bool alongWidth, SIZE available);
    // Places the floating children by their "pos" and hands the others, in order, to place.
    void ForEachLinedChild(const RECT& content, const std::function<void(CControlUI*, size_t)>& place);

    RECT ContentRect() const;   // the position less the scaled inset
    // Places a floating child by its "pos" inside the content rectangle.
    void SetFloatChildPos(CControlUI* child, const RECT& content);

    std::vector<std::unique_ptr<CControlUI>> m_items;
    RECT m_inset = {};
};

// Children one below the other; fixed heights first, the rest share what is left.
class CVerticalLayoutUI : public CContainerUI
{
public:
    const wchar_t* GetClass() const override { return kClassVerticalLayout; }
    void SetPos(const RECT& rc) override;
};

// Children side by side; fixed widths first, the rest (springs) share what is left.
class CHorizontalLayoutUI : public CContainerUI
{
public:
    const wchar_t* GetClass() const override { return kClassHorizontalLayout; }
    void SetPos(const RECT& rc) override;
    SIZE EstimateSize(SIZE available) override;
};

// Shows one child at a time over its whole area.
class CTabLayoutUI : public CContainerUI
{
public:
    const wchar_t* GetClass() const override { return kClassTabLayout; }
    int GetCurSel() const { return m_curSel; }
    // Shows the child at index; with notify a "tabselect" notification follows (wParam the new
    // index, lParam the old one). False for an index out of range.
    bool SelectItem(int index, bool notify = true);
    bool SelectItem(CControlUI* control, bool notify = true);
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetPos(const RECT& rc) override;
    void SetManager(CUIManager* manager, CContainerUI* parent) override;

private:
    void ShowOnlySelected();
    int m_curSel = 0;
};

}  // namespace qelui
