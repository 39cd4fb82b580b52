/*
 * The uninstaller's window drives one removal. The confirmation page publishes the user's choices
 * as script globals. A worker thread then runs CUninstallMgr::Uninstall, while a timer advances
 * the bar on the UI thread regardless of the removal's real progress. The worker posts
 * kUninstallDoneMessage with the result, and the UI thread waits for the thread to end before it
 * shows the done page or the refusal box. Between m_started and m_done, every close request is
 * ignored.
 */
#include "UninstallWindow.h"

#include "UninstallChoices.h"
#include "UninstallMgr.h"
#include "UninstallPrompt.h"

#include "setupshell/WindowShell.h"
#include "utility/base/ComScope.h"
#include "utility/base/DebugOutput.h"
#include "utility/base/TextConvert.h"
#include "utility/qelscriptengine/QELScriptEngine.h"
#include "utility/qelscriptengine/ScriptGlobals.h"

namespace qel {

using namespace qelui;

namespace {

// Posted by the worker; wParam is 1 when the script removed the product and 0 when it refused.
const UINT kUninstallDoneMessage = WM_APP + 14;
const UINT kProgressTimer = 1;
const UINT kProgressTimerMs = 300;
const int kProgressStep = 2;
const int kProgressCeiling = 98;

// Page indices into the TabMain tab layout.
enum View { kConfirmView = 0, kUninstallView = 1, kDoneView = 2 };

}  // namespace

CDlgUninstall::CDlgUninstall()
{
    AddNotifyHandler(kNotifyClick, L"BtnUninstall", [this](TNotifyUI&) { StartUninstall(); });
    AddNotifyHandler(kNotifyClick, L"BtnCancel", [this](TNotifyUI&) { Close(IDCANCEL); });
    AddNotifyHandler(kNotifyClick, L"BtnFinish", [this](TNotifyUI&) { Close(IDOK); });
    // Before the start the click cancels and after the end it finishes; while the removal runs, it
    // is ignored.
    AddNotifyHandler(kNotifyClick, L"BtnClose", [this](TNotifyUI&) {
        // the removal is not stopped half-way
        if (!m_started || m_done)
            Close(m_done ? IDOK : IDCANCEL);
    });
}

UninstallOutcome CDlgUninstall::Outcome() const
{
    // A refusal wins over m_started, which stays true once the worker was begun.
    if (m_refused)
        return UninstallOutcome::Refused;
    return m_started ? UninstallOutcome::Removed : UninstallOutcome::Cancelled;
}

const wchar_t* CDlgUninstall::GetWindowClassName() const
{
    return kUninstallWindowClass;
}

std::wstring CDlgUninstall::GetTitle()
{
    return kUninstallTitle;
}

void CDlgUninstall::InitView()
{
    if (CControlUI* first = FindControl(L"BtnUninstall"))
        first->SetFocus();
}

// The user's choices become the script's globals: a ticked option by its name, the contact text
// (nil when empty, so that no reason and no contact send nothing) and the suggestion.
void CDlgUninstall::PublishChoices()
{
    lua_State* L = QELScriptEngine::Instance().GetState();
    // A missing option control counts as unticked. These globals are written on the UI thread
    // before the worker exists, so no event reads them at the same time.
    for (const char* name : kUninstallChoiceFlags) {
        const auto* option = ControlAs<COptionUI>(FindControl(Utf8ToWide(name)));
        SetGlobalFlag(L, name, option != nullptr && option->IsSelected());
    }
    const CControlUI* contact = FindControl(L"tbContact");
    const std::wstring contactText = contact != nullptr ? contact->GetText() : std::wstring();
    if (contactText.empty())
        SetGlobalNil(L, "tbContact");
    else
        SetGlobalText(L, "tbContact", contactText);
    const CControlUI* suggest = FindControl(L"tbSuggest");
    SetGlobalText(L, "tbSuggest", suggest != nullptr ? suggest->GetText() : std::wstring());
}

void CDlgUninstall::StartUninstall()
{
    if (m_started)
        return;
    PublishChoices();
    // Set before the pages switch, so from here on the close handlers refuse to close.
    m_started = true;
    if (auto* tab = ControlAs<CTabLayoutUI>(FindControl(L"TabMain")))
        tab->SelectItem(kUninstallView);
    if (CControlUI* caption = FindControl(L"HorizCaptionBtn"))
        caption->SetVisible(false);
    SetProgress(0);
    if (CControlUI* root = GetRoot())
        root->SetTimer(kProgressTimer, kProgressTimerMs);
    XM_LOG(L"uninstall confirmed in the window");
    m_worker.Reset(CreateThread(nullptr, 0, &CDlgUninstall::RunWorker, this, 0, nullptr));
    // Without a thread, the removal runs on the UI thread and blocks it until done. The posted
    // message is handled afterwards with m_worker empty, so nothing is waited for.
    if (!m_worker) {
        XM_FAILURE(L"CreateThread failed!");
        RunWorker(this);
    }
}

DWORD WINAPI CDlgUninstall::RunWorker(void* self)
{
    auto* window = static_cast<CDlgUninstall*>(self);
    bool removed = false;
    {
        // COM lives on the worker only around the events and ends before the window is told.
        const CComScope com;
        removed = CUninstallMgr::Instance().Uninstall();
    }
    ::PostMessageW(window->GetHWND(), kUninstallDoneMessage, removed ? 1 : 0, 0);
    return 0;
}

void CDlgUninstall::SetProgress(int value)
{
    m_progress = value;
    if (auto* progress = ControlAs<CProgressUI>(FindControl(L"ProgressUninstall")))
        progress->SetValue(value);
    if (CControlUI* label = FindControl(L"LabelUninstallValue"))
        label->SetText(L"正在卸载...  (" + std::to_wstring(value) + L"%)");
}

void CDlgUninstall::OnTimer(TNotifyUI& msg)
{
    // Ignored once the removal has ended, so a late tick cannot lower the final 100.
    if (msg.wParam == kProgressTimer && !m_done && m_progress < kProgressCeiling)
        SetProgress(m_progress + kProgressStep > kProgressCeiling ? kProgressCeiling : m_progress + kProgressStep);
}

void CDlgUninstall::EndProgress()
{
    // m_done is set first: from here WM_CLOSE is allowed again and the timer no longer moves the
    // bar.
    m_done = true;
    if (CControlUI* root = GetRoot())
        root->KillTimer(kProgressTimer);
}

void CDlgUninstall::ShowDone()
{
    EndProgress();
    SetProgress(100);
    if (auto* tab = ControlAs<CTabLayoutUI>(FindControl(L"TabMain")))
        tab->SelectItem(kDoneView);
    if (CControlUI* caption = FindControl(L"HorizCaptionBtn"))
        caption->SetVisible(true);
    if (CControlUI* finish = FindControl(L"BtnFinish"))
        finish->SetFocus();
}

// The product stays: the box says why, and the window goes without the done view.
void CDlgUninstall::ShowRefused()
{
    EndProgress();
    // Set before Close so that Outcome reports Refused once the message loop ends.
    m_refused = true;
    ShowNothingRemoved(RefusalReason::UnsafeInstallFolder, m_hwnd);
    Close(IDCANCEL);
}

LRESULT CDlgUninstall::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM, bool& handled)
{
    if (msg == WM_CLOSE && m_started && !m_done) {
        handled = true;  // the removal is not stopped half-way
        return 0;
    }
    if (msg == kUninstallDoneMessage) {
        handled = true;
        // The worker only returns after posting, so this wait is short and no worker thread is
        // left running once the page changes.
        if (m_worker)
            WaitForSingleObject(m_worker.Get(), INFINITE);
        if (wParam != 0)
            ShowDone();
        else
            ShowRefused();
    }
    return 0;
}

bool RunUninstallWindow(UninstallOutcome& outcome)
{
    // Cancelled stays when the shell or the window fails. EndWindowShell runs only after a
    // successful StartWindowShell.
    outcome = UninstallOutcome::Cancelled;
    if (!StartWindowShell())
        return false;
    CDlgUninstall window;
    const bool shown = window.Run();
    if (shown)
        outcome = window.Outcome();
    else
        XM_LOG(L"the uninstall window could not be made");
    EndWindowShell();
    return shown;
}

}  // namespace qel
