// The channel and the install folder: from the installer's name, its switches and an existing installation.
#include "ProductSupport.h"

#include <gtest/gtest.h>

using namespace producttest;

namespace {

// The installer's own file name and the script's switches choose the channel and the folder.
struct NamedInstallCase {
    // Each row copies the built binary named in installer into a fresh temporary folder under
    // fileName, so the installer runs under the name the row tests; folder, unionId and oemUnionId
    // are what the install must leave behind.
    const char* label;
    const wchar_t* installer;  // the built installer that is copied under fileName
    const wchar_t* fileName;
    const wchar_t* arguments;
    const wchar_t* existingAppPath;  // HKLM AppPath before the install, or nullptr
    // The expected folder is checked twice: as AppPath in the user key, and as the place where the
    // product's executable must exist after the install.
    std::wstring folder;
    // Rows with no channel in the name or switches expect 4200 and 4001, the same pair a plain
    // silent install writes in PlainSilentInstallTest.
    DWORD unionId;
    DWORD oemUnionId;
};

// gtest prints a parameter through this overload when a case fails, so the message shows the row's
// label.
void PrintTo(const NamedInstallCase& c, std::ostream* os) { *os << c.label; }

class NamedInstalls : public ::testing::TestWithParam<NamedInstallCase> {};

TEST_P(NamedInstalls, TakeTheChannelAndFolderFromTheNameAndSwitches)
{
    const NamedInstallCase& c = GetParam();
    qeltest::TempDir dir;
    const std::wstring installer = dir.File(c.fileName);
    ASSERT_TRUE(CopyFileW(qeltest::BinPath(c.installer).c_str(), installer.c_str(), FALSE));
    // Only the path row seeds a machine AppPath, so that the -path switch must win over the folder
    // of an earlier installation.
    if (c.existingAppPath != nullptr) {
        qel::CRegKey key;
        // The key is opened in the 32-bit view, the same view in which the machine values are read
        // back at the end of the test.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey.c_str(), 0, nullptr, 0,
                                                 KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.Put(), nullptr));
        // The byte count includes the terminating null, as REG_SZ data needs.
        RegSetValueExW(key.Get(), L"AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.existingAppPath),
                       static_cast<DWORD>((wcslen(c.existingAppPath) + 1) * sizeof(wchar_t)));
    }
    qeltest::LaunchRequest request;
    request.program = installer;
    request.arguments = c.arguments;
    const qeltest::Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    // 3014 is the message the installer sends when it has finished (kInstallFinished in the
    // planting tests); exactly one is expected.
    EXPECT_EQ(1, t.CountMessages(3014)) << t.raw;
    // AppPath is read from the user key with no view flag, while both channel values come from the
    // machine key's 32-bit view.
    EXPECT_EQ(c.folder, ReadRegValue(HKEY_CURRENT_USER, kProductKey, L"AppPath", 0).text);
    EXPECT_TRUE(qeltest::FileExists(c.folder + L"\\Navolo.exe"));
    EXPECT_EQ(c.unionId, ReadRegValue(HKEY_LOCAL_MACHINE, kProductKey, L"UnionId", KEY_WOW64_32KEY).number);
    EXPECT_EQ(c.oemUnionId, ReadRegValue(HKEY_LOCAL_MACHINE, kProductKey, L"OEMUnionId", KEY_WOW64_32KEY).number);
}

const wchar_t kDefault[] = L"QELInstaller.exe";
// A build whose name analysis is on; with kDefault the same name Navolo_1234_x.exe leaves the
// channel at 4200.
const wchar_t kNameAnalysis[] = L"qeltest_product_name_analysis.exe";

