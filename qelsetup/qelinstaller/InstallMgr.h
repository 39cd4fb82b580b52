#pragma once

#include "../setupshell/ScriptEventMgr.h"
#include "../utility/base/SingleT.h"

namespace qel {

// The installer's face of the script-event manager: the install script's five events.
class CInstallMgr : public CScriptEventMgr, public CSingleT<CInstallMgr>
{
public:
    void BeforeInit() { RunEvent("QELSE_BeforeInit"); }
    void BeforeInstall() { RunEvent("QELSE_BeforeInstall"); }
    void OnInstall() { RunEvent("QELSE_OnInstall"); }
    void BeforeComplete() { RunEvent("QELSE_BeforeComplete"); }
    void AfterComplete() { RunEvent("QELSE_AfterComplete"); }

private:
    friend class CSingleT<CInstallMgr>;
    CInstallMgr() = default;
};

}  // namespace qel
