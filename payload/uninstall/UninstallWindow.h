#pragma once

#include "UILib.h"

#include <windows.h>

namespace qel {

// The uninstaller's window: the confirmation view (the six reasons, the contact and the
// suggestion, keeping the settings and removing the search data), the progress view while a
// worker thread runs the removal, and the done view. Cancelling or closing the confirmation
// removes nothing.
class CDlgUninstall : public qelui::WindowImplBase
{
public:
    CDlgUninstall();
    ~CDlgUninstall() override;

    // Whether the user started the removal (it has finished when the window is gone).
    bool Uninstalled() const { return m_started; }

protected:
    const wchar_t* GetWindowClassName() const override;
    std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }
    void InitWindow() override;
    void OnTimer(qelui::TNotifyUI& msg) override;
    LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void StartUninstall();
    void PublishChoices();
    void ShowDone();
    void SetProgress(int value);
    static DWORD WINAPI RunWorker(void* self);

    bool m_started = false;
    bool m_done = false;
    int m_progress = 0;
    HANDLE m_worker = nullptr;
};

// Shows the window and runs its message loop; false when the skin package or the window could
// not be made (the caller falls back to plain questions).
bool RunUninstallWindow(bool& uninstalled);

}  // namespace qel
