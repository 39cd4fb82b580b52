#include "UILabel.h"

#include <oleacc.h>

namespace qelui {

LONG CLabelUI::GetAccessibleRole() const
{
    // A label without words (a picture on the view) is decoration: not in the tree.
    return m_text.empty() ? 0 : ROLE_SYSTEM_STATICTEXT;
}

}  // namespace qelui
