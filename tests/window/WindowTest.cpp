// The installer window driven by real input: clicks at points of the layout and keys through
// SendInput, observed through the launcher's transcript, the file system, the registry and
// screenshots (saved in build/window-screenshots).
// libcurl's headers bring winsock2.h, which must come before windows.h.
#include "stat/NetTestSupport.h"

#include "support/SystemState.h"
#include "support/WindowDriver.h"

#include "utility/base/Handles.h"

#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using qeltest::InstallerSession;
using qeltest::LaunchRequest;
using qeltest::Transcript;
using qeltest::WaitFor;

namespace {

// Points of the layout at 100 % (600 x 460), inside the named controls.
const POINT kBtnInstall = {300, 250};
// The layout points are at 100 % and Click scales them, so the same values also work at 150 %.
const POINT kCheckLicence = {250, 294};
const POINT kBtnLicenceLink = {350, 294};
const POINT kEditInstallPath = {250, 374};
const POINT kBtnSelectPath = {511, 374};
const POINT kCheckDesktopLaunch = {100, 417};
const POINT kCheckAutoStartup = {300, 417};
const POINT kBtnClose = {578, 22};
// This point is on the completion view; the tests click it only after the greeting or the finish
// message has appeared.
const POINT kBtnStart = {300, 379};
const POINT kNeutralPoint = {60, 200};  // background of every view, below the caption

// The tests take at least one of these messages in the transcript as the sign that the install has
// finished; raw records show it as "message: 3014 ".
const unsigned kInstallFinished = 3014;
// The expected box texts and titles are compared whole against the transcript's record of each
// message box.
const wchar_t kPathBoxText[] = L"安装路径非法，请重新修改！";
const wchar_t kBackupBoxText[] = L"备份路径非法，请重新修改！";
const wchar_t kErrorTitle[] = L"错误";
const wchar_t kExitQuestion[] = L"您确定要退出安装程序？";

using qeltest::Environment;

// Lets the tests pass the layout constants straight to InstallerSession::Click.
void Click(const InstallerSession& s, POINT p) { s.Click(p.x, p.y); }

std::wstring ScreenshotPath(const std::wstring& name)
{
    // The folder sits beside the binary folder. CreateDirectoryW's result is ignored because the
    // folder may already exist, and the name gets a .png extension.
    const std::wstring folder = qeltest::BinDir() + L"\\..\\window-screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name + L".png";
}

LaunchRequest WindowInstaller(Environment environment, const wchar_t* program = L"qeltest_window_installer.exe")
{
    // The launcher's time-out of 240 s ends a run that a test leaves behind. The program defaults
    // to the test installer; the product tests name their own.
    LaunchRequest request;
    request.program = qeltest::BinPath(program);
    request.environment = std::move(environment);
    request.timeoutSeconds = 240;
    return request;
}

int RawIndex(const Transcript& t, const std::wstring& record)
{
    // Returns a character offset into the raw transcript, so comparing two offsets shows which
    // record was written first; -1 when the record is absent.
    const size_t at = t.raw.find(record);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

bool HasLineStartingWith(const Transcript& t, const std::wstring& prefix) { return t.IndexStartingWith(prefix) >= 0; }

bool WaitForCompletion(const InstallerSession& s, unsigned timeoutMs = 120000)
{
    // Done once the finish message appears at least once, with a default limit of 120 s.
    return WaitFor([&] { return s.Current().CountMessages(kInstallFinished) > 0; }, timeoutMs);
}

// The completion view's greeting as an accessibility client reads it: the texts shown on its line,
// left to right, and the line's distances from the window's left and right edges.
struct Greeting {
    std::wstring text;
    LONG leftGap = 0;
    LONG rightGap = 0;
};

// A control can be in the tree while hidden; only items without STATE_SYSTEM_INVISIBLE count as
// shown.
bool Shown(const qeltest::AccessibleItem& item) { return (item.state & STATE_SYSTEM_INVISIBLE) == 0; }

bool ReadGreeting(HWND window, Greeting& greeting)
{
    // The line is anchored on the shown item named exactly 欢迎成为. The result is false when there is
    // no such item or the window rectangle cannot be read.
    const std::vector<qeltest::AccessibleItem> items = qeltest::ReadAccessibleChildren(window);
    const auto start = std::find_if(items.begin(), items.end(),
                                    [](const qeltest::AccessibleItem& item) { return item.name == L"欢迎成为" && Shown(item); });
    RECT frame = {};
    if (start == items.end() || !GetWindowRect(window, &frame))
        return false;
    std::vector<qeltest::AccessibleItem> line;
    for (const qeltest::AccessibleItem& item : items)
        if (Shown(item) && item.role == ROLE_SYSTEM_STATICTEXT && std::abs(item.location.top - start->location.top) <= 2)
            line.push_back(item);
    // Sorting by left edge joins the names in the order they appear on screen.
    std::sort(line.begin(), line.end(), [](const qeltest::AccessibleItem& a, const qeltest::AccessibleItem& b) {
        return a.location.left < b.location.left;
    });
    greeting.text.clear();
    for (const qeltest::AccessibleItem& item : line)
        greeting.text += item.name;
    // Both gaps use screen coordinates (accLocation and GetWindowRect), so they can be compared
    // directly: a frame left of 100 and a line starting at 250 give a leftGap of 150.
    greeting.leftGap = line.front().location.left - frame.left;
    greeting.rightGap = frame.right - line.back().location.right;
    return true;
}

// Until the completion view shows its greeting; with expected, until the greeting reads so.
bool WaitForGreeting(const InstallerSession& s, Greeting& greeting, const std::wstring& expected = std::wstring())
{
    // The window is read again every 100 ms for up to 60 s. An empty expected accepts any
    // greeting; otherwise the joined text must match exactly.
    return WaitFor([&] { return ReadGreeting(s.Window(), greeting) && (expected.empty() || greeting.text == expected); }, 60000);
}

bool WaitForCompletionView(const InstallerSession& s)
{
    Greeting greeting;
    // Both waits must succeed, in this order, with the greeting read only after the finish
    // message.
    return WaitForCompletion(s) && WaitForGreeting(s, greeting);
}

// The message boxes of the run are answered by the launcher: until none is on the screen.
bool WaitForBoxesGone()
{
    // #32770 is the dialog class that message boxes use. Any such window from another process
    // keeps the wait going, not only this run's boxes.
    return WaitFor([] { return qeltest::FindTopLevelWindow(L"#32770") == nullptr; }, 60000);
}

// Replaces the text of the folder edit through the keyboard.
void TypeFolder(const InstallerSession& s, const std::wstring& folder)
{
    // The click gives the edit the focus, Ctrl+A selects its text and Delete clears it, so the
    // typed folder replaces the old text. An empty folder leaves the edit empty.
    Click(s, kEditInstallPath);
    s.PressKey('A', VK_CONTROL);
    s.PressKey(VK_DELETE);
    s.Type(folder);
}

std::wstring BeforeInstallLine(const std::wstring& folder, bool desktop, bool autoStart)
{
    // Builds the exact BeforeInstall debug line, CRLF included: desktop false and autoStart true
    // give DesktopShortcutChk=false ShouldStartWithWindowsChk=true, and QuickLaunchChk is always
    // nil.
    return std::wstring(L"xm event BeforeInstall InstallPath=") + folder + L" LicenceChk=true DesktopShortcutChk=" +
           (desktop ? L"true" : L"false") + L" ShouldStartWithWindowsChk=" + (autoStart ? L"true" : L"false") +
           L" QuickLaunchChk=nil\r\n";
}

// A folder for one run, with the recorder in it under the name the test installer launches.
class WindowRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Paired with CoUninitialize in TearDown.
        CoInitialize(nullptr);  // accessibility clients talk to the window through COM
        m_folder = m_temp.File(L"App");
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
        // Named Launched.exe, the recorder leaves Launched.exe.txt beside itself when it is
        // started, and ProductLaunched waits for that file.
        ASSERT_TRUE(CopyFileW(qeltest::BinPath(L"qeltest_recorder.exe").c_str(), (m_folder + L"\\Launched.exe").c_str(), FALSE));
        m_journal = m_temp.File(L"journal.txt");
        // The answer body 1234 is what the "xm welcome number 1234" lines and the greetings with
        // 1234 expect; WelcomeNumbers replaces it for each case.
        nettest::SetWelcomeAnswer(200, "1234");
    }

