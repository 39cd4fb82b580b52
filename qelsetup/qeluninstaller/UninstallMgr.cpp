#include "UninstallMgr.h"

#include "utility/qelscriptengine/QELScriptEngine.h"

namespace qel {

bool CUninstallMgr::RunEvent(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return QELScriptEngine::Instance().CallEvent(name);
}

bool CUninstallMgr::BeforeInit() { return RunEvent("QELSE_BeforeInit"); }
bool CUninstallMgr::OnUninstall() { return RunEvent("QELSE_OnUninstall"); }
void CUninstallMgr::FeedBack() { RunEvent("QELSE_FeedBack"); }
// The script spells this event so.
void CUninstallMgr::AfterUninstall() { RunEvent("QELSE_AfterUnintall"); }

bool CUninstallMgr::Uninstall()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!OnUninstall())
        return false;
    FeedBack();
    AfterUninstall();
    return true;
}

}  // namespace qel
