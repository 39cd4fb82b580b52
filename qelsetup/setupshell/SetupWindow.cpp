#include "SetupWindow.h"

#include "../utility/base/DebugOutput.h"

namespace qel {

using namespace qelui;

namespace {

// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU
const DWORD kWindowStyle = 0x96C80000;
const DWORD kWindowExStyle = WS_EX_WINDOWEDGE;
const UINT kIconId = 128;
const wchar_t kDpiFailedText[] = L"GetDpiForMonitor failed";
const wchar_t kDpiFailedTitle[] = L"Notification";

}  // namespace

CSetupWindow::CSetupWindow()
{
    SetMinimizeButton(L"minbtn");
    SetEscapeButton(L"BtnClose");
}

bool CSetupWindow::Run()
{
    if (Create(nullptr, L"", kWindowStyle, kWindowExStyle) == nullptr)
        return false;
    CUIApp::MessageLoop();
    return true;
}

void CSetupWindow::InitWindow()
{
    SetIcon(kIconId);
    SetWindowTextW(m_hwnd, GetTitle().c_str());
    ApplyMonitorDpi();
    InitView();
    CenterWindow();
}

// The layout takes the scale of the window's monitor; when the system cannot tell it, the user
// is told and the window keeps the screen's DPI.
void CSetupWindow::ApplyMonitorDpi()
{
    int dpi = 0;
    if (!QueryWindowDpi(m_hwnd, dpi))
        MessageBoxW(m_hwnd, kDpiFailedText, kDpiFailedTitle, MB_OK);
    XM_LOG_LINE(L"window dpi %d", dpi);
    CUIApp::SetAllDpi(DpiStep(dpi));
}

LRESULT CSetupWindow::OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    PostQuitMessage(0);
    return WindowImplBase::OnDestroy(msg, wParam, lParam, handled);
}

}  // namespace qel
