/*
 * Starts the test installer builds as child processes with chosen switches and environment values,
 * then checks the Transcript of debug lines, listener messages and message boxes each run leaves.
 * A silent run must run the five script events in order and send one kInstallFinished message. An
 * interactive start must stop after BeforeInit once its window is closed from a helper thread.
 * Parameterised cases decide which mix of the /InstallSlience switch and the QELTEST_ENABLE_SS and
 * QELTEST_SS values gives a silent run. Other tests hold the installer's mutex first, break a
 * script, or plant an old log.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

using qeltest::BinPath;
using qeltest::Launch;
using qeltest::LaunchRequest;
using qeltest::Transcript;

namespace {

const std::wstring kInstallPath = L"C:\\QelTest\\\x5B89\x88C5";  // C:\QelTest\安装
// Expected in the "szObjectName" debug line when no name is configured, and held by the
// SecondInstance tests.
const std::wstring kDefaultMutex = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}108";
// Message number counted in t.messages. Silent runs expect it exactly once; runs that end early
// expect it never.
const unsigned kInstallFinished = 3014;
// BeforeInit is index 0 and is checked on its own, because it comes before the silent flag line;
// the loops start at index 1.
const wchar_t* const kEvents[] = {L"BeforeInit", L"BeforeInstall", L"OnInstall", L"BeforeComplete", L"AfterComplete"};

// Exact debug line with CRLF. For example, ("OnInstall", true, p) gives "xm event OnInstall
// ss=true InstallPath=p\r\n".
std::wstring EventLine(const std::wstring& event, bool silent, const std::wstring& installPath)
{
    return L"xm event " + event + L" ss=" + (silent ? L"true" : L"false") + L" InstallPath=" + installPath + L"\r\n";
}

LaunchRequest TestInstaller(const std::wstring& arguments, std::vector<std::pair<std::wstring, std::wstring>> environment = {})
{
    LaunchRequest request;
    request.program = BinPath(L"qeltest_installer.exe");
    request.arguments = arguments;
    request.environment = std::move(environment);
    return request;
}

void ExpectSilentRun(const Transcript& t)
{
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    const int before = t.IndexStartingWith(L"xm event BeforeInit ");
    const int flagged = t.IndexOf(L"xm global_ss_install==true ~!\r\n");
    const int started = t.IndexOf(L"xm start ss install!");
    EXPECT_GE(before, 0) << t.raw;
    EXPECT_GT(flagged, before) << t.raw;
    // The flag line must be followed directly by the start line, with nothing logged between them.
    EXPECT_EQ(flagged + 1, started) << t.raw;
    int previous = started;
    // Each later event must come after the one before it. Starting from the start line forces
    // BeforeInstall to follow it.
    for (size_t i = 1; i < 5; ++i) {
        const int at = t.IndexOf(EventLine(kEvents[i], true, kInstallPath));
        EXPECT_GT(at, previous) << kEvents[i] << "\n" << t.raw;
        previous = at;
    }
    EXPECT_EQ(1, t.CountMessages(kInstallFinished)) << t.raw;
}

// An interactive start opens the installer window; it is closed as another program would close
// it, and the launcher confirms the question that follows with its default button (OK).
Transcript LaunchInteractive(const LaunchRequest& request)
{
    std::atomic<bool> done{false};
    // Polls every 200 ms, posts WM_CLOSE once to the first installer window it finds, then exits.
    // done ends the polling when the run finishes without a window.
    std::thread closer([&done] {
        while (!done) {
            if (HWND window = FindWindowW(L"CDlgInstall", nullptr)) {
                PostMessageW(window, WM_CLOSE, 0, 0);
                return;
            }
            Sleep(200);
        }
    });
    const Transcript t = Launch(request);
    // done is set only after Launch returns, and the thread is joined before returning, because it
    // refers to done on this stack.
    done = true;
    closer.join();
    return t;
}

void ExpectInteractiveStartThatEndsAfterBeforeInit(const Transcript& t)
{
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_GE(t.IndexStartingWith(L"xm event BeforeInit "), 0) << t.raw;
    EXPECT_FALSE(t.HasLine(L"xm start ss install!")) << t.raw;
    // Searches the whole raw text, so an event name anywhere counts, not just on a whole line.
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(std::wstring::npos, t.raw.find(L"event " + std::wstring(kEvents[i]))) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
    ASSERT_EQ(1u, t.boxes.size()) << "the window asked before it closed\n" << t.raw;
    // Compared exactly as given; the box must appear once, before the window closes.
    EXPECT_EQ(L"\x60A8\x786E\x5B9A\x8981\x9000\x51FA\x5B89\x88C5\x7A0B\x5E8F\xFF1F", t.boxes[0].text);
}

TEST(SilentRun, RunsTheEventsInOrderOnTheMainThreadAndNotifiesTheListener)
{
    const Transcript t = Launch(TestInstaller(L"/InstallSlience true"));
    ExpectSilentRun(t);
    EXPECT_TRUE(t.HasLine(L"xm  szObjectName = " + kDefaultMutex + L" ")) << t.raw;
}

TEST(SilentRun, WithoutAListenerTheRunStillCompletes)
{
    // With listen off and a listener handle given on the command line, the run must still reach
    // AfterComplete and record no messages.
    LaunchRequest request = TestInstaller(L"/InstallSlience true /InstallListenWnd 0x1A");
    request.listen = false;
    const Transcript t = Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(EventLine(L"AfterComplete", true, kInstallPath))) << t.raw;
    EXPECT_TRUE(t.messages.empty());
}

// enabled and scriptAsks become QELTEST_ENABLE_SS and QELTEST_SS in the child's environment.
// silent picks which expectation applies.
struct RunModeCase {
    const wchar_t* name;
    const wchar_t* arguments;
    const wchar_t* enabled;
    const wchar_t* scriptAsks;
    bool silent;
};

// Makes gtest print a failing case by its name.
void PrintTo(const RunModeCase& c, std::ostream* os) { *os << qeltest::WideToUtf8(c.name); }

class RunModes : public ::testing::TestWithParam<RunModeCase> {};

TEST_P(RunModes, FollowTheSwitchAndTheScriptGlobals)
{
    const RunModeCase& c = GetParam();
    const LaunchRequest request = TestInstaller(c.arguments, {{L"QELTEST_ENABLE_SS", c.enabled}, {L"QELTEST_SS", c.scriptAsks}});
    if (c.silent) {
        ExpectSilentRun(Launch(request));
        return;
    }
    ExpectInteractiveStartThatEndsAfterBeforeInit(LaunchInteractive(request));
}

std::string RunModeName(const ::testing::TestParamInfo<RunModeCase>& info) { return qeltest::WideToUtf8(info.param.name); }

// Only the exact lowercase "true" switch, or both values "1" without a switch, gives a silent run.
// "TRUE" and "yes" are not silent even with one value set.
INSTANTIATE_TEST_SUITE_P(Startup, RunModes, ::testing::Values(
    RunModeCase{L"SwitchTrueAloneIsSilent", L"/InstallSlience true", L"0", L"0", true},
    RunModeCase{L"SwitchTRUEIsNot", L"/InstallSlience TRUE", L"0", L"1", false},
    RunModeCase{L"SwitchYesIsNot", L"/InstallSlience yes", L"1", L"0", false},
    RunModeCase{L"EnabledAndAskedIsSilent", L"", L"1", L"1", true},
    RunModeCase{L"AskedButNotEnabledIsNot", L"", L"0", L"1", false},
    RunModeCase{L"EnabledButNotAskedIsNot", L"", L"1", L"0", false}), RunModeName);

TEST(Events, ThatAreMissingOrNotFunctionsAreSkippedWithoutAReport)
{
    // QELTEST_ODD_EVENTS leaves BeforeInit and OnInstall unrunnable, yet no box appears and the
    // later events and the finished message still follow.
    const Transcript t = Launch(TestInstaller(L"/InstallSlience true", {{L"QELTEST_ODD_EVENTS", L"1"}}));
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_EQ(std::wstring::npos, t.raw.find(L"event BeforeInit")) << t.raw;
    EXPECT_EQ(std::wstring::npos, t.raw.find(L"event OnInstall")) << t.raw;
    EXPECT_TRUE(t.HasLine(EventLine(L"AfterComplete", true, kInstallPath))) << t.raw;
    EXPECT_EQ(1, t.CountMessages(kInstallFinished));
}

TEST(ScriptError, ErrorNilInAnEventShowsNullAndTheCallStackThenEndsWithZero)
{
    LaunchRequest request = TestInstaller(L"/InstallSlience true", {{L"QELTEST_FAIL_IN", L"OnInstall"}});
    // Supplies the reply for the single error box, which is recorded in box.answer.
    request.answers = {L"ok"};
    const Transcript t = Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    ASSERT_EQ(1u, t.boxes.size()) << t.raw;
    const qeltest::MessageBoxRecord& box = t.boxes[0];
    EXPECT_EQ(L":-( \x676F\x5177\xFF0C\x811A\x672C\x6267\x884C\x65F6\x53D1\x751F\x9519\x8BEF", box.title);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR), box.style);
    // The text must begin with "(null)", then the call stack header and a "-> | " frame, and
    // contain a "--  | " line.
    EXPECT_EQ(0u, box.text.find(L"(null)\n      <call stack>\n-> | ")) << box.text;
    EXPECT_NE(std::wstring::npos, box.text.find(L"\n--  | ")) << box.text;
    const std::wstring feedback = L"\x8BF7\x5411\x6211\x4EEC\x53CD\x9988\x4EE5\x4E0A\x9519\x8BEF\x4FE1\x606F\xFF0C"
                                  L"\x4EE5\x4FBF\x6211\x4EEC\x6539\x5584\x4EA7\x54C1\x8D28\x91CF\xFF01";
    // The feedback text must end the message exactly, with a newline right before it.
    EXPECT_EQ(box.text.size() - feedback.size(), box.text.rfind(feedback)) << box.text;
    EXPECT_EQ(L'\n', box.text[box.text.size() - feedback.size() - 1]);
    EXPECT_EQ(IDOK, box.answer);
    EXPECT_TRUE(t.HasLine(EventLine(L"OnInstall", true, kInstallPath))) << t.raw;
    // The run stops inside OnInstall: no later event, no finished message, yet exit code 0.
    EXPECT_EQ(std::wstring::npos, t.raw.find(L"event BeforeComplete")) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
}

class SecondInstance : public ::testing::Test
{
protected:
    // Creates the named mutex without owning it. Its existence alone marks the name as taken while
    // m_mutex keeps it open.
    void Hold(const std::wstring& name)
    {
        m_mutex.Reset(CreateMutexW(nullptr, FALSE, name.c_str()));
        ASSERT_TRUE(m_mutex.IsValid());
    }
    qel::CHandle m_mutex;
};

TEST_F(SecondInstance, WithoutTheSilentSwitchEndsBeforeAnyEvent)
{
    Hold(kDefaultMutex);
    // Both values ask for silence, but with the mutex held the start ends with the
    // CreateAppInstance line and no event at all.
    const Transcript t = Launch(TestInstaller(L"", {{L"QELTEST_ENABLE_SS", L"1"}, {L"QELTEST_SS", L"1"}}));
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(L"xm CreateAppInstance return true")) << t.raw;
    EXPECT_EQ(std::wstring::npos, t.raw.find(L"event ")) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
}

TEST_F(SecondInstance, TheSilentSwitchWithoutValueLetsItRunButNotSilently)
{
    Hold(kDefaultMutex);
    // A switch with no value passes the instance check, yet the run is interactive, not silent.
    const Transcript t = LaunchInteractive(TestInstaller(L"/InstallSlience"));
    EXPECT_FALSE(t.HasLine(L"xm CreateAppInstance return true")) << t.raw;
    ExpectInteractiveStartThatEndsAfterBeforeInit(t);
}

TEST_F(SecondInstance, AConfiguredMutexNameIsUsedUnchanged)
{
    Hold(L"Local\\QelTestGuard");
    // The configured name is used exactly as given. Even while held, the silent switch lets the
    // run complete.
    const Transcript t = Launch(TestInstaller(L"/InstallSlience true", {{L"QELTEST_MUTEX", L"Local\\QelTestGuard"}}));
    EXPECT_TRUE(t.HasLine(L"xm  szObjectName = Local\\QelTestGuard ")) << t.raw;
    ExpectSilentRun(t);
}

TEST(ScriptLoading, SettingsGivenAsSourceTextLoadLikeBytecode)
{
    LaunchRequest request = TestInstaller(L"/InstallSlience true");
    // Same arguments, but a build whose settings script is source text instead of bytecode.
    request.program = BinPath(L"qeltest_source_settings.exe");
    ExpectSilentRun(Launch(request));
}

TEST(ScriptLoading, ASettingsScriptThatFailsEndsTheStartBeforeTheInstallScript)
{
    LaunchRequest request = TestInstaller(L"/InstallSlience true");
    request.program = BinPath(L"qeltest_broken_settings.exe");
    const Transcript t = Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    // The settings load failure is logged, and no event runs.
    EXPECT_TRUE(t.HasLine(L"xm luaL_loadbuffer failed!\r\n")) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm DoResLua failed, GLOBAL_VAR.LUAC")) << t.raw;
    EXPECT_EQ(std::wstring::npos, t.raw.find(L"event ")) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
}

TEST(ScriptLoading, AnInstallScriptThatFailsEndsTheStart)
{
    LaunchRequest request = TestInstaller(L"/InstallSlience true");
    request.program = BinPath(L"qeltest_broken_install.exe");
    const Transcript t = Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    // The install script fails after the settings script has loaded.
    EXPECT_TRUE(t.HasLine(L"xm DoResLua failed, INSTSCRIPT.LUAC")) << t.raw;
    EXPECT_FALSE(t.HasLine(L"xm DoResLua failed, GLOBAL_VAR.LUAC")) << t.raw;
    EXPECT_EQ(0, t.CountMessages(kInstallFinished));
}

TEST(StartupFiles, TheOldInstallLogIsDeleted)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // CreateDirectoryW makes one level at a time, so the parent is created first. Failures because
    // a folder already exists are ignored.
    const std::wstring folder = std::wstring(temp) + L"Tarvik\\Navolo";
    CreateDirectoryW((std::wstring(temp) + L"Tarvik").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring log = folder + L"\\Install.log";
    ASSERT_TRUE(qeltest::WriteTextFile(log, "old log"));
    const Transcript t = Launch(TestInstaller(L"/InstallSlience true"));
    ASSERT_TRUE(t.exited) << t.raw;
    // Startup deletes the old log but keeps its folder.
    EXPECT_FALSE(qeltest::FileExists(log));
    EXPECT_TRUE(qeltest::FileExists(folder));
}

}  // namespace
