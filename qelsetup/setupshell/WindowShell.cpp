/*
 * Prepares the toolkit in a fixed order: GDI+ first, then the module instance and the skin package
 * from resource ZIP 249. The DPI awareness is set only after both succeed, and EndWindowShell
 * tears the toolkit down.
 */
#include "WindowShell.h"

#include "DpiAwareness.h"
#include "GdiPlusSession.h"

#include "../utility/base/ResourceLoader.h"

#include "UILib.h"

#include <windows.h>

namespace qel {

namespace {

const WORD kSkinPackageId = 249;

}  // namespace

bool StartWindowShell()
{
    if (!StartGdiPlusOnce())
        return false;
    qelui::CUIApp::SetInstance(GetModuleHandleW(nullptr));
    CResourceBytes skin;
    if (!LoadOwnResource(L"ZIP", MAKEINTRESOURCEW(kSkinPackageId), skin) ||
        !qelui::CUIApp::SetResourceZip(skin.data, skin.size, L""))
        return false;
    MakeProcessDpiAware();
    return true;
}

void EndWindowShell()
{
    qelui::CUIApp::Term();
}

}  // namespace qel
