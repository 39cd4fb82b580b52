#include "InteractiveRun.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/ResourceLoader.h"

#include <windows.h>

namespace qel {

namespace {

const WORD kSkinPackageId = 249;

}  // namespace

void RunInteractive()
{
    // The skin package stays mapped for the life of the process.
    CResourceBytes skin;
    if (!LoadOwnResource(L"ZIP", MAKEINTRESOURCEW(kSkinPackageId), skin))
        return;
    XM_LOG(L"installer window is not part of this build; interactive run ends\r\n");
}

}  // namespace qel