// Worked rows: Navolo_setup-5678.exe keeps UnionId 4200 and sets OEMUnionId 5678; with the
// analysis on, Navolo_1234_x.exe gives UnionId 1234, while 99, 10000, another first part or a name
// of two parts fall back to 4200.
INSTANTIATE_TEST_SUITE_P(ProductInstall, NamedInstalls, ::testing::Values(
    NamedInstallCase{"HyphenDigitsAfterAnUnderscoreAreTheOemChannel", kDefault, L"Navolo_setup-5678.exe",
                     L"/InstallSlience true", nullptr, kInstallFolder, 4200, 5678},
    NamedInstallCase{"UidEqualsSetsTheChannel", kDefault, L"QELInstaller.exe", L"-uid=4321 /InstallSlience true", nullptr,
                     kInstallFolder, 4321, 4001},
    NamedInstallCase{"SlashUidColonSetsTheChannelWithoutRangeCheck", kDefault, L"QELInstaller.exe",
                     L"/uid:7 /InstallSlience true", nullptr, kInstallFolder, 7, 4001},
    NamedInstallCase{"PathSwitchWinsOverTheRegisteredAppPath", kDefault, L"QELInstaller.exe",
                     L"-path=C:\\Apps\\Nav /InstallSlience true", L"C:\\Old\\Navolo", L"C:\\Apps\\Nav", 4200, 4001},
    NamedInstallCase{"TheNamesChannelIsIgnoredWhileTheAnalysisIsOff", kDefault, L"Navolo_1234_x.exe",
                     L"/InstallSlience true", nullptr, kInstallFolder, 4200, 4001},
    NamedInstallCase{"AnalysisTakesTheChannelBetweenTheUnderscores", kNameAnalysis, L"Navolo_1234_x.exe",
                     L"/InstallSlience true", nullptr, kInstallFolder, 1234, 4001},
    NamedInstallCase{"AnalysisIgnoresAChannelBelow100", kNameAnalysis, L"Navolo_99_x.exe", L"/InstallSlience true",
                     nullptr, kInstallFolder, 4200, 4001},
    NamedInstallCase{"AnalysisIgnoresAChannelOf10000", kNameAnalysis, L"Navolo_10000_x.exe", L"/InstallSlience true",
                     nullptr, kInstallFolder, 4200, 4001},
    NamedInstallCase{"AnalysisIgnoresAnotherProductsName", kNameAnalysis, L"Other_1234_x.exe", L"/InstallSlience true",
                     nullptr, kInstallFolder, 4200, 4001},
    NamedInstallCase{"AnalysisIgnoresANameOfTwoParts", kNameAnalysis, L"Navolo_1234.exe", L"/InstallSlience true",
                     nullptr, kInstallFolder, 4200, 4001}));

}  // namespace

namespace {

// Over an existing installation: channel 4999 is always overwritten; another channel is kept and
// the install is reported as a cover install (kind 3) of that channel.
struct OverInstallCase {
    const char* label;
    // Written to UnionId and OEMUnionId in both the machine and user keys before the install.
    DWORD existingChannel;
    DWORD channelAfter;
    // The text expected after "stat_unionid " in the statistics journal.
    const char* reportedChannel;
};

// Lets a failing case print as its label.
void PrintTo(const OverInstallCase& c, std::ostream* os) { *os << c.label; }

class OverInstalls : public ::testing::TestWithParam<OverInstallCase> {};

// Writes one channel into both UnionId and OEMUnionId under the product key; view is
// KEY_WOW64_32KEY for the machine key and 0 for the user key.
void WriteChannel(HKEY root, REGSAM view, DWORD channel)
{
    qel::CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, kProductKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.Put(), nullptr));
    for (const wchar_t* name : {L"UnionId", L"OEMUnionId"})
        RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&channel), sizeof channel);
}

TEST_P(OverInstalls, KeepOrOverwriteTheChannelAndReportIt)
{
    const OverInstallCase& c = GetParam();
    WriteChannel(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, c.existingChannel);
    // Seeding both roots lets the loop below expect channelAfter in each of them.
    WriteChannel(HKEY_CURRENT_USER, 0, c.existingChannel);
    const qeltest::Transcript t = InstallSilently();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(L"xm cover install!!!")) << t.raw;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        EXPECT_EQ(c.channelAfter, ReadRegValue(root, kProductKey, L"UnionId", KEY_WOW64_32KEY).number);
    std::string journal;
    ASSERT_TRUE(qeltest::ReadTextFile(kInstallFolder + L"\\kvstat_journal.txt", journal));
    // The trailing "\n" keeps "stat_unionid 1234" from matching a longer number such as 12345.
    EXPECT_NE(std::string::npos, journal.find(std::string("stat_unionid ") + c.reportedChannel + "\n")) << journal;
    // A plain install reports "stat_install 1"; 3 marks the cover install.
    EXPECT_NE(std::string::npos, journal.find("stat_install 3")) << journal;
}

// Worked: existing 4999 becomes 4200 and 4200 is reported; existing 1234 stays and 1234 is
// reported.
INSTANTIATE_TEST_SUITE_P(ProductInstall, OverInstalls, ::testing::Values(
    OverInstallCase{"Channel4999IsOverwrittenAndTheNewOneReported", 4999, 4200, "4200"},
    OverInstallCase{"AnotherChannelIsKeptAndReported", 1234, 1234, "1234"}));

}  // namespace