    void TearDown() override { CoUninitialize(); }

    Environment Env(Environment extra = {}) const
    {
        // The test's folder and journal come first and the extra entries after them. An extra with
        // the same name, such as FreeSpaceCheck's QELTEST_PATH, is therefore set later and wins in
        // the started process.
        Environment environment = {{L"QELTEST_PATH", m_folder}, {L"KVSTAT_JOURNAL", m_journal}};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return environment;
    }

    bool ProductLaunched(unsigned timeoutMs) const
    {
        // This is the record file of the recorder copied in SetUp; its existence means the product
        // was started.
        const std::wstring record = m_folder + L"\\Launched.exe.txt";
        return WaitFor([&] { return qeltest::FileExists(record); }, timeoutMs);
    }

    std::string Journal() const
    {
        std::string text;
        // The journal is read whole each time, so the positions of its records can be compared.
        qeltest::ReadTextFile(m_journal, text);
        return text;
    }

    // The install script's first event waits until ReleaseInstall.
    std::pair<std::wstring, std::wstring> HeldInstall() const { return {L"QELTEST_INSTALL_UNTIL", m_temp.File(L"install-may-end")}; }
    // The held install waits for this file to be created, even empty. When the write fails, the
    // ASSERT ends only this helper, not the calling test.
    void ReleaseInstall() const { ASSERT_TRUE(qeltest::WriteTextFile(m_temp.File(L"install-may-end"), "")); }

    qeltest::TempDir m_temp;
    std::wstring m_folder;
    std::wstring m_journal;
};

// The progress label's value as an accessibility client reads it; -1 while it shows none.
int ProgressLabelValue(HWND window)
{
    qeltest::AccessibleItem label;
    // The label is found by its name prefix. The number after the first '(' is read with _wtoi,
    // which stops at the first non-digit, so a name continuing "(42" after the prefix gives 42.
    if (!qeltest::FindAccessible(window, L"安装中", label))
        return -1;
    const size_t open = label.name.find(L'(');
    return open == std::wstring::npos ? -1 : _wtoi(label.name.c_str() + open + 1);
}

TEST_F(WindowRun, TheWholeInstallByMouseEndsInTheLaunchedProduct)
{
    // HeldInstall keeps the install waiting, so the install view can be captured before it moves
    // on.
    InstallerSession s(WindowInstaller(Env({HeldInstall()})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    wchar_t title[64] = {};
    GetWindowTextW(s.Window(), title, 64);
    EXPECT_STREQ(L"QelTest安装", title);
    RECT client = {};
    GetClientRect(s.Window(), &client);
    // At 100 % the client area is exactly the 600 x 460 layout.
    EXPECT_EQ(600, client.right);
    EXPECT_EQ(460, client.bottom);
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"init-view")));

    Click(s, kBtnInstall);
    ASSERT_TRUE(s.WaitForLine(L"xm event OnInstall")) << s.Current().raw;
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"install-view")));
    ReleaseInstall();
    ASSERT_TRUE(WaitForCompletionView(s)) << s.Current().raw;
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"complete-view")));
    // Until the start button is clicked, nothing of the product has been started and no
    // AfterComplete has been logged.
    EXPECT_FALSE(HasLineStartingWith(s.Current(), L"xm event AfterComplete")) << "the product starts only on the click";
    EXPECT_FALSE(qeltest::FileExists(m_folder + L"\\Launched.exe.txt"));

    Click(s, kBtnStart);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, true, true))) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm event OnInstall elapse=0\r\n")) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm welcome number 1234\r\n")) << t.raw;
    EXPECT_EQ(1, t.CountMessages(kInstallFinished));
    // The offsets must rise in this order: BeforeComplete, the finish message, the launch,
    // AfterComplete.
    const int finished = RawIndex(t, L"message: 3014 ");
    const int launched = RawIndex(t, L"debug: xm ProcessLauncherExplorerLevel~!\\r\\n");
    const int afterComplete = RawIndex(t, L"debug: xm event AfterComplete");
    EXPECT_GT(finished, RawIndex(t, L"debug: xm event BeforeComplete")) << t.raw;
    EXPECT_GT(launched, finished) << t.raw;
    EXPECT_GT(afterComplete, launched) << t.raw;
    EXPECT_TRUE(ProductLaunched(60000)) << "started through explorer.exe";
    EXPECT_TRUE(t.HasLine(L"xm event AfterComplete progress=100\r\n")) << "the last tick published the full bar\n" << t.raw;

    const std::string journal = Journal();
    // The ticked options are reported in the journal as 25103 and 25105, with the desktop option
    // first.
    const size_t desktop = journal.find("stat_mutilaction [25103] 1 0");
    const size_t autoStart = journal.find("stat_mutilaction [25105] 1 0");
    EXPECT_NE(std::string::npos, desktop) << journal;
    EXPECT_NE(std::string::npos, autoStart) << journal;
    EXPECT_LT(desktop, autoStart) << journal;
}

