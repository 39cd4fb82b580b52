#pragma once

#include "UIControl.h"

namespace qelui {

// Text in the control's font and colour, aligned by "align" and "valign", with the border,
// corner radius and background of the base; or a picture (its background) named by its tooltip.
// Also made at run time (the welcome-number boxes).
class CLabelUI : public CControlUI
{
public:
    const wchar_t* GetClass() const override { return kClassLabel; }
    LONG GetAccessibleRole() const override;
};

}  // namespace qelui
