#include "UILabel.h"

#include <oleacc.h>

namespace qelui {

LONG CLabelUI::GetAccessibleRole() const
{
    return ROLE_SYSTEM_STATICTEXT;
}

}  // namespace qelui