// The real product through its window, desktop shortcut unticked: the same install as the silent
// one (files, registry, service, start-menu shortcuts) but without the desktop shortcut, and the
// product running at the end.
TEST(ProductWindow, InstallsTheProductFromTheInitViewToTheRunningProduct)
{
    // This test is not a WindowRun, so it sets the welcome answer itself.
    nettest::SetWelcomeAnswer(200, "1234");
    InstallerSession s(WindowInstaller({}, L"qeltest_product_window.exe"));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kCheckDesktopLaunch);
    Click(s, kBtnInstall);
    // The real install gets up to 300 s.
    ASSERT_TRUE(WaitForCompletion(s, 300000)) << s.Current().raw;
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"product-complete-view")));
    Click(s, kBtnStart);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm welcome number 1234\r\n")) << t.raw;
    const int finished = RawIndex(t, L"message: 3014 ");
    EXPECT_GT(finished, RawIndex(t, L"debug: xm UnCompress successful.")) << t.raw;
    EXPECT_GT(RawIndex(t, L"debug: xm ProcessLauncherExplorerLevel~!"), finished) << t.raw;

    // The folder, registry values, service and start-menu shortcut of the real product are checked
    // after the run.
    const std::wstring folder = L"C:\\Program Files (x86)\\Tarvik\\Navolo";
    for (const wchar_t* name : {L"Navolo.exe", L"NvSS.exe", L"func_helper.dll", L"kvstat.dll", L"Uninst.dar0", L"Uninst.dar1"})
        EXPECT_TRUE(qeltest::FileExists(folder + L"\\" + name)) << qeltest::WideToUtf8(name);
    EXPECT_EQ(folder, qeltest::ReadRegValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Navolo", L"AppPath").text);
    EXPECT_EQ(L"Navolo",
              qeltest::ReadRegValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Navolo",
                                    L"DisplayName").text);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), qeltest::ServiceState(L"nvss"));
    EXPECT_TRUE(qeltest::FileExists(qeltest::KnownFolder(FOLDERID_CommonPrograms) + L"\\Navolo\\Navolo.lnk"));
    EXPECT_FALSE(qeltest::FileExists(qeltest::KnownFolder(FOLDERID_Desktop) + L"\\Navolo.lnk")) << "the option was unticked";

    HWND product = nullptr;
    // The product's window is matched by exact class and title, within 15 s.
    EXPECT_TRUE(WaitFor([&] { return (product = FindWindowW(L"CDlgSearch", L"Navolo")) != nullptr; }, 15000))
        << "the product runs (started through explorer.exe)";
    const std::wstring trace = qeltest::KnownFolder(FOLDERID_LocalAppData) + L"\\Tarvik\\Navolo\\Navolo.trace";
    EXPECT_TRUE(qeltest::FileExists(trace));
    if (product != nullptr)
        SendMessageTimeoutW(product, 3023, 0, 0, SMTO_BLOCK, 5000, nullptr);
}

TEST_F(WindowRun, UntickedOptionsAreWrittenAndReported)
{
    // With QELTEST_COMPLETE_VIEW set to 0 the run ends without the completion view, so Finish
    // needs no further click.
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    // Each click toggles an option that starts ticked.
    Click(s, kCheckDesktopLaunch);
    Click(s, kCheckAutoStartup);
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, false, false))) << t.raw;
    const std::string journal = Journal();
    // The unticked options give 25104 and 25106, each one above the code of the same option
    // ticked.
    EXPECT_NE(std::string::npos, journal.find("stat_mutilaction [25104] 1 0")) << journal;
    EXPECT_NE(std::string::npos, journal.find("stat_mutilaction [25106] 1 0")) << journal;
}

TEST_F(WindowRun, WithoutTheCompletionViewTheProductStartsRightAfterTheBarIsFull)
{
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    const int finished = RawIndex(t, L"message: 3014 ");
    // The finish message must be present and not at the very start of the transcript.
    EXPECT_GT(finished, 0) << t.raw;
    EXPECT_GT(RawIndex(t, L"debug: xm ProcessLauncherExplorerLevel~!"), finished) << t.raw;
    EXPECT_GT(RawIndex(t, L"debug: xm event AfterComplete"), finished) << t.raw;
    EXPECT_TRUE(ProductLaunched(60000));
}

struct CheckCase {
    // The name becomes both the test's name (CheckName) and its printed form (PrintTo).
    const char* name;
    const wchar_t* typed;   // the folder typed into the edit; null keeps the test's folder
    const wchar_t* backup;  // BackUpPath
    const wchar_t* text;
};

// gtest prints a parameter through PrintTo, and printing only the name keeps failure messages
// short.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Each case gets WindowRun's folder, recorder and journal.
class InstallChecks : public WindowRun, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(InstallChecks, ShowTheirBoxAndStayOnTheInitView)
{
    const CheckCase& c = GetParam();
    Environment extra;
    // QELTEST_BACKUP is set only when a case names a backup path; the other cases keep the
    // default.
    if (c.backup != nullptr)
        extra.emplace_back(L"QELTEST_BACKUP", c.backup);
    InstallerSession s(WindowInstaller(Env(extra)));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    if (c.typed != nullptr)
        TypeFolder(s, c.typed);
    Click(s, kBtnInstall);
    // The test first waits until a box has been recorded, then until none is on screen, so that
    // the close click below reaches the window and not a box.
    ASSERT_TRUE(WaitFor([&] { return !s.Current().boxes.empty(); }, 60000)) << s.Current().raw;
    ASSERT_TRUE(WaitForBoxesGone());
    EXPECT_FALSE(HasLineStartingWith(s.Current(), L"xm event BeforeInstall")) << s.Current().raw;
    Click(s, kBtnClose);  // asks; the launcher answers with the default button, OK
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    // There must be exactly two boxes: the check's own warning, then the exit question raised by
    // the close.
    ASSERT_EQ(2u, t.boxes.size()) << t.raw;
    EXPECT_EQ(c.text, t.boxes[0].text);
    EXPECT_EQ(kErrorTitle, t.boxes[0].title);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONWARNING), t.boxes[0].style);
    EXPECT_EQ(kExitQuestion, t.boxes[1].text);
    // No OnInstall means the check stopped the install before it began.
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event OnInstall")) << t.raw;
}

