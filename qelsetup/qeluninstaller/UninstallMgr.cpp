/*
 * Runs the removal as three script events under one held lock, so no other thread's event slips
 * between them; only OnUninstall's result decides the return value.
 */
#include "UninstallMgr.h"

#include "utility/base/DebugOutput.h"

namespace qel {

bool CUninstallMgr::Uninstall()
{
    const auto lock = LockEvents();
    if (!RunEvent("QELSE_OnUninstall")) {
        XM_LOG(L"uninstall refused: nothing was removed");
        return false;
    }
    RunEvent("QELSE_FeedBack");
    // The script spells this event so.
    RunEvent("QELSE_AfterUnintall");
    XM_LOG(L"uninstall finished");
    return true;
}

}  // namespace qel
