#pragma once

#include "setupshell/SetupWindow.h"
#include "utility/base/Handles.h"

#include <windows.h>

namespace qel {

enum class UninstallOutcome { Cancelled, Removed, Refused };

// The uninstaller's window: the confirmation view (the six reasons, the contact and the
// suggestion, removing the search data), the progress view while a worker thread runs the
// removal, and the done view. Cancelling or closing the confirmation removes nothing; a removal
// the script refuses ends in a message box instead of the done view.
class CDlgUninstall : public CSetupWindow
{
public:
    CDlgUninstall();

    // What came of the window (final once the window is gone).
    UninstallOutcome Outcome() const;

protected:
    const wchar_t* GetWindowClassName() const override;
    std::wstring GetTitle() override;
    void InitView() override;
    void OnTimer(qelui::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void StartUninstall();
    void PublishChoices();
    void ShowDone();
    void ShowRefused();
    void EndProgress();
    void SetProgress(int value);
    static DWORD WINAPI RunWorker(void* self);

    bool m_started = false;
    bool m_done = false;
    bool m_refused = false;
    int m_progress = 0;
    CHandle m_worker;
};

// Shows the window and runs its message loop; false when the skin package or the window could
// not be made (the caller falls back to plain questions).
bool RunUninstallWindow(UninstallOutcome& outcome);

}  // namespace qel
