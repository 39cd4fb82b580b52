#pragma once

#include <mutex>

namespace qel {

// The one way a setup program runs its script's events (the installer's CInstallMgr and the
// uninstaller's CUninstallMgr). A recursive mutex around every call keeps two events from ever
// running at once, whichever threads ask.
class CScriptEventMgr
{
public:
    virtual ~CScriptEventMgr() = default;
    CScriptEventMgr(const CScriptEventMgr&) = delete;
    CScriptEventMgr& operator=(const CScriptEventMgr&) = delete;

    // The script state for a short native access between events: owned only when no event is
    // running on another thread (the caller skips its access otherwise, never waits).
    std::unique_lock<std::recursive_mutex> TryLockScriptState();

protected:
    CScriptEventMgr() = default;

    // Runs the script's function of that name, when it defines one. False when it refused
    // (returned false); a missing event is no refusal.
    bool RunEvent(const char* name);
    // Holds every other thread's events off for a sequence of events.
    std::unique_lock<std::recursive_mutex> LockEvents();

private:
    std::recursive_mutex m_mutex;
};

}  // namespace qel
