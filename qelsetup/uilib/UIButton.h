#pragma once

#include "UILabel.h"

namespace qelui {

// A label that clicks: images for the normal, hot, pushed, focused and disabled states, a hot
// text colour and font, a "click" notification on release over it, Enter or Space when focused.
class CButtonUI : public CLabelUI
{
public:
    const wchar_t* GetClass() const override { return kClassButton; }

    void SetNormalImage(const std::wstring& image) { m_normalImage = image; Invalidate(); }
    void SetHotImage(const std::wstring& image) { m_hotImage = image; Invalidate(); }
    void SetPushedImage(const std::wstring& image) { m_pushedImage = image; Invalidate(); }
    void SetDisabledImage(const std::wstring& image) { m_disabledImage = image; Invalidate(); }
    void SetFocusedImage(const std::wstring& image) { m_focusedImage = image; Invalidate(); }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void OnButtonUp(POINT pt, bool inside) override;
    bool OnKeyDown(UINT vk) override;
    bool DoDefaultAction() override;
    bool HasDefaultAction() const override { return true; }
    bool CanTakeFocus() const override { return true; }
    LONG GetAccessibleRole() const override;

protected:
    void PaintStatusImage(Gdiplus::Graphics& g) override;
    void PaintText(Gdiplus::Graphics& g) override;

    std::wstring m_normalImage;
    std::wstring m_hotImage;
    std::wstring m_pushedImage;
    std::wstring m_disabledImage;
    std::wstring m_focusedImage;
    DWORD m_hotTextColor = 0;
    int m_hotFont = -1;
};

}  // namespace qelui
