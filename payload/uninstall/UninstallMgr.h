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

    void BeforeInit();
    void OnUninstall();
    void FeedBack();
    void AfterUninstall();

private:
    friend class CSingleT<CUninstallMgr>;
    CUninstallMgr() = default;

    void RunEvent(const char* name);

    std::recursive_mutex m_mutex;
};

}  // namespace qel
