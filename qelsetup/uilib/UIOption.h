#pragma once

#include "UIButton.h"

namespace qelui {

// A check box: a button that keeps a selection. Its images come from a strip of six cells
// (normal, hot, pushed, selected, selected-hot, selected-pushed), each drawn at its "dest".
// A click or Space toggles it and sends "selectchanged".
class COptionUI : public CButtonUI
{
public:
    const wchar_t* GetClass() const override { return kClassOption; }

    bool IsSelected() const { return m_selected; }
    // With notify a "selectchanged" notification follows (wParam 1 when now selected), also
    // when the selection does not change.
    void Selected(bool selected, bool notify = true);

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool DoDefaultAction() override;
    bool OnKeyDown(UINT vk) override;
    LONG GetAccessibleRole() const override;
    LONG GetAccessibleState() const override;
    std::wstring GetAccessibleDefaultAction() const override;

protected:
    void PaintStatusImage(Gdiplus::Graphics& g) override;

    std::wstring m_selectedImage;
    std::wstring m_selectedHotImage;
    std::wstring m_selectedPushedImage;
    bool m_selected = false;
};

}  // namespace qelui
