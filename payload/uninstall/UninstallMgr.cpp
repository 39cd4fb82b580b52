/*
 * Each public event passes its fixed script event name to RunEvent, which calls it on the script
 * engine singleton while holding m_mutex.
 */
#include "UninstallMgr.h"

#include "utility/qelscriptengine/QELScriptEngine.h"

namespace qel {

void CUninstallMgr::RunEvent(const char* name)
{
    // Being recursive, the mutex lets an event that re-enters the manager on the same thread lock
    // it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QELScriptEngine::Instance().CallEvent(name);
}

void CUninstallMgr::BeforeInit() { RunEvent("QELSE_BeforeInit"); }
void CUninstallMgr::OnUninstall() { RunEvent("QELSE_OnUninstall"); }
void CUninstallMgr::FeedBack() { RunEvent("QELSE_FeedBack"); }
// The script spells this event so.
void CUninstallMgr::AfterUninstall() { RunEvent("QELSE_AfterUnintall"); }

}  // namespace qel
