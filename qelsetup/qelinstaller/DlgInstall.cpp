/*
 * Drives the interactive install window through its stages. On the init view the user accepts the
 * licence, picks a folder and sets options. The choices are written into script globals and
 * checked against the backup path and free disk space, and then a worker thread is started. Timer
 * ticks advance a simulated progress bar. The worker's done message jumps the bar to its end, and
 * the bar reaching its maximum leads either to the completion view or straight to launching the
 * product. m_stage decides which buttons and close requests take effect, and m_closing lets the
 * window's own WM_CLOSE through.
 */
#include "DlgInstall.h"

#include "FolderPicker.h"
#include "InstallChecks.h"
#include "InstallMgr.h"
#include "InstallPathText.h"
#include "InstallProgress.h"
#include "InstallWorker.h"
#include "ListenerWindow.h"
#include "ProductLaunch.h"
#include "WelcomeNumber.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/ResourceLoader.h"
#include "../utility/base/TextConvert.h"
#include "../utility/qelscriptengine/ScriptGlobals.h"
#include "../utility/qelscriptengine/QELScriptEngine.h"
#include "../utility/stat/NvStatModule.h"

#include <shellapi.h>

using namespace qelui;

namespace qel {

namespace {

// The WPARAM of the WM_CLOSE that CloseWindow posts. The first is used when closing from the
// completion view, the second after the exit question or a failed start.
const WPARAM kCloseAfterLaunch = 1;
const WPARAM kCloseConfirmed = 2;

const wchar_t kPathInvalidText[] = L"安装路径非法，请重新修改！";
const wchar_t kBackupInvalidText[] = L"备份路径非法，请重新修改！";
const wchar_t kErrorTitle[] = L"错误";
const wchar_t kNoSpaceTitle[] = L"提示";
const wchar_t kExitQuestion[] = L"您确定要退出安装程序？";
const wchar_t kExitTitle[] = L"提醒";
const wchar_t kWorkerFailedText[] = L"安装无法开始：电脑的可用资源暂时不足。\r\n请关闭一些程序后，重新运行安装程序。";

// Statistics action ids that ReportChoices posts, a chosen/declined pair for each of the two
// options.
const int kDesktopChosenAction = 25103;
const int kDesktopDeclinedAction = 25104;
const int kAutoStartChosenAction = 25105;
const int kAutoStartDeclinedAction = 25106;

// Size and style of each digit box that ShowWelcomeNumber builds.
const int kDigitBoxWidth = 28;
const int kDigitBoxHeight = 36;
const int kDigitLabelWidth = 24;
const int kDigitFont = 18;
const DWORD kDigitColour = 0xFF1FC880;

lua_State* ScriptState() { return QELScriptEngine::Instance().GetState(); }

// A missing control counts as unselected, so ReportChoices then posts the declined action.
bool IsSelected(const COptionUI* option) { return option != nullptr && option->IsSelected(); }

}  // namespace

CDlgInstall::CDlgInstall()
{
    // Handlers are keyed by event kind and control name, so the layout's control names must match
    // these strings.
    AddNotifyHandler(kNotifyClick, L"BtnClose", [this](TNotifyUI&) { OnCloseRequest(); });
    AddNotifyHandler(kNotifyClick, L"BtnLicenceLink", [this](TNotifyUI&) { OnLicenceLink(); });
    AddNotifyHandler(kNotifyClick, L"BtnInstall", [this](TNotifyUI&) { OnInstallRequest(); });
    AddNotifyHandler(kNotifyClick, L"BtnSelectPath", [this](TNotifyUI&) { OnSelectPath(); });
    AddNotifyHandler(kNotifyClick, L"BtnStart", [this](TNotifyUI&) { OnStart(); });
    AddNotifyHandler(kNotifySelectChanged, L"CheckLicence", [this](TNotifyUI&) { OnLicenceChanged(); });
}

std::wstring CDlgInstall::GetTitle()
{
    // The title is the script's product name followed by the fixed install text.
    return GetGlobalText(ScriptState(), "global_product_name") + L"安装";
}

void CDlgInstall::InitView()
{
    lua_State* L = ScriptState();
    // FindControls must run first, because the next two steps use the cached pointers and do
    // nothing when their control is absent.
    FindControls();
    InitOptions(L);
    ReplacePathPlaceholder(L);
}

void CDlgInstall::FindControls()
{
    m_tabMain = ControlAs<CTabLayoutUI>(FindControl(L"TabMain"));
    m_vertInitView = ControlAs<CVerticalLayoutUI>(FindControl(L"VertInitView"));
    m_vertInstallView = ControlAs<CVerticalLayoutUI>(FindControl(L"VertInstallView"));
    m_vertCompleteView = ControlAs<CVerticalLayoutUI>(FindControl(L"VertCompleteView"));
    m_horizCaptionBtn = ControlAs<CHorizontalLayoutUI>(FindControl(L"HorizCaptionBtn"));
    m_editInstallPath = ControlAs<CRichEditUI>(FindControl(L"EditInstallPath"));
    m_checkDesktopLaunch = ControlAs<COptionUI>(FindControl(L"CheckDesktopLaunch"));
    m_checkAutoStartup = ControlAs<COptionUI>(FindControl(L"CheckAutoStartup"));
    m_checkLicence = ControlAs<COptionUI>(FindControl(L"CheckLicence"));
    m_btnInstall = ControlAs<CButtonUI>(FindControl(L"BtnInstall"));
    m_progressInstall = ControlAs<CProgressUI>(FindControl(L"ProgressInstall"));
    m_labelInstallValue = ControlAs<CLabelUI>(FindControl(L"LabelInstallValue"));
    m_horizOrdinal = ControlAs<CHorizontalLayoutUI>(FindControl(L"HorizOrdinal"));
    m_horizNumber = ControlAs<CHorizontalLayoutUI>(FindControl(L"HorizNumber"));
    m_btnStart = ControlAs<CButtonUI>(FindControl(L"BtnStart"));
}

void CDlgInstall::InitOptions(lua_State* L)
{
    if (m_checkAutoStartup == nullptr)
        return;
    // Both the visibility and the initial selection of the auto-start box come from script flags.
    m_checkAutoStartup->SetVisible(GetGlobalFlag(L, "global_startup_check_visable"));
    m_checkAutoStartup->Selected(GetGlobalFlag(L, "global_startup_check"), true);
}

void CDlgInstall::ReplacePathPlaceholder(lua_State* L)
{
    if (m_editInstallPath == nullptr)
        return;
    const std::wstring text = m_editInstallPath->GetText();
    std::wstring token;
    std::wstring name;
    // The edit's layout text may carry a placeholder. token is the text to replace and name is the
    // script global whose value replaces it.
    if (!FindPathPlaceholder(text, token, name)) {
        XM_LOG_LINE(L"install path edit: %ls", text.c_str());
        return;
    }
    XM_LOG_LINE(L"install path edit: %ls, placeholder %ls", text.c_str(), name.c_str());
    const std::wstring value = GetGlobalText(L, WideToUtf8(name).c_str());
    // An empty global leaves the layout text unchanged.
    if (value.empty())
        return;
    const std::wstring replaced = ReplaceAll(text, token, value);
    m_editInstallPath->SetText(replaced);
    XM_LOG_LINE(L"-----------------------------");
    XM_LOG_LINE(L"%ls", replaced.c_str());
    XM_LOG_LINE(L"-----------------------------");
}

void CDlgInstall::OnInstallRequest()
{
    // Ignored outside Choosing, so another click while installing cannot start a second worker.
    if (m_editInstallPath == nullptr || m_stage != Stage::Choosing)
        return;
    lua_State* L = ScriptState();
    const std::wstring folder = m_editInstallPath->GetText();
    // The folder is checked before anything is written to the script.
    if (!CheckInstallFolder(folder)) {
        MessageBoxW(m_hwnd, kPathInvalidText, kErrorTitle, MB_ICONWARNING);
        return;
    }
    // Choices reach the script before CheckRequest runs, and they stay written when a check then
    // fails.
    WriteChoices(L, folder);
    if (!CheckRequest(L, folder))
        return;
    // The script's before-install event runs only after every check has passed, and before the
    // view switches.
    CInstallMgr::Instance().BeforeInstall();
    // Statistics are posted only when the worker actually started.
    if (StartInstallation())
        ReportChoices();
}

void CDlgInstall::WriteChoices(lua_State* L, const std::wstring& folder)
{
    // The edit's user data names the global that receives the folder without its trailing
    // backslash. Empty user data writes nothing.
    const std::string pathGlobal = WideToUtf8(m_editInstallPath->GetUserData());
    if (!pathGlobal.empty())
        SetGlobalText(L, pathGlobal.c_str(), RemoveTrailingBackslash(folder));
    if (m_vertInitView == nullptr)
        return;
    // Every option on the init view whose user data names a global writes its selection there;
    // options without user data are skipped.
    for (CControlUI* control : m_vertInitView->FindControlsOfClass(kClassOption)) {
        const COptionUI* option = ControlAs<COptionUI>(control);
        const std::string global = WideToUtf8(control->GetUserData());
        if (option != nullptr && !global.empty())
            SetGlobalFlag(L, global.c_str(), option->IsSelected());
    }
}

bool CDlgInstall::CheckRequest(lua_State* L, const std::wstring& folder)
{
    // An empty backup path skips its check.
    const std::wstring backup = GetGlobalText(L, "BackUpPath");
    if (!backup.empty()) {
        XM_LOG(L"backpath = %ls", backup.c_str());
        if (!CheckInstallFolder(backup)) {
            MessageBoxW(m_hwnd, kBackupInvalidText, kErrorTitle, MB_ICONWARNING);
            return false;
        }
    }
    // Free space is measured on the volume of the install folder only, not on the backup folder's
    // volume.
    const unsigned long long need = ParseNeedDiskSpace(GetGlobalText(L, "global_need_disk_space"));
    if (FreeBytesOnVolumeOf(folder) < need) {
        MessageBoxW(m_hwnd, FormatNoSpaceMessage(need).c_str(), kNoSpaceTitle, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

bool CDlgInstall::StartInstallation()
{
    // A missing control aborts before the view or stage changes, so nothing has started.
    if (m_tabMain == nullptr || m_vertInstallView == nullptr || m_progressInstall == nullptr || m_horizCaptionBtn == nullptr)
        return false;
    m_tabMain->SelectItem(m_vertInstallView, true);
    m_horizCaptionBtn->SetVisible(false);
    // The script gets the progress timing, derived from the size of the embedded package resource,
    // before the worker starts.
    SetGlobalNumber(ScriptState(), "global_install_progress_elapse", ProgressElapseForPayload(OwnResourceSize(L"_7Z", L"APP.7Z")));
    // From here on, close requests are ignored until the worker reports.
    m_stage = Stage::Installing;
    if (!StartInstallWorker(m_hwnd)) {
        GiveUpInstallation();
        return false;
    }
    m_progressInstall->SetValue(0);
    if (m_labelInstallValue != nullptr)
        m_labelInstallValue->SetText(FormatProgressLabel(0));
    m_progressInstall->SetTimer(kProgressTimerId, kProgressTimerMs);
    // Until this point the install view's tag holds the background interval from the layout.
    // Afterwards it holds the current background index, starting at 0.
    m_vertInstallView->SetTimer(kBackgroundTimerId, static_cast<UINT>(m_vertInstallView->GetTag()));
    m_vertInstallView->SetTag(0);
    return true;
}

// No worker runs and nothing will report: back on the init view the user is told, and the run
// ends.
void CDlgInstall::GiveUpInstallation()
{
    m_stage = Stage::Choosing;
    if (m_vertInitView != nullptr)
        m_tabMain->SelectItem(m_vertInitView, false);
    m_horizCaptionBtn->SetVisible(true);
    MessageBoxW(m_hwnd, kWorkerFailedText, kErrorTitle, MB_ICONERROR);
    // CloseWindow sets m_closing, so this close goes through without the exit question.
    CloseWindow(kCloseConfirmed);
}

void CDlgInstall::ReportChoices()
{
    NvStatModule& statistics = NvStatModule::Instance();
    statistics.PostAction(IsSelected(m_checkDesktopLaunch) ? kDesktopChosenAction : kDesktopDeclinedAction);
    statistics.PostAction(IsSelected(m_checkAutoStartup) ? kAutoStartChosenAction : kAutoStartDeclinedAction);
}

void CDlgInstall::OnLicenceLink()
{
    // The script's URL is passed to the shell as it stands; a failure to open it is not reported.
    const std::wstring url = GetGlobalText(ScriptState(), "global_licence_url");
    ShellExecuteW(m_hwnd, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CDlgInstall::OnLicenceChanged()
{
    // Install stays enabled only while the licence box is checked.
    if (m_checkLicence != nullptr && m_btnInstall != nullptr)
        m_btnInstall->SetEnabled(m_checkLicence->IsSelected());
}

void CDlgInstall::OnSelectPath()
{
    if (m_editInstallPath == nullptr || m_stage != Stage::Choosing)
        return;
    // The dialog opens at the edit's folder, else at its parent, else at Program Files.
    const std::wstring start = PickerStartFolder(m_editInstallPath->GetText());
    XM_LOG_LINE(L"folder dialog opens at %ls", start.c_str());
    std::wstring chosen;
    if (!PickFolder(m_hwnd, start, chosen))
        return;
    const std::wstring base = GetGlobalText(ScriptState(), "global_install_basepath");
    XM_LOG(L"CheckDir %ls, %ls", chosen.c_str(), base.c_str());
    // The chosen folder is combined with the script's base path global before it replaces the edit
    // text.
    m_editInstallPath->SetText(AppendProductFolder(chosen, base));
}

void CDlgInstall::OnCloseRequest()
{
    // Completing lasts from the worker's done message until the bar fills; a close request then
    // still asks first.
    switch (m_stage) {
    case Stage::Installing:
    case Stage::Launched:
        return;
    case Stage::Completed:
        CloseWindow(kCloseAfterLaunch);
        return;
    case Stage::Choosing:
    case Stage::Completing:
        if (MessageBoxW(m_hwnd, kExitQuestion, kExitTitle, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            CloseWindow(kCloseConfirmed);
        return;
    }
}

void CDlgInstall::OnStart()
{
    if (m_stage != Stage::Completed)
        return;
    // Stage and m_closing are set before launching, so any WM_CLOSE that follows passes straight
    // to the base handler.
    m_stage = Stage::Launched;
    m_closing = true;
    LaunchProduct(m_hwnd);
}

void CDlgInstall::CloseWindow(WPARAM reason)
{
    m_closing = true;
    // m_closing makes HandleCustomMessage pass this WM_CLOSE on instead of treating it as a fresh
    // request. Because the message is posted, it is handled after the current notification
    // returns.
    PostMessage(WM_CLOSE, reason, 0);
}

void CDlgInstall::OnTimer(TNotifyUI& msg)
{
    // Both timers arrive here, and the sender together with the id picks the handler.
    if (msg.wParam == kBackgroundTimerId && msg.pSender == m_vertInstallView)
        OnBackgroundTick();
    else if (msg.wParam == kProgressTimerId && msg.pSender == m_progressInstall)
        OnProgressTick();
}

void CDlgInstall::OnBackgroundTick()
{
    // Example: if kBackgroundCount were 3 and the tag 2, the next index would be 0, so the images
    // cycle.
    const int index = static_cast<int>((m_vertInstallView->GetTag() + 1) % kBackgroundCount);
    m_vertInstallView->SetTag(index);
    m_vertInstallView->SetBkImage(InstallBackgroundImage(index));
}

void CDlgInstall::OnProgressTick()
{
    const int maximum = m_progressInstall->GetMaxValue();
    const int value = m_progressInstall->GetValue();
    // NextProgressValue sets the simulated step. The worker's done message instead jumps the bar
    // to its maximum, which the next tick turns into completion.
    const int next = NextProgressValue(value, maximum);
    if (next != value)
        m_progressInstall->SetValue(next);
    // The label, the script and the completion test all use the value the control now holds.
    const int shown = m_progressInstall->GetValue();
    if (m_labelInstallValue != nullptr)
        m_labelInstallValue->SetText(FormatProgressLabel(shown));
    PublishProgress(shown);
    // Complete is reached only from a tick, never directly from the worker's message.
    if (shown >= maximum)
        Complete();
}

// The worker holds the script state for the whole of its events; the value is published only
// while no event runs, so the UI thread neither waits nor touches the state under the worker.
void CDlgInstall::PublishProgress(int value)
{
    const auto lock = CInstallMgr::Instance().TryLockScriptState();
    // When the lock is busy this tick's value is skipped; a later tick publishes a newer one.
    if (lock.owns_lock())
        SetGlobalNumber(ScriptState(), "global_install_progress_pos", value);
}

void CDlgInstall::Complete()
{
    if (m_tabMain == nullptr || m_btnStart == nullptr || m_horizCaptionBtn == nullptr || m_vertInstallView == nullptr ||
        m_progressInstall == nullptr)
        return;
    // Both timers stop first, so no further tick can call Complete again.
    m_vertInstallView->KillTimer(kBackgroundTimerId);
    m_progressInstall->KillTimer(kProgressTimerId);
    // Forces the bar full, so the final label shows the maximum value.
    m_progressInstall->SetValue(m_progressInstall->GetMaxValue());
    if (m_labelInstallValue != nullptr)
        m_labelInstallValue->SetText(FormatProgressLabel(m_progressInstall->GetValue()));
    // Repaints the full bar before the window is raised or the product starts.
    UpdateWindow(m_hwnd);
    m_horizCaptionBtn->SetVisible(true);
    // The listener is told in both branches, before the product may be launched.
    NotifyListenerInstallFinished();
    BringToFront();
    // When the script hides the completion view, the product starts at once. The stage becomes
    // Launched, where close buttons are ignored.
    if (!GetGlobalFlag(ScriptState(), "global_show_completewindow")) {
        m_stage = Stage::Launched;
        m_closing = true;
        LaunchProduct(m_hwnd);
        return;
    }
    m_stage = Stage::Completed;
    // Falls back to the third tab when the layout has no named completion view.
    if (m_vertCompleteView != nullptr)
        m_tabMain->SelectItem(m_vertCompleteView, false);
    else
        m_tabMain->SelectItem(2, false);
    m_btnStart->SetFocus();
    ShowWelcomeNumber();
}

void CDlgInstall::BringToFront()
{
    const DWORD thisThread = GetCurrentThreadId();
    const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    // Attaches only when another thread owns the foreground window. Sharing its input state lets
    // SetForegroundWindow take effect for this window.
    const bool attached = foregroundThread != 0 && foregroundThread != thisThread &&
                          AttachThreadInput(thisThread, foregroundThread, TRUE);
    ::ShowWindow(m_hwnd, SW_SHOWNORMAL);
    // Setting topmost and then clearing it raises the window above the others without leaving it
    // topmost.
    SetWindowPos(m_hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(m_hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(m_hwnd);
    if (attached)
        AttachThreadInput(thisThread, foregroundThread, FALSE);
}

void CDlgInstall::ShowWelcomeNumber()
{
    XM_LOG_LINE(L"welcome number %d", m_welcomeNumber);
    // 0 is no number (the query failed): the line then greets without an ordinal.
    if (m_horizOrdinal != nullptr)
        m_horizOrdinal->SetVisible(m_welcomeNumber != 0);
    if (m_horizNumber == nullptr)
        return;
    // Old digit boxes are removed first, so a repeated call does not stack digits.
    m_horizNumber->RemoveAll();
    // Each character gets its own fixed-size box holding one centred, bordered label.
    for (const wchar_t character : WelcomeNumberCharacters(m_welcomeNumber)) {
        auto* box = new CHorizontalLayoutUI;
        box->SetFixedWidth(kDigitBoxWidth);
        box->SetFixedHeight(kDigitBoxHeight);
        auto* label = new CLabelUI;
        label->SetFixedWidth(kDigitLabelWidth);
        label->SetBorderRound(SIZE{2, 2});
        label->SetBorderColor(kDigitColour);
        label->SetBorderSize(RECT{1, 1, 2, 2});
        label->SetAttribute(L"align", L"center");
        label->SetAttribute(L"valign", L"center");
        label->SetFont(kDigitFont);
        label->SetTextColor(kDigitColour);
        label->SetHorzPaddingCenter(true);
        label->SetText(std::wstring(1, character));
        box->Add(label);
        m_horizNumber->Add(box);
    }
}

LRESULT CDlgInstall::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    if (msg == kInstallWorkerDoneMessage) {
        XM_LOG_LINE(L"install worker done");
        // The worker passes the welcome number in wParam, and it is kept for the completion view.
        m_welcomeNumber = static_cast<int>(wParam);
        // Only Installing moves on; every other stage stays as it is.
        if (m_stage == Stage::Installing)
            m_stage = Stage::Completing;
        // Filling the bar makes the next progress tick call Complete.
        if (m_progressInstall != nullptr)
            m_progressInstall->SetValue(m_progressInstall->GetMaxValue());
    } else if (msg == WM_CLOSE && !m_closing) {
        // Alt+F4, the system menu or another program: never while the worker holds the script
        // state; afterwards the same as the close button of the view that shows.
        handled = true;
        OnCloseRequest();
        return 0;
    }
    // Everything else goes to the base class, including a WM_CLOSE that arrives after m_closing
    // was set.
    return WindowImplBase::HandleCustomMessage(msg, wParam, lParam, handled);
}

}  // namespace qel