std::string CheckName(const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; }

// "C:\" followed by 260 x's is 263 characters, more than MAX_PATH's 260.
const std::wstring kLongFolder = L"C:\\" + std::wstring(260, L'x');

// Every case but the last types a bad folder into the edit; IllegalBackupPath keeps the test's
// folder and makes only the backup path bad.
INSTANTIATE_TEST_SUITE_P(Window, InstallChecks, ::testing::Values(
    CheckCase{"EmptyFolder", L"", nullptr, kPathBoxText},
    CheckCase{"RelativeFolder", L"Program", nullptr, kPathBoxText},
    CheckCase{"DriveThatDoesNotExist", L"Q:\\Navolo", nullptr, kPathBoxText},
    CheckCase{"FolderLongerThanAPath", kLongFolder.c_str(), nullptr, kPathBoxText},
    CheckCase{"IllegalBackupPath", nullptr, L"Program", kBackupBoxText}), CheckName);

// S: is a 16 MB file system of its own (small_drive.sh), where the machine allows mounting one.
class FreeSpaceCheck : public WindowRun
{
protected:
    void SetUp() override
    {
        // WindowRun::SetUp runs first, so the recorder and journal are ready for this fixture too.
        WindowRun::SetUp();
        m_smallFolder = L"S:\\App";
        // The result is not checked because S: may be missing; the skip below catches that case.
        CreateDirectoryW(m_smallFolder.c_str(), nullptr);
        ULARGE_INTEGER total = {};
        // A total above 64 MB (64 << 20 = 67108864 bytes) means S: is not the small drive. m_free
        // keeps the free bytes for ANeedEqualToTheFreeSpaceIsEnough.
        if (!GetDiskFreeSpaceExW(L"S:\\", nullptr, &total, &m_free) || total.QuadPart > (64ull << 20))
            GTEST_SKIP() << "no small drive S: here (mounting a tmpfs was not allowed)";
    }
    std::wstring m_smallFolder;
    ULARGE_INTEGER m_free = {};
};

TEST_F(FreeSpaceCheck, ANeedAboveTheFreeSpaceShowsItInMegabytes)
{
    // The need of 57999360 bytes is 55.3125 MB (57999360 / 1048576), which the box shows to two
    // decimals as 55.31MB, and it is more than the small drive has free.
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_PATH", m_smallFolder}, {L"QELTEST_NEED", L"57999360"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(WaitFor([&] { return !s.Current().boxes.empty(); }, 60000)) << s.Current().raw;
    ASSERT_TRUE(WaitForBoxesGone());
    Click(s, kBtnClose);
    const Transcript t = s.Finish();
    ASSERT_EQ(2u, t.boxes.size()) << t.raw;
    EXPECT_EQ(L"磁盘剩余可用空间不足,安装程序需要55.31MB的空间来完成安装！", t.boxes[0].text);
    EXPECT_EQ(L"提示", t.boxes[0].title);
    // Unlike the path checks' warning, this box is informational and has its own title.
    EXPECT_EQ(static_cast<unsigned>(MB_ICONINFORMATION), t.boxes[0].style);
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event BeforeInstall")) << t.raw;
}

TEST_F(FreeSpaceCheck, ANeedEqualToTheFreeSpaceIsEnough)
{
    // The need equals the free bytes measured in SetUp, the largest need that still passes.
    const std::wstring need = std::to_wstring(m_free.QuadPart);
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_PATH", m_smallFolder}, {L"QELTEST_NEED", need},
                                            {L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    // The space at the end of the prefix makes sure the path is exactly S:\App.
    EXPECT_TRUE(HasLineStartingWith(t, L"xm event BeforeInstall InstallPath=S:\\App ")) << t.raw;
}

TEST_F(WindowRun, TheLicenceOptionDisablesAndEnablesTheInstallButton)
{
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    // The licence option starts ticked, and this click unticks it.
    Click(s, kCheckLicence);
    qeltest::AccessibleItem licence;
    // The checked state is read through MSAA, and the wait gives the window time to handle the
    // click.
    ASSERT_TRUE(WaitFor([&] { return qeltest::FindAccessible(s.Window(), L"我已阅读并同意", licence) && !(licence.state & STATE_SYSTEM_CHECKED); }, 30000));
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"licence-unticked")));
    Click(s, kBtnInstall);
    // The window handles the clicks in order: once the second one has ticked the option, the
    // first has been handled, and its debug line, had there been one, written.
    Click(s, kCheckLicence);
    ASSERT_TRUE(WaitFor([&] { return qeltest::FindAccessible(s.Window(), L"我已阅读并同意", licence) && (licence.state & STATE_SYSTEM_CHECKED); }, 30000));
    // The install click made while the option was unticked left no BeforeInstall line.
    EXPECT_FALSE(HasLineStartingWith(s.Current(), L"xm event BeforeInstall")) << s.Current().raw;
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, true, true))) << t.raw;
}

