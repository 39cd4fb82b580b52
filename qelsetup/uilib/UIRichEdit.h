#pragma once

#include "UIControl.h"
#include "UIHandles.h"

#include <cstdint>
#include <vector>

namespace qelui {

// A single-line text edit: a native EDIT child window placed over the control, so typing,
// the IME, the clipboard and the caret are the system's. The skin's image is painted behind
// it; the text is drawn in the control's colour on that image. Ctrl+A selects all.
class CRichEditUI : public CControlUI, private INativeChildUI
{
public:
    CRichEditUI();
    ~CRichEditUI() override;

    const wchar_t* GetClass() const override { return kClassRichEdit; }

    std::wstring GetText() const override;
    void SetText(const std::wstring& text) override;
    HWND GetEditWindow() const { return m_edit; }

    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetManager(CUIManager* manager, CContainerUI* parent) override;
    void SetPos(const RECT& rc) override;
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;
    void OnFocusChanged(bool focused) override;
    bool CanTakeFocus() const override { return true; }
    void DoPaint(Gdiplus::Graphics& g, const RECT& rcPaint) override;
    LONG GetAccessibleRole() const override;
    std::wstring GetAccessibleName() const override;
    bool GetAccessibleValue(std::wstring& value) const override;
    INativeChildUI* GetNativeChild() override { return this; }

private:
    HWND GetNativeWindow() const override { return m_edit; }
    // Places the edit window over the text rectangle and shows it exactly when the control
    // is shown (after every layout).
    void SyncNativeWindow() override;
    // From the window after each paint: the back buffer, whose pixels under the edit become
    // the edit's background.
    void OnBackgroundPainted(HDC backBuffer) override;
    // From the window: the edit's colours and background (WM_CTLCOLOREDIT).
    HBRUSH OnNativeCtlColor(HDC dc) override;
    // From the edit: its text changed, it got or lost the focus.
    void OnNativeCommand(WORD code) override;

    RECT EditWindowRect() const;
    static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR data);
    void CreateEditWindow();
    void UpdateCaret();
    COLORREF EditTextColor() const;

    HWND m_edit = nullptr;
    CBrushHandle m_bkBrush;
    CBitmapHandle m_caretBitmap;   // in use by the system caret while focused
    std::wstring m_normalImage;
    std::wstring m_hotImage;
    std::wstring m_focusedImage;
    std::vector<uint32_t> m_bkPixels;   // what the brush was made from
    COLORREF m_bkMean = RGB(0, 0, 0);
    bool m_editFocused = false;
};

}  // namespace qelui
