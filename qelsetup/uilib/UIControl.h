#pragma once

#include "UIDefs.h"

#include <windows.h>

#include <string>
#include <vector>

namespace Gdiplus { class Graphics; }

namespace qelui {

class CUIManager;
class CContainerUI;

// A control that places a native child window over itself (the edit) is reached by the window
// through this: the child's colours and notifications, the back buffer under it after each
// paint, and the end of each layout, after which it places the child.
class INativeChildUI
{
public:
    virtual HWND GetNativeWindow() const = 0;
    virtual void SyncNativeWindow() = 0;
    virtual void OnBackgroundPainted(HDC backBuffer) = 0;
    virtual HBRUSH OnNativeCtlColor(HDC dc) = 0;
    virtual void OnNativeCommand(WORD code) = 0;

protected:
    ~INativeChildUI() = default;
};

// The base of every control: position and size rules, background, border, text, state, the
// attributes of the layout, timers and focus. Sizes, paddings and positions are kept at
// 100 % and scaled by the window's DPI when laid out.
class CControlUI
{
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual const wchar_t* GetClass() const { return kClassControl; }

    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name);

    virtual std::wstring GetText() const { return m_text; }
    virtual void SetText(const std::wstring& text);
    DWORD GetTextColor() const { return m_textColor; }
    void SetTextColor(DWORD argb);
    int GetFont() const { return m_font; }
    void SetFont(int fontId);
    // DT_LEFT / DT_CENTER / DT_RIGHT combined with DT_TOP / DT_VCENTER / DT_BOTTOM.
    UINT GetTextStyle() const { return m_textStyle; }
    void SetTextPadding(const RECT& rc);

    const std::wstring& GetUserData() const { return m_userData; }
    void SetUserData(const std::wstring& data) { m_userData = data; }
    UINT_PTR GetTag() const { return m_tag; }
    void SetTag(UINT_PTR tag) { m_tag = tag; }
    const std::wstring& GetToolTip() const { return m_toolTip; }
    void SetToolTip(const std::wstring& text) { m_toolTip = text; }

