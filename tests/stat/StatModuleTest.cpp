/*
 * Runs a small host program that loads the statistics library, then checks what the library was
 * told and in what order. The library's side comes from the journal file named by KVSTAT_JOURNAL,
 * and the host's side from the debug lines qeltest_launcher records. RunHost builds a launch
 * request without the listener window. ExpectRanThrough checks a clean exit, the start line, the
 * number of posted actions, and a done line after the start. The tests cover the registry value
 * that picks the channel number, a host with no library beside it, the optional data file of
 * actions, and the signature check that decides whether the library is loaded.
 */
#include "support/SystemState.h"
#include "support/TestSupport.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qeltest::BinPath;
using qeltest::Launch;
using qeltest::LaunchRequest;
using qeltest::Transcript;

namespace {

// Key under HKEY_CURRENT_USER whose UnionId value SetUnionId writes or deletes; the test leaves it
// as its last case set it.
const wchar_t kNavoloKey[] = L"SOFTWARE\\Navolo";

// Runs qeltest_stathost.exe (from program, default: the bin folder beside kvstat.dll) with its
// library journal in journal.
Transcript RunHost(const std::wstring& arguments, const std::wstring& journal,
                   const std::wstring& program = BinPath(L"qeltest_stathost.exe"))
{
    // listen is off, so the launcher adds no /InstallListenWnd to the host's arguments. The
    // journal path reaches the library only through the environment, which Launch sets for this
    // run alone.
    LaunchRequest request;
    request.program = program;
    request.arguments = arguments;
    request.listen = false;
    request.timeoutSeconds = 120;
    request.environment = {{L"KVSTAT_JOURNAL", journal}};
    return Launch(request);
}

// started picks the start line that must appear: start=1 when the library was loaded, start=0
// otherwise. posts counts exact "posted=1" lines anywhere in the transcript, so a run with two
// action codes expects 2. The done line must come after the start line.
void ExpectRanThrough(const Transcript& t, bool started, int posts)
{
    // An ASSERT here returns only from this helper, not from the calling test, so the caller's
    // later expectations still run.
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    int previous = t.IndexOf(started ? L"xm stathost start=1\r\n" : L"xm stathost start=0\r\n");
    EXPECT_GE(previous, 0) << t.raw;
    int count = 0;
    for (const auto& line : t.debugLines)
        count += line == L"xm stathost posted=1\r\n" ? 1 : 0;
    EXPECT_EQ(posts, count) << t.raw;
    EXPECT_GT(t.IndexOf(L"xm stathost done\r\n"), previous) << t.raw;
}

// nullptr deletes the value, which gives the "missing" case; RegCreateKeyExW opens the key or
// creates it first.
void SetUnionId(const DWORD* value)
{
    qel::CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kNavoloKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr));
    if (value != nullptr)
        RegSetValueExW(key.Get(), L"UnionId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(*value));
    else
        RegDeleteValueW(key.Get(), L"UnionId");
}

// ReadTextFile clears text before opening, so a journal that was never written reads back as an
// empty string instead of failing.
std::string ReadOrEmpty(const std::wstring& path)
{
    std::string text;
    qeltest::ReadTextFile(path, text);
    return text;
}

}  // namespace

