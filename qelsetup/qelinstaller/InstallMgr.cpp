/*
 * Sends each of the install script's five events through RunEvent, which holds the recursive mutex
 * while the engine runs the event, so two threads never run the script at once.
 */
#include "InstallMgr.h"

#include "../utility/qelscriptengine/QELScriptEngine.h"

namespace qel {

void CInstallMgr::RunEvent(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QELScriptEngine::Instance().CallEvent(name);
}

void CInstallMgr::BeforeInit() { RunEvent("QELSE_BeforeInit"); }
void CInstallMgr::BeforeInstall() { RunEvent("QELSE_BeforeInstall"); }
void CInstallMgr::OnInstall() { RunEvent("QELSE_OnInstall"); }
void CInstallMgr::BeforeComplete() { RunEvent("QELSE_BeforeComplete"); }
void CInstallMgr::AfterComplete() { RunEvent("QELSE_AfterComplete"); }

std::unique_lock<std::recursive_mutex> CInstallMgr::TryLockScriptState()
{
    // Does not wait: when another thread holds the mutex the returned lock does not own it, which
    // the caller checks with owns_lock().
    return std::unique_lock<std::recursive_mutex>(m_mutex, std::try_to_lock);
}

}  // namespace qel
