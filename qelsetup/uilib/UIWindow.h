#pragma once

#include "UIDefs.h"
#include "UIHandles.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelui {

class CUIManager;

// A Win32 window owned by an object: registers its class under the name the object gives and
// routes every message to HandleMessage.
class CWindowWnd
{
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hwnd; }
    operator HWND() const { return m_hwnd; }

    // Creates the window (CW_USEDEFAULT allowed for the position and size); nullptr with
    // failure lines when the class cannot be registered or the window cannot be made.
    HWND Create(HWND parent, const wchar_t* title, DWORD style, DWORD exStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
                int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU menu = nullptr);
    void ShowWindow(bool show = true, bool takeFocus = true);
    void Close(UINT result = IDOK);
    // Centres the window on the work area of the monitor that holds it.
    void CenterWindow();
    // The small and the large icon from an icon resource of the module instance.
    void SetIcon(UINT resourceId);

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual const wchar_t* GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hwnd);

    HWND m_hwnd = nullptr;

private:
    bool RegisterWindowClass();
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    CIconHandle m_bigIcon;
    CIconHandle m_smallIcon;
};

// The notification map: handlers by notification type and control name; an empty name
// matches every control. The first matching entry, in the order added, handles it.
class CNotifyPump
{
public:
    using Handler = std::function<void(TNotifyUI&)>;

    void AddNotifyHandler(const wchar_t* type, const wchar_t* controlName, Handler handler);
    // True when a handler took the notification.
    bool DispatchNotify(TNotifyUI& msg);

private:
    struct Entry {
        std::wstring type;
        std::wstring name;
        Handler handler;
    };
    std::vector<Entry> m_entries;
};

// The base of a skinned window: builds its controls from the skin file of the package,
// paints them, routes notifications through the notification map and offers the hooks the
// windows of the product override. The top of the layout (its "caption") drags the window;
// the window cannot be resized. The window names the button that minimises it and the one Esc
// presses (without one, Esc closes the window).
class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText
{
public:
    WindowImplBase();
    // Destroys a window still open while the controls and the manager are whole.
    ~WindowImplBase() override;

    // The controls built from the layout: the top one, and one by its name.
    CControlUI* GetRoot() const;
    CControlUI* FindControl(const std::wstring& name) const;

    // The button whose click minimises the window, and the one Esc presses while it is shown.
    void SetMinimizeButton(const wchar_t* name);
    void SetEscapeButton(const wchar_t* name);

    // The window's manager, whose header is internal: for the toolkit's own tests and tools.
    CUIManager& GetManager() { return *m_pm; }

    // INotifyUI: the built-in handling (minimising, timers to OnTimer), then the map.
    void Notify(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    CControlUI* CreateControl(const wchar_t* className) override;
    const wchar_t* QueryControlText(const wchar_t* id, const wchar_t* type) override;

protected:
    // The product's windows override these.
    const wchar_t* GetWindowClassName() const override = 0;
    virtual std::wstring GetSkinFile() = 0;
    virtual void InitWindow() {}
    virtual void OnTimer(TNotifyUI& msg) { (void)msg; }
    virtual LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);
    // Every message passes here first (after the toolkit's own filters have seen it); set
    // handled to stop it.
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled);

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    UINT GetClassStyle() const override { return CS_DBLCLKS; }

private:
    LRESULT OnCreate();
    LRESULT OnNcHitTest(LPARAM lParam);
    LRESULT OnGetObject(WPARAM wParam, LPARAM lParam, bool& handled);

    std::unique_ptr<CUIManager> m_pm;
    std::wstring m_minimizeButton;
};

}  // namespace qelui