    // Visible means set visible; IsShown also asks every parent (a hidden view hides all).
    bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible);
    bool IsShown() const;
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled);
    bool IsFocused() const;
    void SetFocus();
    // Takes part in Tab navigation (the layout's "TabSuppot").
    bool IsTabStop() const { return m_tabStop; }
    void SetTabStop(bool tabStop) { m_tabStop = tabStop; }

    // Background: a colour and an image string ("Image/Bk.png" or
    // "file='Image/Bk.svg' source='0,0,20,20' dest='0,0,20,20'").
    void SetBkColor(DWORD argb);
    const std::wstring& GetBkImage() const { return m_bkImage; }
    void SetBkImage(const std::wstring& image);
    void SetBorderColor(DWORD argb);
    void SetBorderSize(const RECT& sizes);      // left, top, right, bottom, at 100 %
    void SetBorderRound(const SIZE& radius);    // corner ellipse width and height, at 100 %

    // Size rules, at 100 %; 0 stretches.
    int GetFixedWidth() const { return m_fixedWidth; }
    void SetFixedWidth(int width);
    int GetFixedHeight() const { return m_fixedHeight; }
    void SetFixedHeight(int height);
    const RECT& GetPadding() const { return m_padding; }
    void SetPadding(const RECT& padding);
    bool IsFloat() const { return m_float; }
    void SetFloat(bool floating);
    void SetFloatPos(const RECT& pos);
    const RECT& GetFloatPos() const { return m_floatPos; }
    bool IsHorzPaddingCenter() const { return m_horzPaddingCenter; }
    void SetHorzPaddingCenter(bool center);
    bool IsAutoCalcWidth() const { return m_autoCalcWidth; }
    void SetAutoCalcWidth(bool autoCalc);

    // Applies one attribute of the layout; an unknown one writes a debug line and is ignored.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);

    // A timer on this control: arrives as a "timer" notification with wParam = id.
    bool SetTimer(UINT id, UINT elapseMs);
    void KillTimer(UINT id);

    // The rectangle in the window's client area, in pixels, after the last layout.
    const RECT& GetPos() const { return m_pos; }
    virtual void SetPos(const RECT& rc);
    // The width and height this control asks for at the manager's DPI, given the space
    // available (autocalcwidth measures the text); 0 stretches.
    virtual SIZE EstimateSize(SIZE available);

    CUIManager* GetManager() const { return m_manager; }
    CContainerUI* GetParent() const { return m_parent; }
    // The same, as a control: to walk up the tree without knowing the container.
    CControlUI* GetParentControl() const;
    virtual void SetManager(CUIManager* manager, CContainerUI* parent);

    // Returns the deepest shown control at a point (containers ask their children first).
    virtual CControlUI* FindControlAt(POINT pt);
    // Every control below this one, depth first in layout order (none below a plain control).
    virtual void CollectControls(std::vector<CControlUI*>& out) const { (void)out; }
    // The native child window this control shows, if it shows one.
    virtual INativeChildUI* GetNativeChild() { return nullptr; }
    virtual void DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint);

    // Input from the manager (pointer and keys on the focused control).
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnButtonDown(POINT pt);
    virtual void OnButtonUp(POINT pt, bool inside);
    virtual bool OnKeyDown(UINT vk);   // true when handled
    virtual void OnFocusChanged(bool focused);
    // The action a keyboard press or an accessibility client performs (buttons click, options
    // toggle); false for controls without one.
    virtual bool DoDefaultAction();
    virtual bool HasDefaultAction() const { return false; }
    // Can hold the keyboard focus (buttons, options, edits); Tab visits only these.
    virtual bool CanTakeFocus() const { return false; }

    // What an accessibility client is told: role (0 keeps the control out of the tree), name
    // (its text, else its tooltip), state (STATE_SYSTEM_ flags), value (false for controls
    // without one) and the name of the default action (empty without one).
    virtual LONG GetAccessibleRole() const;
    virtual std::wstring GetAccessibleName() const;
    virtual LONG GetAccessibleState() const;
    virtual bool GetAccessibleValue(std::wstring& value) const;
    virtual std::wstring GetAccessibleDefaultAction() const;

    void Invalidate();
    void NeedParentUpdate();

    // The keyboard focus cue: a ring a little outside the control that follows its rounded
    // shape (the corners of "borderround"), drawn by the window over everything else; and the
    // rectangle it can touch.
    void PaintFocusRing(Gdiplus::Graphics& g, DWORD argb) const;
    RECT GetFocusRingRect() const;

protected:
    virtual void PaintBkColor(Gdiplus::Graphics& g);
    virtual void PaintBkImage(Gdiplus::Graphics& g);
    virtual void PaintStatusImage(Gdiplus::Graphics& g);
    virtual void PaintText(Gdiplus::Graphics& g);
    virtual void PaintBorder(Gdiplus::Graphics& g);
    bool DrawImage(Gdiplus::Graphics& g, const std::wstring& image);
    RECT TextRect() const;   // the control's rectangle less the scaled text padding
    int Scale(int value) const;

    CUIManager* m_manager = nullptr;
    CContainerUI* m_parent = nullptr;
    std::wstring m_name;
    std::wstring m_text;
    std::wstring m_userData;
    std::wstring m_toolTip;
    std::wstring m_bkImage;
    UINT_PTR m_tag = 0;
    RECT m_pos = {};
    RECT m_padding = {};
    RECT m_floatPos = {};
    RECT m_textPadding = {};
    RECT m_borderSize = {};
    SIZE m_borderRound = {};
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
    int m_font = -1;
    UINT m_textStyle = DT_LEFT | DT_VCENTER;
    DWORD m_textColor = 0;
    DWORD m_bkColor = 0;
    DWORD m_borderColor = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_float = false;
    bool m_horzPaddingCenter = false;
    bool m_autoCalcWidth = false;
    bool m_tabStop = false;
    bool m_hot = false;
    bool m_pushed = false;
};

// Type test: the control as T, or nullptr when it is missing or of another type.
template <class T>
T* ControlAs(CControlUI* control)
{
    return dynamic_cast<T*>(control);
}

}  // namespace qelui
