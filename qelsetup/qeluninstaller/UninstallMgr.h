#pragma once

#include "utility/base/SingleT.h"

#include <mutex>

namespace qel {

// The one way the uninstaller runs the uninstall script's events. A recursive mutex around every
// call keeps two events from ever running at once, whichever threads ask.
class CUninstallMgr : public CSingleT<CUninstallMgr>
{
public:
    virtual ~CUninstallMgr() = default;

    // False when the script refused: the install folder is not one it may remove, and nothing
    // has been changed.
    bool BeforeInit();
    // The removal once the user confirmed it: OnUninstall, then FeedBack and AfterUninstall,
    // which run only when OnUninstall did not refuse. False on that refusal.
    bool Uninstall();

private:
    friend class CSingleT<CUninstallMgr>;
    CUninstallMgr() = default;

    bool RunEvent(const char* name);
    bool OnUninstall();
    void FeedBack();
    void AfterUninstall();

    std::recursive_mutex m_mutex;
};

}  // namespace qel
