#pragma once

#include "setupshell/ScriptEventMgr.h"
#include "utility/base/SingleT.h"

namespace qel {

// The uninstaller's face of the script-event manager: the uninstall script's events.
class CUninstallMgr : public CScriptEventMgr, public CSingleT<CUninstallMgr>
{
public:
    // False when the script refused: the install folder is not one it may remove, and nothing
    // has been changed.
    bool BeforeInit() { return RunEvent("QELSE_BeforeInit"); }
    // The removal once the user confirmed it, whether silently or from the window: OnUninstall,
    // then FeedBack and AfterUninstall, which run only when OnUninstall did not refuse. False on
    // that refusal. Its outcome is one debug line.
    bool Uninstall();

private:
    friend class CSingleT<CUninstallMgr>;
    CUninstallMgr() = default;
};

}  // namespace qel
