#pragma once

#include "UILabel.h"

namespace qelui {

// A horizontal bar: the background image over the whole control and the foreground image cut
// to the share of the value between minimum and maximum (0 to 100 unless set).
class CProgressUI : public CLabelUI
{
public:
    const wchar_t* GetClass() const override { return kClassProgress; }

    int GetValue() const { return m_value; }
    int GetMinValue() const { return m_min; }
    int GetMaxValue() const { return m_max; }
    // A value outside minimum..maximum is ignored (false, nothing changes).
    bool SetValue(int value);
    void SetMinValue(int value);
    void SetMaxValue(int value);
    void SetForeImage(const std::wstring& image);

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    LONG GetAccessibleRole() const override;
    LONG GetAccessibleState() const override;
    bool GetAccessibleValue(std::wstring& value) const override;

protected:
    void PaintStatusImage(Gdiplus::Graphics& g) override;

    std::wstring m_foreImage;
    int m_value = 0;
    int m_min = 0;
    int m_max = 100;
};

}  // namespace qelui