// The licence link opens the configured address through the shell: an address of a scheme of the
// test's own, whose open command is the recorder, shows what the shell was given.
TEST_F(WindowRun, TheLicenceLinkOpensTheLicenceAddressThroughTheShell)
{
    const std::wstring handler = m_folder + L"\\Licence.exe";
    ASSERT_TRUE(CopyFileW(qeltest::BinPath(L"qeltest_recorder.exe").c_str(), handler.c_str(), FALSE));
    const wchar_t kScheme[] = L"qeltestlicence";
    qel::CRegKey command;
    // Creates a URL scheme of the test's own under HKEY_CLASSES_ROOT. Its open command starts the
    // recorder, copied as Licence.exe, with the address as its argument.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::wstring(kScheme) + L"\\shell\\open\\command").c_str(), 0,
                                             nullptr, 0, KEY_WRITE, nullptr, command.Put(), nullptr));
    // Deletes the whole scheme tree when the test ends, whichever way it ends.
    const qel::CScopeGuard removeScheme([&] { RegDeleteTreeW(HKEY_CLASSES_ROOT, kScheme); });
    const std::wstring line = L"\"" + handler + L"\" \"%1\"";
    // The size includes the terminating NUL: (size + 1) * 2 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(command.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                            static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t))));
    qel::CRegKey scheme;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, kScheme, 0, KEY_WRITE, scheme.Put()));
    // The empty "URL Protocol" value marks the key as a URL scheme that the shell can open
    // addresses with.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scheme.Get(), L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)));

    InstallerSession s(WindowInstaller(Env({{L"QELTEST_LICENCE_URL", L"qeltestlicence:agreement"}, {L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnLicenceLink);
    std::string record;
    // The record counts only once it contains a newline, so a line still being written is not
    // checked.
    EXPECT_TRUE(WaitFor([&] { return qeltest::ReadTextFile(handler + L".txt", record) && record.find('\n') != std::string::npos; }, 30000))
        << s.Current().raw;
    EXPECT_NE(record.find("qeltestlicence:agreement"), std::string::npos) << record;
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, true, true))) << t.raw;
}

TEST_F(WindowRun, AHiddenAutoStartOptionStillWritesItsSelection)
{
    // QELTEST_AUTOSTART_VISIBLE set to 0 hides the option; its default, ticked, must still reach
    // the BeforeInstall line.
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_AUTOSTART_VISIBLE", L"0"}, {L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"autostart-hidden")));
    Click(s, kCheckAutoStartup);  // nothing there to untick
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, true, true))) << t.raw;
}

TEST_F(WindowRun, AnEmptyPlaceholderGlobalLeavesTheEditTextAsItIs)
{
    // An empty QELTEST_PATH leaves the placeholder text in the edit (logged below), and the path
    // check then refuses it.
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_PATH", L""}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);  // "$global_install_path$" names no drive
    ASSERT_TRUE(WaitFor([&] { return !s.Current().boxes.empty(); }, 60000)) << s.Current().raw;
    ASSERT_TRUE(WaitForBoxesGone());
    Click(s, kBtnClose);
    const Transcript t = s.Finish();
    ASSERT_FALSE(t.boxes.empty()) << t.raw;
    EXPECT_EQ(kPathBoxText, t.boxes[0].text);
    EXPECT_TRUE(t.HasLine(L"xm install path edit: $global_install_path$, placeholder global_install_path\r\n")) << t.raw;
    EXPECT_FALSE(t.HasLine(L"xm -----------------------------\r\n")) << t.raw;
}

TEST_F(WindowRun, CloseOnTheInitViewAsksAndCancelKeepsTheWindow)
{
    LaunchRequest request = WindowInstaller(Env());
    // The launcher answers the boxes in this order: Cancel for the first exit question, OK for the
    // second.
    request.answers = {L"cancel", L"ok"};
    InstallerSession s(request);
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnClose);
    ASSERT_TRUE(WaitFor([&] { return !s.Current().boxes.empty(); }, 60000)) << s.Current().raw;
    ASSERT_TRUE(WaitForBoxesGone());
    // After Cancel the process is still running and its window still exists.
    EXPECT_FALSE(s.Exited(0));
    EXPECT_TRUE(IsWindow(s.Window()));
    Click(s, kBtnClose);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    ASSERT_EQ(2u, t.boxes.size()) << t.raw;
    for (const qeltest::MessageBoxRecord& box : t.boxes) {
        EXPECT_EQ(kExitQuestion, box.text);
        EXPECT_EQ(L"提醒", box.title);
        EXPECT_EQ(static_cast<unsigned>(MB_OKCANCEL | MB_ICONQUESTION), box.style);
    }
    EXPECT_EQ(IDCANCEL, t.boxes[0].answer);
    EXPECT_EQ(IDOK, t.boxes[1].answer);
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event BeforeInstall")) << t.raw;
    // No finish message, because the install never started.
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
}

