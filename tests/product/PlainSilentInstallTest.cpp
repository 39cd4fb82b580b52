// One plain silent install of the product, checked piece by piece.
#include "ProductSupport.h"

#include <gtest/gtest.h>

using namespace producttest;

namespace {

// One plain silent install of the real product installer, in a fresh prefix, checked through
// the registry views, the files, the shell's links, the service manager and the journal of the
// statistics library.
class PlainSilentInstall : public ::testing::Test
{
protected:
    // One install serves the whole suite: every test reads this transcript and the machine state
    // the install left.
    static void SetUpTestSuite()
    {
        s_transcript = new qeltest::Transcript(InstallSilently());
    }
    static void TearDownTestSuite() { delete s_transcript; }
    // COM is initialized around each test for the shell calls the tests make, such as reading
    // shortcuts.
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }

    static qeltest::Transcript* s_transcript;
};

qeltest::Transcript* PlainSilentInstall::s_transcript = nullptr;

TEST_F(PlainSilentInstall, EndsWithZeroAfterNotifyingTheListenerAndLogsItsStepsInOrder)
{
    const qeltest::Transcript& t = *s_transcript;
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_EQ(1, t.CountMessages(3014)) << t.raw;
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    // The steps must appear in this order; each is matched at the start of a log line.
    const wchar_t* const steps[] = {
        L"xm script_version:1.0.2.57", L"xm global_ss_install==true ~!\r\n", L"xm start ss install!",
        L"xm C:\\Program Files (x86)\\Tarvik\\Navolo", L"xm pid:-1", L"xm UnCompress successful.",
        L"xm start install report info", L"xm stat.tarvik.example", L"xm http://stat.tarvik.example/api/InstallStat",
    };
    // Each search starts at the previous match; a missing step leaves previous unchanged, so the
    // later steps are still checked against the last step found.
    int previous = -1;
    for (const wchar_t* step : steps) {
        const int at = t.IndexStartingWith(step, previous);
        EXPECT_GT(at, previous) << "step " << step << "\n" << t.raw;
        if (at > previous)
            previous = at;
    }
}

TEST_F(PlainSilentInstall, WritesTheTwentyFourRegistryValuesInTheirViews)
{
    const std::wstring folder = kInstallFolder;
    // Twenty-four rows: text values compare text, DWORD values compare number, and the binary
    // UserID compares bytes.
    const ExpectedValue expected[] = {
        {HKEY_LOCAL_MACHINE, &kProductKey, L"AppPath", REG_SZ, folder, 0},
        {HKEY_LOCAL_MACHINE, &kProductKey, L"UnionId", REG_DWORD, L"", 4200},
        {HKEY_LOCAL_MACHINE, &kProductKey, L"OEMUnionId", REG_DWORD, L"", 4001},
        {HKEY_LOCAL_MACHINE, &kProductKey, L"OemID", REG_DWORD, L"", 1},
        {HKEY_LOCAL_MACHINE, &kProductKey, L"UserID", REG_BINARY, L"", 0},
        {HKEY_CURRENT_USER, &kProductKey, L"AppPath", REG_SZ, folder, 0},
        {HKEY_CURRENT_USER, &kProductKey, L"UnionId", REG_DWORD, L"", 4200},
        {HKEY_CURRENT_USER, &kProductKey, L"OEMUnionId", REG_DWORD, L"", 4001},
        {HKEY_CURRENT_USER, &kProductKey, L"OemID", REG_DWORD, L"", 1},
        {HKEY_CURRENT_USER, &kProductKey, L"UserID", REG_BINARY, L"", 0},
        {HKEY_CURRENT_USER, &kProductKey, L"DisplayVersion", REG_SZ, L"4.0.5.22", 0},
        {HKEY_CURRENT_USER, &kProductKey, L"SearchHtmlUpdate", REG_DWORD, L"", 1},
        {HKEY_CURRENT_USER, &kProductKey, L"InstallForService", REG_DWORD, L"", 1},
        {HKEY_CURRENT_USER, &kProductKey, L"NAVOLO_APP_ID", REG_DWORD, L"", 10004},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"DisplayIcon", REG_SZ, folder + L"\\Navolo.exe", 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"DisplayName", REG_SZ, L"Navolo", 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"DisplayVersion", REG_SZ, L"4.0.5.22", 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"EstimatedSize", REG_DWORD, L"", 56640},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"NoModify", REG_DWORD, L"", 1},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"NoRepair", REG_DWORD, L"", 1},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"Publisher", REG_SZ, L"Tarvik Software Co., Ltd.", 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"UninstallString", REG_SZ, L"\"" + folder + L"\\Uninstall.exe\"", 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"InstallLocation", REG_SZ, folder, 0},
        {HKEY_LOCAL_MACHINE, &kUninstallKey, L"InstallDate", REG_SZ, Today(), 0},
    };
    for (const ExpectedValue& e : expected) {
        // Every row is read through the 32-bit view flag, the view the installer writes its
        // machine keys in.
        const RegValue v = ReadRegValue(e.root, *e.key, e.name, KEY_WOW64_32KEY);
        ASSERT_TRUE(v.found) << *e.key << " " << e.name;
        EXPECT_EQ(e.type, v.type) << e.name;
        if (e.type == REG_SZ) {
            EXPECT_EQ(e.text, v.text) << e.name;
        } else if (e.type == REG_DWORD) {
            EXPECT_EQ(e.number, v.number) << e.name;
        } else if (e.type == REG_BINARY) {
            // UserID must be a single zero byte.
            EXPECT_EQ(std::vector<BYTE>{0}, v.bytes) << e.name;
        }
    }
    EXPECT_FALSE(ReadRegValue(HKEY_LOCAL_MACHINE, kProductKey, L"AppPath", KEY_WOW64_64KEY).found)
        << "the machine keys belong to the 32-bit view";
}

