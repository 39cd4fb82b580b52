/*
 * Defines the statistics settings declared in StatSettings.h from build macros, stopping the build
 * with #error when any of them is missing.
 */
#include "StatSettings.h"

#include "../base/DebugOutput.h"

#ifndef QEL_STAT_DISPATCH_HOST
#error "QEL_STAT_DISPATCH_HOST (the statistics dispatch host) is set by the build"
#endif
#if !defined(QEL_STAT_APP_ID) || !defined(QEL_STAT_DATA_FOLDER)
#error "QEL_STAT_APP_ID and QEL_STAT_DATA_FOLDER (the product's statistics settings) are set by the build"
#endif

namespace qel {

// extern gives these const definitions external linkage; a namespace-scope const is otherwise
// internal, and the header's declarations would not link to it.
extern const wchar_t kStatDispatchHost[] = QEL_WIDEN(QEL_STAT_DISPATCH_HOST);
extern const int kStatAppId = QEL_STAT_APP_ID;
extern const wchar_t kStatDataFolder[] = QEL_WIDEN(QEL_STAT_DATA_FOLDER);

}  // namespace qel
