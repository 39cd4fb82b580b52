#include "UILabel.h"

#include <oleacc.h>

namespace qelui {

LONG CLabelUI::GetAccessibleRole() const
{
    // A label without words is a picture: named by its tooltip a graphic, else decoration that
    // stays out of the tree.
    if (!m_text.empty())
        return ROLE_SYSTEM_STATICTEXT;
    return m_toolTip.empty() ? 0 : ROLE_SYSTEM_GRAPHIC;
}

}  // namespace qelui