// Three UnionId states. With no value or 99, the expected journal names channel 4003, while 100 is
// passed through as 100, so the boundary lies between 99 and 100. Each case gets a fresh TempDir,
// so journals never mix. The two action codes must appear in command-line order, each as its own
// stat_mutilaction line between stat_init and stat_offline.
TEST(StatModule, ReportsChannelVersionAndBothOptionsInOrder)
{
    const DWORD below = 99;
    const DWORD lowest = 100;
    const struct {
        const char* name;
        const DWORD* unionId;
        const char* channel;
    } cases[] = {{"missing", nullptr, "4003"}, {"99", &below, "4003"}, {"100", &lowest, "100"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUnionId(c.unionId);
        qeltest::TempDir dir;
        const Transcript t = RunHost(L"25103 25105", dir.File(L"journal.txt"));
        ExpectRanThrough(t, true, 2);
        EXPECT_EQ(std::string("stat_appid 108\n"
                              "stat_unionid ") + c.channel + "\n"
                              "stat_version_ex 4 0 5 22\n"
                              "stat_dispatch_addr \"stat.navolo.example\" 8700\n"
                              "stat_init = 1\n"
                              "stat_mutilaction [25103] 1 0\n"
                              "stat_mutilaction [25105] 1 0\n"
                              "stat_offline\n"
                              "stat_close\n",
                  ReadOrEmpty(dir.File(L"journal.txt")));
    }
}

// Copying only the host into an empty folder leaves no kvstat.dll beside it. The host must still
// exit 0, report start=0 and post both actions, and no journal may be written.
TEST(StatModule, WithoutTheLibraryEverythingStillRuns)
{
    qeltest::TempDir dir;
    const std::wstring host = dir.File(L"qeltest_stathost.exe");
    ASSERT_TRUE(CopyFileW(BinPath(L"qeltest_stathost.exe").c_str(), host.c_str(), FALSE));
    const Transcript t = RunHost(L"25104 25106", dir.File(L"journal.txt"), host);
    ExpectRanThrough(t, false, 2);
    EXPECT_FALSE(qeltest::FileExists(dir.File(L"journal.txt")));
}

// Three runs share one data folder under the local application data folder. Without /data nothing
// is created. With /data naming a missing file, the folder is made but not the file. Once the file
// exists, each action code is appended as a line ending in a comma, negative codes included.
TEST(StatModule, DataFileCollectsActionsOnlyWhenNamedAndPresent)
{
    const std::wstring folder = qeltest::KnownFolder(FOLDERID_LocalAppData) + L"\\RuZiruded\\data";
    qeltest::TempDir dir;

    ExpectRanThrough(RunHost(L"25103 25105", dir.File(L"j1.txt")), true, 2);
    EXPECT_FALSE(qeltest::FileExists(folder)) << "an empty data-file name touches nothing";

    ExpectRanThrough(RunHost(L"/data actions.dat 25103", dir.File(L"j2.txt")), true, 1);
    EXPECT_TRUE(qeltest::FileExists(folder)) << "the data folder is made";
    EXPECT_FALSE(qeltest::FileExists(folder + L"\\actions.dat")) << "a file that is not there is not created";

    // An empty file is written first so the third run finds it present.
    ASSERT_TRUE(qeltest::WriteTextFile(folder + L"\\actions.dat", ""));
    ExpectRanThrough(RunHost(L"/data actions.dat 25103 -25106", dir.File(L"j3.txt")), true, 2);
    EXPECT_EQ("25103,\n-25106,\n", ReadOrEmpty(folder + L"\\actions.dat"));
    EXPECT_NE(std::string::npos, ReadOrEmpty(dir.File(L"j3.txt")).find("stat_mutilaction [25103] 1 0\n"
                                                                       "stat_mutilaction [-25106] 1 0\n"));
}

// The statistics library beside the program is loaded only when it carries an intact signature
// made with the program's own certificate; otherwise one debug line says why and everything runs
// as without the library. The cases are made by the build (make_signature_variants.py); the
// codes in the lines are WinVerifyTrust's under Wine 8.
struct SignatureCase {
    // Used as the instance name by both PrintTo and the name generator below.
    const char* label;
    const wchar_t* library;  // the case's folder of kvstat.dll, or nullptr for the build's signed one
    // true copies the unsigned build of the host, so there is no program certificate to compare
    // the library's with.
    bool unsignedHost;
    const wchar_t* reason;   // nullptr: the library is loaded
};

// Lets gtest print the label in failure messages instead of the struct's raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.label; }

class StatLibrarySignature : public ::testing::TestWithParam<SignatureCase> {};

// Resolves a path below tests\stat\signature-variants, reached from the parent of the bin folder.
std::wstring SignatureVariant(const std::wstring& relative)
{
    return qeltest::BinDir() + L"\\..\\tests\\stat\\signature-variants\\" + relative;
}

// Builds a private folder holding the chosen host, the chosen kvstat.dll and udp_kv.dll from the
// bin folder, so the host finds the library beside itself. A loaded library must journal stat_init
// and the action. A rejected one must leave the journal empty and produce exactly the debug line
// naming the copied library's full path and the case's reason.
TEST_P(StatLibrarySignature, DecidesWhetherTheLibraryIsLoaded)
{
    const SignatureCase& c = GetParam();
    qeltest::TempDir dir;
    const std::wstring host = dir.File(L"qeltest_stathost.exe");
    const std::wstring library = dir.File(L"kvstat.dll");
    ASSERT_TRUE(CopyFileW((c.unsignedHost ? SignatureVariant(L"unsigned-host\\qeltest_stathost.exe")
                                          : BinPath(L"qeltest_stathost.exe")).c_str(), host.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((c.library != nullptr ? SignatureVariant(std::wstring(c.library) + L"\\kvstat.dll")
                                                : BinPath(L"kvstat.dll")).c_str(), library.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(BinPath(L"udp_kv.dll").c_str(), dir.File(L"udp_kv.dll").c_str(), FALSE));

    const Transcript t = RunHost(L"25103", dir.File(L"journal.txt"), host);
    ExpectRanThrough(t, c.reason == nullptr, 1);
    const std::string journal = ReadOrEmpty(dir.File(L"journal.txt"));
    if (c.reason == nullptr) {
        EXPECT_NE(std::string::npos, journal.find("stat_init = 1\nstat_mutilaction [25103] 1 0\n")) << journal;
        return;
    }
    EXPECT_TRUE(journal.empty()) << journal;
    EXPECT_TRUE(t.HasLine(L"xm " + library + L" is not loaded: " + c.reason)) << t.raw;
}

// The name generator reuses each label, so instances read
// StatModule/StatLibrarySignature.DecidesWhetherTheLibraryIsLoaded/<label>.
INSTANTIATE_TEST_SUITE_P(StatModule, StatLibrarySignature, ::testing::Values(
    SignatureCase{"SignedWithTheProgramsCertificate", nullptr, false, nullptr},
    SignatureCase{"Unsigned", L"unsigned", false, L"its signature is not valid (0x800b0100)"},
    SignatureCase{"SignedWithAnotherCertificate", L"other", false, L"it is signed with another certificate than the program"},
    SignatureCase{"ChangedAfterSigning", L"changed", false, L"its signature is not valid (0x80096010)"},
    SignatureCase{"SignedHashRewrittenToTheChangedFile", L"rewritten", false, L"its signature does not cover its contents"},
    SignatureCase{"TheProgramItselfUnsigned", nullptr, true, L"the program itself carries no signature to compare with"}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.label); });
