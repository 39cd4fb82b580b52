// Silent installs chosen by the installer's name, and an install over the running product.
#include "ProductSupport.h"

#include <gtest/gtest.h>

using namespace producttest;

namespace {

// With silent installs enabled in the settings, the installer's own name asks for one: "@st"
// also starts the product through the shell, "@stt" does not; the shortcut markers are read
// only then, and a closing marker wins over the opening one.
struct SilentByNameCase {
    const char* label;
    const wchar_t* fileName;
    bool productStarted;
    bool desktopShortcut;
};

void PrintTo(const SilentByNameCase& c, std::ostream* os) { *os << c.label; }

class SilentInstallsByName : public ::testing::TestWithParam<SilentByNameCase>
{
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(SilentInstallsByName, InstallWithoutTheSwitchAndStartTheProductAsTheNameSays)
{
    const SilentByNameCase& c = GetParam();
    qeltest::TempDir dir;
    qeltest::LaunchRequest request;
    request.program = dir.File(c.fileName);
    ASSERT_TRUE(CopyFileW(qeltest::BinPath(L"qeltest_product_ss_enabled.exe").c_str(), request.program.c_str(), FALSE));
    const qeltest::Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm start ss install!")) << t.raw;
    EXPECT_EQ(1, t.CountMessages(3014)) << t.raw;
    EXPECT_TRUE(qeltest::FileExists(kInstallFolder + L"\\Navolo.exe"));

    // A program started through the shell comes up after the installer has ended.
    const HWND window = WaitForProductWindow(c.productStarted ? 60000 : 5000);
    EXPECT_EQ(c.productStarted, window != nullptr);
    if (window != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        const std::wstring trace = ProductTrace();
        EXPECT_NE(std::wstring::npos, trace.find(L"start pid=" + std::to_wstring(pid) + L" ")) << trace;
        EXPECT_NE(std::wstring::npos, trace.find(kInstallFolder + L"\\Navolo.exe")) << trace;
        SendMessageW(window, 3023, 0, 0);
    }
    const bool desktopShortcut = qeltest::FileExists(KnownFolder(FOLDERID_Desktop) + L"\\Navolo.lnk");
    EXPECT_EQ(c.desktopShortcut, desktopShortcut);
    EXPECT_TRUE(qeltest::FileExists(KnownFolder(FOLDERID_CommonPrograms) + L"\\Navolo\\Navolo.lnk"));
}

INSTANTIATE_TEST_SUITE_P(ProductInstall, SilentInstallsByName, ::testing::Values(
    SilentByNameCase{"AtSttInstallsWithoutStartingTheProduct", L"Navolo@stt.exe", false, true},
    SilentByNameCase{"AtStStartsTheProductThroughTheShell", L"Navolo@st.exe", true, true},
    SilentByNameCase{"DesktopClosedWinsOverDesktopOpen", L"Navolo@stt@dto@dtc.exe", false, false}));

TEST(ProductInstall, OverTheRunningProductEndsItWithoutAskingAndReplacesItsFiles)
{
    // An older build of the program: the payload's program with bytes appended to its image.
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, kInstallFolder.c_str(), nullptr));
    const std::wstring program = kInstallFolder + L"\\Navolo.exe";
    const std::vector<char> current = FileBytes(PayloadPath(L"Navolo.exe"));
    ASSERT_TRUE(qeltest::WriteTextFile(program, std::string(current.begin(), current.end()) + "older build"));
    const qel::CHandle process = qeltest::StartProcess(qeltest::QuoteArgument(program) + L" /menu");
    ASSERT_TRUE(process);
    ASSERT_NE(nullptr, WaitForProductWindow(60000));

    const qeltest::Transcript t = InstallSilently();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << "the silent path asks nothing\n" << t.raw;
    EXPECT_EQ(1, t.CountMessages(3014)) << t.raw;
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process.Get(), 0)) << "the product was ended";
    EXPECT_EQ(current, FileBytes(program)) << "the running build was replaced";
}

}  // namespace
