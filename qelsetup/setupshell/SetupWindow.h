#pragma once

#include "UILib.h"

#include <windows.h>

#include <string>

namespace qel {

// What the installer's and the uninstaller's windows have in common: the layout
// "Layout/Layout.xml" of the skin package, whose caption buttons are "minbtn" and "BtnClose" (Esc
// presses it), icon 128, the scale of the monitor that holds the window, the window centred on it,
// and the end of the message loop once the window is destroyed.
class CSetupWindow : public qelui::WindowImplBase
{
public:
    // Creates the window (the setup programs' style; the title comes with InitWindow) and runs the
    // message loop until it is gone. False when it could not be created.
    bool Run();

protected:
    CSetupWindow();

    virtual std::wstring GetTitle() = 0;
    // The program's own set-up of its controls: after the title and the scale, before the window
    // is centred.
    virtual void InitView() {}

    LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    std::wstring GetSkinFile() final { return L"Layout/Layout.xml"; }
    void InitWindow() final;
    void ApplyMonitorDpi();
};

}  // namespace qel