TEST_F(WindowRun, AltF4AndOtherClosesWaitForTheInstallThenCloseTheCompletionViewWithoutLaunching)
{
    InstallerSession s(WindowInstaller(Env({HeldInstall()})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(s.WaitForLine(L"xm event OnInstall")) << s.Current().raw;
    int shown = -1;
    ASSERT_TRUE(WaitFor([&] { return (shown = ProgressLabelValue(s.Window())) >= 0; }, 60000));
    // The click on the background brings the window forward without hitting a control, so Alt+F4
    // goes to the installer.
    Click(s, kNeutralPoint);
    s.PressKey(VK_F4, VK_MENU);
    // Three kinds of close are tried during the install: Alt+F4, WM_CLOSE and the system menu's
    // SC_CLOSE.
    PostMessageW(s.Window(), WM_CLOSE, 0, 0);
    PostMessageW(s.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    // A timer message comes only when no posted message or input waits: once the label has
    // moved on, the closes have been handled, while the install still runs.
    ASSERT_TRUE(WaitFor([&] { return ProgressLabelValue(s.Window()) > shown; }, 60000)) << s.Current().raw;
    // None of the three closes ended the run.
    EXPECT_FALSE(s.Exited(0)) << s.Current().raw;
    ReleaseInstall();
    ASSERT_TRUE(WaitForCompletionView(s)) << s.Current().raw;
    EXPECT_TRUE(s.Current().boxes.empty());
    EXPECT_FALSE(s.Exited(0)) << "the completion view waits for the user";
    Click(s, kNeutralPoint);
    // On the completion view Alt+F4 ends the run, and the checks below show that the product was
    // not launched.
    s.PressKey(VK_F4, VK_MENU);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm event BeforeComplete\r\n")) << t.raw;
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event AfterComplete")) << t.raw;
    EXPECT_FALSE(HasLineStartingWith(t, L"xm ProcessLauncherExplorerLevel")) << "the only way to the product" << t.raw;
}

TEST_F(WindowRun, TheCloseButtonOnTheCompletionViewEndsWithoutLaunching)
{
    InstallerSession s(WindowInstaller(Env()));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(WaitForCompletionView(s)) << s.Current().raw;
    Click(s, kBtnClose);
    // 30 s is enough here, because the close button ends the run without launching anything.
    const Transcript t = s.Finish(30000);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event AfterComplete")) << t.raw;
    EXPECT_FALSE(HasLineStartingWith(t, L"xm ProcessLauncherExplorerLevel")) << "the only way to the product" << t.raw;
}

// The label as an accessibility client reads it while the worker holds its first event: it climbs
// to 98 and stays there until the worker reports.
TEST_F(WindowRun, TheLabelStaysAtNinetyEightUntilTheWorkerReports)
{
    // The install is held and the completion view is switched off, so the label can only be
    // watched while the worker is waiting.
    InstallerSession s(WindowInstaller(Env({HeldInstall(), {L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(s.WaitForLine(L"xm event OnInstall")) << s.Current().raw;
    std::vector<int> seen;
    // Every label value read is collected until one reaches 98; reads of -1, when there is no
    // label yet, are left out.
    ASSERT_TRUE(WaitFor([&] {
        const int value = ProgressLabelValue(s.Window());
        if (value >= 0)
            seen.push_back(value);
        return value >= 98;
    }, 120000)) << s.Current().raw;
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"install-view-at-98")));
    // more ticks of the progress timer: the label stays where it is
    for (int i = 0; i < 10; ++i) {
        qeltest::Pump(250);
        const int value = ProgressLabelValue(s.Window());
        if (value >= 0)
            seen.push_back(value);
    }
    ReleaseInstall();
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    // 98 must be both the highest value seen and the last one, and the sequence must never fall.
    EXPECT_EQ(98, *std::max_element(seen.begin(), seen.end()));
    EXPECT_EQ(98, seen.back());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the bar only climbs";
    EXPECT_TRUE(HasLineStartingWith(t, L"xm install worker done")) << t.raw;
}

struct WelcomeCase {
    const char* name;
    // body is the raw answer given to SetWelcomeAnswer, and line is the debug line it must
    // produce.
    const char* body;
    const wchar_t* line;
    const wchar_t* greeting;  // the completion view's line as shown
};

// The greeting shown when there is no number, with no ordinal in it.
const wchar_t kGreetingWithoutNumber[] = L"欢迎成为“Navolo 搜友”";

// The greeting line is centred in the window, however many boxes it holds, and with none.
void ExpectGreeting(const InstallerSession& s, const std::wstring& expected)
{
    Greeting greeting;
    EXPECT_TRUE(WaitForGreeting(s, greeting, expected)) << qeltest::WideToUtf8(greeting.text);
    // Centred within 2 px: gaps of 150 and 151 pass, 150 and 153 fail.
    EXPECT_NEAR(greeting.leftGap, greeting.rightGap, 2) << qeltest::WideToUtf8(greeting.text);
}

void PrintTo(const WelcomeCase& c, std::ostream* os) { *os << c.name; }

class WelcomeNumbers : public WindowRun, public ::testing::WithParamInterface<WelcomeCase> {};

TEST_P(WelcomeNumbers, AreShownOneCharacterABox)
{
    // Set after WindowRun::SetUp, so it replaces the 1234 given there.
    nettest::SetWelcomeAnswer(200, GetParam().body);
    InstallerSession s(WindowInstaller(Env()));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(WaitForCompletion(s)) << s.Current().raw;
    ExpectGreeting(s, GetParam().greeting);
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(std::wstring(L"welcome-") + qeltest::Utf8ToWide(GetParam().name))));
    Click(s, kBtnClose);
    const Transcript t = s.Finish();
    EXPECT_TRUE(t.HasLine(GetParam().line)) << t.raw;
}

// Gives each case the name from its WelcomeCase instead of an index.
std::string WelcomeName(const ::testing::TestParamInfo<WelcomeCase>& info) { return info.param.name; }

// An answer without a number gives 0, which is no number: the line greets without an ordinal.
INSTANTIATE_TEST_SUITE_P(Window, WelcomeNumbers, ::testing::Values(
    WelcomeCase{"FourDigits", "1234", L"xm welcome number 1234\r\n", L"欢迎成为第1234位“Navolo 搜友”"},
    WelcomeCase{"SpacesAndALineBreak", "  42\n", L"xm welcome number 42\r\n", L"欢迎成为第42位“Navolo 搜友”"},
    WelcomeCase{"Negative", "-7", L"xm welcome number -7\r\n", L"欢迎成为第-7位“Navolo 搜友”"},
    WelcomeCase{"Letters", "abc", L"xm welcome number 0\r\n", kGreetingWithoutNumber}), WelcomeName);

TEST_F(WindowRun, AnUnreachableServerGreetsWithoutANumberAndLogsTheLibcurlCode)
{
    InstallerSession s(WindowInstaller(Env(), L"qeltest_window_unreachable.exe"));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnInstall);
    ASSERT_TRUE(WaitForCompletion(s)) << s.Current().raw;
    ExpectGreeting(s, kGreetingWithoutNumber);
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"welcome-unreachable")));
    Click(s, kBtnClose);
    const Transcript t = s.Finish();
    // 7 is libcurl's code for a failed connect (CURLE_COULDNT_CONNECT), logged together with its
    // text.
    EXPECT_TRUE(t.HasLine(L"xm querynumber 7-Couldn't connect to server")) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm welcome number 0\r\n")) << t.raw;
}

// The stack a new thread of the program reserves when it asks for none in particular: the size
// its PE header gives.
SIZE_T StackReserveOf(const std::wstring& program)
{
    std::string image;
    // Read as raw bytes; fewer than 0x40 bytes cannot hold the DOS header.
    if (!qeltest::ReadTextFile(program, image) || image.size() < 0x40)
        return 0;
    // Offset 0x3C of the DOS header (e_lfanew) holds the file offset of the NT headers.
    const auto peOffset = *reinterpret_cast<const DWORD*>(image.data() + 0x3C);
    // The NT headers must lie wholly inside the image before they are read.
    if (peOffset + sizeof(IMAGE_NT_HEADERS32) > image.size())
        return 0;
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + peOffset);
    // Returns 0 unless the PE signature is there; the 32-bit header layout is read, to match a
    // 32-bit program.
    return headers->Signature == IMAGE_NT_SIGNATURE ? headers->OptionalHeader.SizeOfStackReserve : 0;
}

