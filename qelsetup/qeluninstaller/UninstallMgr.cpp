#include "UninstallMgr.h"

namespace qel {

bool CUninstallMgr::Uninstall()
{
    const auto lock = LockEvents();
    if (!RunEvent("QELSE_OnUninstall"))
        return false;
    RunEvent("QELSE_FeedBack");
    // The script spells this event so.
    RunEvent("QELSE_AfterUnintall");
    return true;
}

}  // namespace qel