// Windows starts the start-with-Windows command as it stands, with no program named apart
// (CreateProcess reads the program from the command line): the quotes keep the path with its
// spaces one program, and the product starts in the background.
TEST_F(PlainSilentInstall, WritesTheOptionsAndAQuotedStartWithWindowsCommandThatStartsTheProduct)
{
    struct Option { const wchar_t* name; DWORD value; };
    // The options are read from the user key with no view flag.
    for (const Option& o : {Option{L"QuickLaunchChk", 1}, Option{L"StartMenuShortcutChk", 1}, Option{L"ReplaceSysSearch", 1}})
        EXPECT_EQ(o.value, ReadRegValue(HKEY_CURRENT_USER, kProductKey, o.name, 0).number) << o.name;
    const std::wstring command =
        ReadRegValue(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Navolo", 0).text;
    // Without the quotes the path's spaces would split it, and a different program would be named.
    ASSERT_EQ(L"\"" + kInstallFolder + L"\\Navolo.exe\" /startup system", command);

    // The whole command line is handed over, as Windows does at sign-in.
    const qel::CHandle started = qeltest::StartProcess(command);
    ASSERT_TRUE(started);
    // Waits up to 15 seconds for the product's window to appear.
    const HWND product = WaitForProductWindow(15000);
    ASSERT_NE(nullptr, product);
    EXPECT_TRUE(IsIconic(product)) << "started with Windows, it stays in the background";
    EXPECT_NE(std::wstring::npos, ProductTrace().find(L" cmdline=" + command)) << ProductTrace();
    // After message 3023 the started process is expected to end within 10 seconds.
    SendMessageTimeoutW(product, 3023, 0, 0, SMTO_BLOCK, 5000, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.Get(), 10000));
}

// The time every payload entry carries, so that builds are byte-identical (tools/resources.py):
// 2026-01-01 00:00:00 UTC as a FILETIME.
constexpr ULONGLONG kPayloadEntryTime = 134116992000000000ull;

