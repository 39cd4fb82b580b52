#pragma once

#include "UIDefs.h"
#include "UIHandles.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Gdiplus { class Graphics; }

namespace qelui {

class CControlUI;
class INativeChildUI;

// One font of the font table, at 100 %.
struct CFontSpec {
    std::wstring face;
    int size = 12;
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

// The window-level part of the toolkit: the control tree of one window, its fonts, the
// window's attributes from the layout, layout at the current DPI, double-buffered painting,
// mouse and keyboard, focus and Tab order, control timers and notifications.
class CUIManager
{
public:
    CUIManager();
    ~CUIManager();
    CUIManager(const CUIManager&) = delete;
    CUIManager& operator=(const CUIManager&) = delete;

    void Init(HWND hwnd);
    HWND GetPaintWindow() const { return m_hwnd; }
    // Takes ownership of the root of the control tree and lays it out.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_root.get(); }

    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindControl(POINT pt) const;
    void NameChanged(CControlUI* control, const std::wstring& oldName);
    void ControlRemoved(CControlUI* control);

    void AddNotifier(INotifyUI* notifier);
    void AddMessageFilter(IMessageFilterUI* filter);
    void SendNotify(CControlUI* sender, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0);

    bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
    void KillTimer(CControlUI* control, UINT id);
    void KillTimers(CControlUI* control);

    // Fonts: the layout's table by id; -1 and unknown ids give the default font. Returned
    // handles are scaled to the DPI and owned by the manager.
    void AddFont(int id, const CFontSpec& spec, bool isDefault);
    HFONT GetFont(int id);
    int GetDefaultFontId() const { return m_defaultFont; }

    // Window attributes of the layout (at 100 %).
    SIZE GetInitSize() const { return m_initSize; }
    void SetInitSize(SIZE size) { m_initSize = size; }
    void SetMinInfo(SIZE size) { m_minInfo = size; }
    SIZE GetMinInfo() const { return m_minInfo; }
    // "l,t,r,b": l and r are insets from the sides, t and b the band's top and bottom.
    void SetCaptionRect(const RECT& rc) { m_caption = rc; }
    const RECT& GetCaptionRect() const { return m_caption; }
    void SetRoundCorner(SIZE round) { m_roundCorner = round; }
    SIZE GetRoundCorner() const { return m_roundCorner; }
    void SetOutlineText(bool outline) { m_outlineText = outline; }
    bool IsOutlineText() const { return m_outlineText; }
    void SetShowShadow(bool show) { m_showShadow = show; }
    bool IsShowShadow() const { return m_showShadow; }
    void SetTextRenderingHint(int hint) { m_textRenderingHint = hint; }
    int GetTextRenderingHint() const { return m_textRenderingHint; }
    void SetDefaultTextColor(DWORD argb) { m_defaultTextColor = argb; }
    DWORD GetDefaultTextColor() const { return m_defaultTextColor; }
    void SetToolTipColors(DWORD bk, DWORD text) { m_toolTipBk = bk; m_toolTipText = text; }

    // DPI: the window is sized and laid out again, fonts and images follow.
    int GetDpi() const { return m_dpi; }
    void SetDpi(int dpi);
    int Scale(int value) const;

    // Layout and painting.
    void NeedUpdate();
    void Invalidate(const RECT& rc);
    void Invalidate();
    void LayoutNow();
    bool PaintTo(HDC dc, const RECT& rcPaint);   // draws the tree into a DC (for tests too)

    // Focus and keys.
    CControlUI* GetFocus() const { return m_focus; }
    void SetFocus(CControlUI* control, bool byKeyboard = false);
    // The focus cue shows once the keyboard has been used: a ring around the focused control in
    // the layout's "focusringcolor" (else the default text colour).
    bool ShowFocusCue() const { return m_focusCue; }
    void SetFocusRingColor(DWORD argb) { m_focusRingColor = argb; }
    DWORD GetFocusRingColor() const { return m_focusRingColor != 0 ? m_focusRingColor : m_defaultTextColor; }
    // The shown, enabled controls with TabSuppot, in layout order.
    std::vector<CControlUI*> GetTabOrder() const;
    bool MoveFocus(bool forward);
    // The control Esc presses (its default action) while it is shown; none (or no control of
    // that name) and Esc closes the window.
    void SetEscapeButton(const std::wstring& name) { m_escapeButton = name; }
    // Tab, Shift+Tab, Enter, Space and Esc for this window (also when a child edit has the
    // focus); true when used.
    bool PreTranslateMessage(const MSG& msg);

    // Window messages; true when handled (result set).
    bool MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Accessibility: raised for focus moves, state and value changes (child id from the
    // control's place in the tree).
    void NotifyAccessibleEvent(DWORD event, CControlUI* control);
    LONG GetAccessibleChildId(CControlUI* control) const;
    CControlUI* GetAccessibleChild(LONG childId) const;
    std::vector<CControlUI*> GetAccessibleControls() const;

    // The controls that show a native child window (the edits), while they belong to the window.
    void RegisterNativeChild(INativeChildUI* child);
    void UnregisterNativeChild(INativeChildUI* child);

private:
    struct TimerInfo {
        CControlUI* control;
        UINT id;
        UINT_PTR winId;
    };

    void ApplyRegion();
    void OnPaint();
    bool OnTimer(UINT_PTR winId);
    void OnMouseMove(POINT pt);
    void OnMouseLeave();
    void OnButtonDown(POINT pt);
    void OnButtonUp(POINT pt);
    void OnCaptureLost();
    INativeChildUI* NativeChildOfWindow(HWND hwnd) const;
    void UpdateHot(POINT pt);
    void ReleaseFonts();
    void UpdateToolTip(CControlUI* control);
    bool HandleKey(UINT vk);
    void ShowFocusCueFromNowOn();
    void InvalidateFocusRing(const CControlUI* control);
    void PaintFocusRing(Gdiplus::Graphics& g);

    HWND m_hwnd = nullptr;
    HWND m_toolTip = nullptr;
    std::unique_ptr<CControlUI> m_root;
    std::multimap<std::wstring, CControlUI*> m_names;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_filters;
    std::vector<TimerInfo> m_timers;
    std::vector<INativeChildUI*> m_nativeChildren;
    UINT_PTR m_nextTimerId = 0x1000;
    std::wstring m_escapeButton;
    std::map<int, CFontSpec> m_fontSpecs;
    std::map<int, CFontHandle> m_fonts;
    int m_defaultFont = -1;
    CControlUI* m_focus = nullptr;
    CControlUI* m_hot = nullptr;
    CControlUI* m_pushed = nullptr;
    SIZE m_initSize = {};
    SIZE m_minInfo = {};
    RECT m_caption = {};
    SIZE m_roundCorner = {};
    int m_dpi = 96;
    int m_textRenderingHint = 5;
    DWORD m_defaultTextColor = 0xFF000000;
    DWORD m_focusRingColor = 0;
    DWORD m_toolTipBk = 0;
    DWORD m_toolTipText = 0;
    bool m_outlineText = false;
    bool m_showShadow = false;
    bool m_needUpdate = true;
    bool m_focusCue = false;
    bool m_trackingMouse = false;
    bool m_inNotify = false;
};

}  // namespace qelui
