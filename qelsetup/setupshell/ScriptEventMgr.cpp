/*
 * Every event call and every explicit lock go through one recursive mutex. A thread that holds
 * LockEvents can still run events itself, while TryLockScriptState never blocks.
 */
#include "ScriptEventMgr.h"

#include "../utility/qelscriptengine/QELScriptEngine.h"

namespace qel {

bool CScriptEventMgr::RunEvent(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return QELScriptEngine::Instance().CallEvent(name);
}

std::unique_lock<std::recursive_mutex> CScriptEventMgr::LockEvents()
{
    return std::unique_lock<std::recursive_mutex>(m_mutex);
}

std::unique_lock<std::recursive_mutex> CScriptEventMgr::TryLockScriptState()
{
    return std::unique_lock<std::recursive_mutex>(m_mutex, std::try_to_lock);
}

}  // namespace qel