TEST_F(PlainSilentInstall, UnpacksThePayloadWithItsStoredTimesAndLeavesTheScriptsForTheUninstaller)
{
    // Each file must exist, match the payload's bytes and carry the payload's stored time.
    for (const wchar_t* name : {L"Navolo.exe", L"NvSS.exe", L"func_helper.dll", L"kvstat.dll", L"udp_kv.dll",
                                L"NvToolMenuShellExt.dll", L"NvToolMenuShellExt64.dll", L"Readme.txt"}) {
        const std::wstring installed = kInstallFolder + L"\\" + name;
        ASSERT_TRUE(qeltest::FileExists(installed)) << name;
        EXPECT_EQ(FileBytes(PayloadPath(name)), FileBytes(installed)) << name;
        EXPECT_EQ(kPayloadEntryTime, LastWriteTime(installed)) << name;
    }
    const std::wstring installer = qeltest::BinPath(L"QELInstaller.exe");
    // Both scripts come from the installer's LUA resources; the install must leave them as
    // Uninst.dar0 and Uninst.dar1, and the planting test waits for Uninst.dar1 to go after an
    // uninstall.
    const std::vector<char> settings = ResourceOf(installer, L"LUA", L"GLOBAL_VAR.LUAC");
    const std::vector<char> uninstall = ResourceOf(installer, L"LUA", L"UNINSTSCRIPT.LUAC");
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings, FileBytes(kInstallFolder + L"\\Uninst.dar0"));
    EXPECT_EQ(uninstall, FileBytes(kInstallFolder + L"\\Uninst.dar1"));
}

TEST_F(PlainSilentInstall, CreatesTheStartMenuAndDesktopShortcuts)
{
    // The all-users programs folder, not the current user's.
    const std::wstring programs = KnownFolder(FOLDERID_CommonPrograms) + L"\\Navolo\\";
    std::wstring arguments;
    EXPECT_EQ(kInstallFolder + L"\\Navolo.exe", qeltest::ReadShortcut(programs + L"Navolo.lnk", &arguments));
    EXPECT_EQ(L"/menu", arguments);
    // The uninstall shortcut's name is a fixed prefix before the product name; it links to the
    // uninstaller with no arguments checked.
    EXPECT_EQ(kInstallFolder + L"\\Uninstall.exe", qeltest::ReadShortcut(programs + L"\x5378\x8F7D" L"Navolo.lnk", nullptr));
    EXPECT_EQ(kInstallFolder + L"\\Navolo.exe", qeltest::ReadShortcut(KnownFolder(FOLDERID_Desktop) + L"\\Navolo.lnk", nullptr));
}

TEST_F(PlainSilentInstall, InstallsTheSearchServiceAndRegistersTheShellExtension)
{
    // The service must be running, not only installed.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(L"nvss"));
    // The shell extension's default InprocServer32 value is read in the 64-bit view.
    const RegValue server = ReadRegValue(HKEY_CLASSES_ROOT, L"CLSID\\{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}\\InprocServer32",
                                      nullptr, KEY_WOW64_64KEY);
    EXPECT_EQ(kInstallFolder + L"\\NvToolMenuShellExt64.dll", server.text) << "registered by the 64-bit regsvr32";
}

TEST_F(PlainSilentInstall, ReportsTheInstallThroughTheStatisticsLibraryInOrder)
{
    std::string journal;
    ASSERT_TRUE(qeltest::ReadTextFile(kInstallFolder + L"\\kvstat_journal.txt", journal));
    // The calls must appear in this order in the journal.
    const char* const calls[] = {
        "stat_unionid 4200", "stat_appid 108", "stat_level 2", "stat_version_ex 4 0 5 22",
        "stat_install_addr \"stat.tarvik.example\" 8100", "stat_init = 1", "stat_install 1",
        "stat_http_post \"http://stat.tarvik.example/api/InstallStat\" nil 0 1", "stat_close",
    };
    // Each search starts where the previous call was found, so the calls must appear in the
    // journal in the listed order.
    size_t at = 0;
    for (const char* call : calls) {
        const size_t found = journal.find(call, at);
        EXPECT_NE(std::string::npos, found) << call << "\n" << journal;
        if (found != std::string::npos)
            at = found;
    }
}

}  // namespace
