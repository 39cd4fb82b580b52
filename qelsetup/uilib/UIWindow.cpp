/*
 * Binds a Win32 window to a C++ object and builds the skinned window base on it. WndProc stores
 * the object passed to CreateWindowExW in GWLP_USERDATA at WM_NCCREATE and forwards each later
 * message to the virtual HandleMessage; at WM_NCDESTROY it cuts the link and calls OnFinalMessage.
 * WindowImplBase::HandleMessage gives HandleCustomMessage the first chance, then handles creation,
 * the frameless non-client area, dragging by the caption, DPI changes and accessibility, and
 * passes the rest to its manager before the default procedure. Notifications go through Notify:
 * the minimise button, then the handler map, then timers.
 */
#include "UIWindow.h"

#include "UIApp.h"
#include "UIBuilder.h"
#include "UIControl.h"
#include "UIDpi.h"
#include "UIManager.h"
#include "utility/base/DebugOutput.h"

#include <dwmapi.h>
#include <windowsx.h>

namespace qelui {

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

CWindowWnd::~CWindowWnd()
{
    if (m_hwnd != nullptr) {
        // Cleared first so messages sent during DestroyWindow go to DefWindowProcW rather than to
        // an object whose derived parts are already destroyed.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

bool CWindowWnd::RegisterWindowClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // A class already registered by an earlier window of the same name is reused.
    if (GetClassInfoExW(CUIApp::GetInstance(), GetWindowClassName(), &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = WndProc;
    wc.hInstance = CUIApp::GetInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    // A class registered between the lookup and this call also counts as success.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        XM_FAILURE(L"RegisterClassExW failed.");
        return false;
    }
    return true;
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* title, DWORD style, DWORD exStyle, int x, int y,
                        int cx, int cy, HMENU menu)
{
    if (!RegisterWindowClass())
        return nullptr;
    // The object rides as the creation parameter, which WndProc stores at WM_NCCREATE.
    HWND hwnd = CreateWindowExW(exStyle, GetWindowClassName(), title, style, x, y, cx, cy, parent, menu,
                                CUIApp::GetInstance(), this);
    if (hwnd == nullptr)
        XM_FAILURE(L"CreateWindowExW failed.");
    return hwnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus)
{
    ::ShowWindow(m_hwnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::Close(UINT result)
{
    if (m_hwnd != nullptr)
        ::PostMessageW(m_hwnd, WM_CLOSE, result, 0);
}

void CWindowWnd::CenterWindow()
{
    if (m_hwnd == nullptr)
        return;
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    // A window on no monitor is centred on the primary one.
    if (!GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) {
        XM_FAILURE(L"GetMonitorInfoW failed.");
        return;
    }
    RECT rc;
    GetWindowRect(m_hwnd, &rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    const RECT& work = mi.rcWork;
    // Example: a work area from 0 to 1920 and an 800-pixel window give x = (1920 - 800) / 2 = 560.
    const int x = work.left + ((work.right - work.left) - w) / 2;
    const int y = work.top + ((work.bottom - work.top) - h) / 2;
    SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT resourceId)
{
    const HINSTANCE instance = CUIApp::GetInstance();
    auto load = [instance, resourceId](int metricX, int metricY) {
        // Each icon is loaded at the size the system metrics ask for, so the big and small icons
        // come from the same resource at two sizes.
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
    };
    CIconHandle big(load(SM_CXICON, SM_CYICON));
    CIconHandle small(load(SM_CXSMICON, SM_CYSMICON));
    if (!big || !small)
        XM_FAILURE(L"LoadImageW(icon) failed.");
    // The window shows the new icons before the old ones are released.
    if (big) {
        ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.Get()));
        m_bigIcon = std::move(big);
    }
    if (small) {
        ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.Get()));
        m_smallIcon = std::move(small);
    }
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hwnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hwnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(m_hwnd, msg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWindowWnd* self = nullptr;
    if (msg == WM_NCCREATE) {
        self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // m_hwnd is set here, before WM_NCCREATE and WM_CREATE reach HandleMessage, so those
        // handlers can use it.
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (self == nullptr)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        // The handler still sees the object; after it the link is cut so no later message reaches
        // it.
        const LRESULT result = self->HandleMessage(msg, wParam, lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
        self->OnFinalMessage(hwnd);
        return result;
    }
    return self->HandleMessage(msg, wParam, lParam);
}

void CNotifyPump::AddNotifyHandler(const wchar_t* type, const wchar_t* controlName, Handler handler)
{
    m_entries.push_back({type != nullptr ? type : L"", controlName != nullptr ? controlName : L"", std::move(handler)});
}

bool CNotifyPump::DispatchNotify(TNotifyUI& msg)
{
    for (const Entry& e : m_entries) {
        // The type must match exactly; a named entry also needs a sender of that name, so a null
        // sender matches only unnamed entries.
        if (e.type != msg.sType)
            continue;
        if (!e.name.empty() && (msg.pSender == nullptr || msg.pSender->GetName() != e.name))
            continue;
        // A copy: the handler may add entries.
        Handler handler = e.handler;
        handler(msg);
        // Only the first matching entry runs.
        return true;
    }
    return false;
}

// The manager exists for the object's whole life, so m_pm is never null.
WindowImplBase::WindowImplBase() : m_pm(std::make_unique<CUIManager>()) {}

WindowImplBase::~WindowImplBase()
{
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
}

CControlUI* WindowImplBase::GetRoot() const
{
    return m_pm->GetRoot();
}

CControlUI* WindowImplBase::FindControl(const std::wstring& name) const
{
    return m_pm->FindControl(name);
}

void WindowImplBase::SetMinimizeButton(const wchar_t* name)
{
    m_minimizeButton = name != nullptr ? name : L"";
}

void WindowImplBase::SetEscapeButton(const wchar_t* name)
{
    m_pm->SetEscapeButton(name != nullptr ? name : L"");
}

void WindowImplBase::Notify(TNotifyUI& msg)
{
    // The minimise click is handled before the map, so map entries for that click never run.
    if (msg.sType == kNotifyClick && msg.pSender != nullptr && !m_minimizeButton.empty() &&
        msg.pSender->GetName() == m_minimizeButton) {
        ::ShowWindow(m_hwnd, SW_MINIMIZE);
        return;
    }
    if (DispatchNotify(msg))
        return;
    // Timers reach OnTimer only when no map entry took them.
    if (msg.sType == kNotifyTimer)
        OnTimer(msg);
}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& handled)
{
    handled = false;
    return 0;
}

CControlUI* WindowImplBase::CreateControl(const wchar_t*)
{
    return nullptr;
}

const wchar_t* WindowImplBase::QueryControlText(const wchar_t*, const wchar_t*)
{
    return nullptr;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& handled)
{
    handled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled)
{
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnCreate()
{
    // The caption and frame are drawn by the skin: the window keeps only the system menu
    // (for the taskbar) and the minimise box.
    const LONG_PTR style = GetWindowLongPtrW(m_hwnd, GWL_STYLE);
    SetWindowLongPtrW(m_hwnd, GWL_STYLE, (style & ~(WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX)) | WS_MINIMIZEBOX);
    // The manager is bound to the window before the builder creates controls that use it.
    m_pm->Init(m_hwnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetSkinFile(), m_pm.get(), this, this);
    if (root == nullptr) {
        XM_LOG(L"the window %ls cannot be built from its layout", GetWindowClassName());
        // Returning -1 from WM_CREATE makes CreateWindowExW destroy the window and return nullptr.
        return -1;
    }
    m_pm->AttachDialog(root);
    m_pm->AddNotifier(this);
    m_pm->AddMessageFilter(this);
    BOOL composition = FALSE;
    // The drop shadow is a class style, so it applies to every window of this class, and only when
    // the skin asks for it and composition is on.
    if (m_pm->IsShowShadow() && SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition)
        SetClassLongPtrW(m_hwnd, GCL_STYLE, GetClassLongPtrW(m_hwnd, GCL_STYLE) | CS_DROPSHADOW);
    const SIZE size = m_pm->GetInitSize();
    if (size.cx > 0 && size.cy > 0) {
        RECT rc;
        GetWindowRect(m_hwnd, &rc);
        // The layout's size is scaled to the DPI; SWP_FRAMECHANGED makes the style change above
        // take effect through a new WM_NCCALCSIZE.
        SetWindowPos(m_hwnd, nullptr, rc.left == CW_USEDEFAULT ? 0 : rc.left, rc.top == CW_USEDEFAULT ? 0 : rc.top,
                     m_pm->Scale(size.cx), m_pm->Scale(size.cy), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    // InitWindow runs once the layout is attached and sized, before the window-init notification.
    InitWindow();
    m_pm->SendNotify(root, kNotifyWindowInit);
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(LPARAM lParam)
{
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(m_hwnd, &pt);
    RECT client;
    GetClientRect(m_hwnd, &client);
    // caption "l,t,r,b": l and r are insets from the sides, b the height from the top.
    const RECT caption = m_pm->GetCaptionRect();
    // Example: a caption of 0,0,0,32 at scale 2 makes the top 64 client pixels the drag area, edge
    // to edge.
    const RECT area = {client.left + m_pm->Scale(caption.left), client.top + m_pm->Scale(caption.top),
                       client.right - m_pm->Scale(caption.right), client.top + m_pm->Scale(caption.bottom)};
    if (!PtInRect(&area, pt))
        return HTCLIENT;
    // Hit-tested in client coordinates, the same ones the layout uses.
    CControlUI* hit = m_pm->FindControl(pt);
    // Controls that take input stay clickable inside the caption.
    if (hit != nullptr && hit->CanTakeFocus())
        return HTCLIENT;
    return HTCAPTION;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    LRESULT result = HandleCustomMessage(msg, wParam, lParam, handled);
    if (handled)
        return result;
    switch (msg) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        result = OnDestroy(msg, wParam, lParam, handled);
        if (handled)
            return result;
        break;
    case WM_NCDESTROY:
        // The manager leaves the application's list before the object can go.
        CUIApp::RemoveManager(m_pm.get());
        break;
    case WM_NCCALCSIZE:
        if (wParam != FALSE)
            return 0;   // the client area is the whole window
        break;
    case WM_NCPAINT:
        // The system frame is never painted; the skin draws it all.
        return 0;
    case WM_NCACTIVATE:
        // TRUE without the default handling keeps the system from drawing an active or inactive
        // caption over the skin; only a minimised window gets the default.
        return IsIconic(m_hwnd) ? DefWindowProcW(m_hwnd, msg, wParam, lParam) : TRUE;
    case WM_NCHITTEST:
        return OnNcHitTest(lParam);
    case WM_GETMINMAXINFO: {
        // The layout's size is also the smallest; the window does not resize.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const SIZE min = m_pm->GetMinInfo();
        if (min.cx > 0 && min.cy > 0) {
            info->ptMinTrackSize.x = m_pm->Scale(min.cx);
            info->ptMinTrackSize.y = m_pm->Scale(min.cy);
        }
        return 0;
    }
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command, so they are masked off; maximising and
        // sizing are refused.
        if ((wParam & 0xFFF0) == SC_MAXIMIZE || (wParam & 0xFFF0) == SC_SIZE)
            return 0;
        break;
    case WM_DPICHANGED: {
        // The high word is the new DPI; the window keeps the suggested top-left corner but takes
        // the layout's size at that DPI.
        m_pm->SetDpi(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        const SIZE size = m_pm->GetInitSize();
        if (suggested != nullptr && size.cx > 0 && size.cy > 0)
            SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, m_pm->Scale(size.cx),
                         m_pm->Scale(size.cy), SWP_NOZORDER | SWP_NOACTIVATE);
        m_pm->Invalidate();
        return 0;
    }
    case WM_GETOBJECT: {
        result = OnGetObject(wParam, lParam, handled);
        if (handled)
            return result;
        break;
    }
    default:
        break;
    }
    // The manager sees messages only once it has a paint window, that is after Init in OnCreate;
    // it sets result when it handles one.
    if (m_pm->GetPaintWindow() != nullptr && m_pm->MessageHandler(msg, wParam, lParam, result))
        return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

}  // namespace qelui