// What a 32-bit process that has used up its address space looks like, made from outside: all of
// the process's free address space is reserved in pieces a little smaller than a thread's stack,
// then every other piece (in address order) is given back. The memory the process has goes on
// working, and so do its allocations that fit in a hole; a new thread's stack fits nowhere.
bool LeaveNoRoomForAThread(HANDLE process, SIZE_T stackReserve)
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const SIZE_T granularity = system.dwAllocationGranularity;
    // Rounds the reserve down to the allocation granularity, then takes one granule off: a 1 MB
    // reserve with 64 KB granularity gives 1048576 - 65536 = 983040 bytes.
    const SIZE_T piece = stackReserve / granularity * granularity - granularity;
    // No stack size, or a reserve of exactly one granule, leaves no piece.
    if (stackReserve == 0 || piece == 0)
        return false;
    std::vector<char*> pieces;
    // Reserves pieces until none fits any more, which VirtualAllocEx signals by returning null.
    while (void* at = VirtualAllocEx(process, nullptr, piece, MEM_RESERVE, PAGE_NOACCESS))
        pieces.push_back(static_cast<char*>(at));
    // the rest, in the smallest pieces there are, stays reserved
    while (VirtualAllocEx(process, nullptr, granularity, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
    }
    // Sorted by address, so freeing indexes 0, 2, 4 frees every other piece. Each hole then has
    // reserved neighbours and is one granule too small for a stack.
    std::sort(pieces.begin(), pieces.end());
    size_t holes = 0;
    for (size_t i = 0; i < pieces.size(); i += 2)
        holes += VirtualFreeEx(process, pieces[i], 0, MEM_RELEASE) ? 1 : 0;
    // False when no hole was made.
    return holes > 0;
}

// The worker that runs the install cannot start: the install button's click then ends in a box
// that says so, and the run ends cleanly, with nothing installed and nothing reported: the
// window goes, the process ends with 0 and its single-instance guard is free for the next start.
TEST_F(WindowRun, AnInstallWorkerThatCannotStartEndsTheRunWithABox)
{
    InstallerSession s(WindowInstaller(Env()));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    DWORD processId = 0;
    GetWindowThreadProcessId(s.Window(), &processId);
    // VirtualAllocEx and VirtualFreeEx on another process need PROCESS_VM_OPERATION.
    qel::CHandle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION, FALSE, processId));
    ASSERT_TRUE(process);
    // The address space is filled before the install click, so creating the worker thread is the
    // step that fails.
    ASSERT_TRUE(LeaveNoRoomForAThread(process.Get(), StackReserveOf(qeltest::BinPath(L"qeltest_window_installer.exe"))));

    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(HasLineStartingWith(t, L"xm _beginthreadex failed.xm file:")) << t.raw;
    ASSERT_EQ(1u, t.boxes.size()) << t.raw;
    EXPECT_EQ(L"安装无法开始：电脑的可用资源暂时不足。\r\n请关闭一些程序后，重新运行安装程序。", t.boxes[0].text);
    EXPECT_EQ(kErrorTitle, t.boxes[0].title);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR), t.boxes[0].style);
    // BeforeInstall still appears, so the failure comes after the checks and before OnInstall.
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, true, true))) << t.raw;
    EXPECT_FALSE(HasLineStartingWith(t, L"xm event OnInstall")) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
    EXPECT_EQ(std::string::npos, Journal().find("stat_mutilaction [2510")) << "no install was started, none is reported";
    // Opening fails once no process holds the mutex any longer, and EXPECT_FALSE checks exactly
    // that.
    qel::CHandle guard(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}108"));
    EXPECT_FALSE(guard) << "the single-instance guard ended with the run";
}

TEST_F(WindowRun, ASecondStartBringsTheFirstWindowForwardAndEndsWithZero)
{
    InstallerSession first(WindowInstaller(Env()));
    ASSERT_NE(nullptr, first.WaitForWindow()) << first.Current().raw;
    // A visible popup of this process takes the foreground first, so the check afterwards shows
    // that the second start brought the first window forward, not that it already had the focus.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == other; }, 10000));
    // Launch runs the second start to its end and returns its transcript.
    const Transcript second = qeltest::Launch(WindowInstaller(Env()));
    ASSERT_TRUE(second.exited) << second.raw;
    EXPECT_EQ(0u, second.exitCode);
    EXPECT_TRUE(second.HasLine(L"xm CreateAppInstance return true")) << second.raw;
    // the X server hands the focus over asynchronously, later under load
    WaitFor([&] { return GetForegroundWindow() == first.Window(); }, 30000);
    EXPECT_EQ(first.Window(), GetForegroundWindow());
    // The popup is destroyed before the close, so the installer's window is the one left to click.
    DestroyWindow(other);
    Click(first, kBtnClose);
    EXPECT_TRUE(first.Finish().exited);
}

TEST_F(WindowRun, TheFolderPickerPutsTheChosenFolderWithTheProductFolderIntoTheEdit)
{
    const std::wstring chosen = m_temp.File(L"Chosen");
    ASSERT_TRUE(CreateDirectoryW(chosen.c_str(), nullptr));
    InstallerSession s(WindowInstaller(Env({{L"QELTEST_COMPLETE_VIEW", L"0"}})));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    Click(s, kBtnSelectPath);
    // The window logs the start folder, then makes the shell's dialog, which under load can take
    // a while (the shell's namespace is loaded the first time).
    ASSERT_TRUE(s.WaitForLine(L"xm folder dialog opens at ")) << s.Current().raw;
    HWND dialog = nullptr;
    // Takes the first #32770 window of another process; 120 s covers the slow first load of the
    // shell.
    ASSERT_TRUE(WaitFor([&] { return (dialog = qeltest::FindTopLevelWindow(L"#32770")) != nullptr; }, 120000))
        << s.Current().raw;
    EXPECT_TRUE(qeltest::SaveWindowPng(dialog, ScreenshotPath(L"folder-picker")));
    // The dialog's file-name box (edt1 or the combo box's edit) takes the folder; OK chooses it.
    HWND name = GetDlgItem(dialog, 0x480);
    if (name == nullptr)
        name = FindWindowExW(GetDlgItem(dialog, 0x47c), nullptr, L"Edit", nullptr);
    ASSERT_NE(nullptr, name);
    // The text is set directly with WM_SETTEXT, without keyboard input.
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
    // A WM_COMMAND carrying IDOK and BN_CLICKED, with the button's handle as lParam, acts as a
    // click on OK.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    // logged once the dialog has given the folder, before the edit takes it
    ASSERT_TRUE(s.WaitForLine(L"xm CheckDir " + chosen + L", Tarvik\\Navolo")) << s.Current().raw;
    Click(s, kBtnInstall);
    const Transcript t = s.Finish();
    // The product folder Tarvik\Navolo is added to the chosen folder.
    const std::wstring expected = chosen + L"\\Tarvik\\Navolo";
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(expected, true, true))) << t.raw;
}

