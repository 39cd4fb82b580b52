// The welcome-number address of this build. Alone in its file so that an installer built with
// another address (qel_add_installer's WELCOME_QUERY_URL) links its own definition instead.
#include "WelcomeNumber.h"

#ifndef QEL_WELCOME_QUERY_URL
#error "QEL_WELCOME_QUERY_URL (the welcome-number address) is set by the build"
#endif

namespace qel {

const char kWelcomeQueryAddress[] = QEL_WELCOME_QUERY_URL;

}  // namespace qel