TEST_F(WindowRun, At150PercentTheWindowIs900By690)
{
    // 144 dpi is 150 % of 96, so the layout grows to 600 * 1.5 = 900 by 460 * 1.5 = 690.
    ASSERT_TRUE(qeltest::SetScreenDpi(144));
    InstallerSession s(WindowInstaller(Env()));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    RECT client = {};
    GetClientRect(s.Window(), &client);
    EXPECT_EQ(900, client.right);
    EXPECT_EQ(690, client.bottom);
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"init-view-150")));
    Click(s, kBtnInstall);
    ASSERT_TRUE(WaitForCompletion(s)) << s.Current().raw;
    // The greeting must read and be centred the same way at 150 %.
    ExpectGreeting(s, L"欢迎成为第1234位“Navolo 搜友”");
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"complete-view-150")));
    Click(s, kBtnStart);
    const Transcript t = s.Finish();
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(L"xm window dpi 144\r\n")) << t.raw;
    EXPECT_TRUE(ProductLaunched(60000));
}

bool HasAccessible(const std::vector<qeltest::AccessibleItem>& items, LONG role, const std::wstring& name)
{
    // The role must match exactly, but the name only by prefix, so a control name with more text
    // after it still counts.
    for (const qeltest::AccessibleItem& item : items)
        if (item.role == role && item.name.compare(0, name.size(), name) == 0)
            return true;
    return false;
}

// Compares the whole name returned by FocusedAccessible.
bool IsFocused(HWND window, const std::wstring& name) { return qeltest::FocusedAccessible(window) == name; }

// Tab until the named control has the focus (seen through the accessibility tree).
bool TabTo(const InstallerSession& s, const std::wstring& name)
{
    // The focus is checked before each Tab, at most 20 Tabs are pressed, and it is checked once
    // more after the last.
    for (int i = 0; i < 20; ++i) {
        if (IsFocused(s.Window(), name))
            return true;
        s.PressKey(VK_TAB);
    }
    return IsFocused(s.Window(), name);
}

std::string DescribeTree(HWND window)
{
    // The foreground flag comes first, because keys reach the window only while it is in the
    // foreground.
    std::string text = "foreground " + std::to_string(GetForegroundWindow() == window) + "\n";
    for (const qeltest::AccessibleItem& item : qeltest::ReadAccessibleChildren(window))
        text += qeltest::WideToUtf8(item.name) + " role " + std::to_string(item.role) + " state " + std::to_string(item.state) + "\n";
    return text;
}

TEST_F(WindowRun, TheWholeInstallByKeyboardWithTheAccessibilityTreeOfEachView)
{
    InstallerSession s(WindowInstaller(Env()));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    // Keys reach only the foreground window, so the test waits until the installer has it.
    SetForegroundWindow(s.Window());
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == s.Window(); }, 30000));
    const std::vector<qeltest::AccessibleItem> init = qeltest::ReadAccessibleChildren(s.Window());
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_PUSHBUTTON, L"快速安装"));
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_CHECKBUTTON, L"我已阅读并同意"));
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_CHECKBUTTON, L"创建桌面快捷方式"));
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_CHECKBUTTON, L"开机启动并设为系统默认搜索"));
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_TEXT, L"安装位置")) << "the folder edit";
    EXPECT_TRUE(HasAccessible(init, ROLE_SYSTEM_PUSHBUTTON, L"更改安装位置")) << "the folder button";

    ASSERT_TRUE(TabTo(s, L"创建桌面快捷方式")) << DescribeTree(s.Window());
    // Space unticks the focused desktop option, which BeforeInstallLine(m_folder, false, true)
    // checks at the end.
    s.PressKey(VK_SPACE);
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"keyboard-init-view")));   // the focus ring on the option
    ASSERT_TRUE(TabTo(s, L"快速安装")) << DescribeTree(s.Window());
    // Return on the focused install button starts the install.
    s.PressKey(VK_RETURN);
    ASSERT_TRUE(s.WaitForLine(L"xm event BeforeInstall")) << s.Current().raw;
    // the label reads so from the progress timer's first tick on
    std::vector<qeltest::AccessibleItem> install;
    EXPECT_TRUE(WaitFor([&] {
        install = qeltest::ReadAccessibleChildren(s.Window());
        // The prefix stops at the '(' so any value matches.
        return HasAccessible(install, ROLE_SYSTEM_STATICTEXT, L"安装中...  (");
    }, 30000)) << "the progress label";
    EXPECT_TRUE(HasAccessible(install, ROLE_SYSTEM_PROGRESSBAR, L"安装进度")) << "the progress bar";

    ASSERT_TRUE(WaitForCompletion(s)) << s.Current().raw;
    ExpectGreeting(s, L"欢迎成为第1234位“Navolo 搜友”");
    const std::vector<qeltest::AccessibleItem> complete = qeltest::ReadAccessibleChildren(s.Window());
    EXPECT_TRUE(HasAccessible(complete, ROLE_SYSTEM_PUSHBUTTON, L"立即体验"));
    // The start button has the focus, so the Return below is what launches the product.
    EXPECT_TRUE(IsFocused(s.Window(), L"立即体验")) << "the start button has the focus";
    EXPECT_TRUE(s.Screenshot(ScreenshotPath(L"keyboard-complete-view")));   // and on the start button
    s.PressKey(VK_RETURN);
    const Transcript t = s.Finish();
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(BeforeInstallLine(m_folder, false, true))) << t.raw;
    EXPECT_TRUE(HasLineStartingWith(t, L"xm event AfterComplete")) << t.raw;
    EXPECT_TRUE(ProductLaunched(60000));
}

}  // namespace
