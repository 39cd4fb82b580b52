#include "stat/NetTestSupport.h"
#include "product/ProductSupport.h"
#include "support/SystemState.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

#include "utility/base/ComScope.h"
#include "utility/base/Handles.h"

#include <windows.h>
#include <oleacc.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using producttest::InstallSilently;
using producttest::kInstallFolder;
using producttest::kProductKey;
using producttest::kUninstallKey;
using producttest::PayloadPath;
using qeltest::FindTopLevelWindow;
using qeltest::KnownFolder;

namespace {

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kInstanceMutex[] = L"Global\\{5B7E2C1A-8D3F-4E6B-9A21-C4F0D7E9B318}NavoloUninstall";

std::wstring TempFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

bool KeyExists(HKEY root, const std::wstring& subKey, REGSAM view)
{
    qel::CRegKey key;
    return RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.Put()) == ERROR_SUCCESS;
}

bool WriteText(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view, const std::wstring& text)
{
    qel::CRegKey key;
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool ServiceExists(const wchar_t* name) { return qeltest::ServiceState(name) != 0; }

bool WriteBytes(const std::wstring& path, const std::vector<char>& bytes)
{
    return qeltest::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

void ExpectInOrder(const qeltest::Transcript& t, const std::vector<std::wstring>& steps)
{
    int previous = -1;
    for (const std::wstring& step : steps) {
        const int at = t.IndexStartingWith(step, previous);
        EXPECT_GT(at, previous) << "step " << step << "\n" << t.raw;
        if (at > previous)
            previous = at;
    }
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& items)
{
    size_t at = 0;
    for (const std::string& item : items) {
        const size_t found = text.find(item, at);
        EXPECT_NE(std::string::npos, found) << item << "\n" << text;
        if (found != std::string::npos)
            at = found + item.size();
    }
}

bool WaitUntilGone(const std::wstring& path, DWORD milliseconds)
{
    return qeltest::WaitFor([&] { return !qeltest::FileExists(path); }, milliseconds);
}

// What the install leaves for the uninstaller, without the rest of the product: the settings and
// uninstall chunks of the default installer, the statistics library and the uninstall entry's
// folder. The payload's helper library is not among them.
void MakeSmallInstall(const std::wstring& folder)
{
    ASSERT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr));
    const std::wstring installer = qeltest::BinPath(L"QELInstaller.exe");
    ASSERT_TRUE(WriteBytes(folder + L"\\Uninst.dar0", qeltest::ResourceOf(installer, L"LUA", L"GLOBAL_VAR.LUAC")));
    ASSERT_TRUE(WriteBytes(folder + L"\\Uninst.dar1", qeltest::ResourceOf(installer, L"LUA", L"UNINSTSCRIPT.LUAC")));
    for (const wchar_t* name : {L"kvstat.dll", L"udp_kv.dll", L"Uninstall.exe", L"Readme.txt"})
        ASSERT_TRUE(CopyFileW(PayloadPath(name).c_str(), (folder + L"\\" + name).c_str(), FALSE)) << name;
    ASSERT_TRUE(WriteText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", KEY_WOW64_32KEY, folder));
    ASSERT_TRUE(WriteText(HKEY_CURRENT_USER, kProductKey, L"AppPath", 0, folder));
}

// Settings of a test: the product's settings chunk runs first, then these assignments.
void AddSettings(const std::wstring& folder, const std::string& assignments)
{
    const std::wstring base = folder + L"\\Uninst.dar0.base";
    ASSERT_TRUE(MoveFileW((folder + L"\\Uninst.dar0").c_str(), base.c_str()));
    const std::string chunk = "assert(loadfile([[" + qeltest::WideToUtf8(base) + "]], \"b\"))()\n" + assignments + "\n";
    ASSERT_TRUE(qeltest::WriteTextFile(folder + L"\\Uninst.dar0", chunk));
}

// The uninstall script of a test: the product's uninstall chunk runs first, then this source.
void AddUninstallScript(const std::wstring& folder, const std::string& source)
{
    const std::wstring base = folder + L"\\Uninst.dar1.base";
    ASSERT_TRUE(MoveFileW((folder + L"\\Uninst.dar1").c_str(), base.c_str()));
    const std::string chunk = "assert(loadfile([[" + qeltest::WideToUtf8(base) + "]], \"b\"))()\n" + source + "\n";
    ASSERT_TRUE(qeltest::WriteTextFile(folder + L"\\Uninst.dar1", chunk));
}

// Every file and folder below folder, as paths relative to it, sorted.
void ListTree(const std::wstring& folder, const std::wstring& relative, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW data;
    qel::CFindHandle find(FindFirstFileW((folder + relative + L"\\*").c_str(), &data));
    if (!find)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        out.push_back(relative + L"\\" + name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListTree(folder, relative + L"\\" + name, out);
    } while (FindNextFileW(find.Get(), &data));
}

std::vector<std::wstring> ListTree(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    ListTree(folder, L"", out);
    std::sort(out.begin(), out.end());
    return out;
}

// The uninstaller's message boxes shown by a process the launcher does not debug (the copy in the
// temporary folder): each one's text is kept and OK pressed; a window of the uninstaller seen
// meanwhile is noted.
class CopyBoxAnswerer
{
public:
    CopyBoxAnswerer() : m_thread([this] { Watch(); }) {}
    ~CopyBoxAnswerer() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::vector<std::wstring>& Texts() const { return m_texts; }
    bool SawWindow() const { return m_sawWindow; }

private:
    void Watch()
    {
        HWND answered = nullptr;
        while (!m_stop) {
            if (FindTopLevelWindow(L"CDlgUninstall") != nullptr)
                m_sawWindow = true;
            HWND box = FindTopLevelWindow(L"#32770", L"Navolo 卸载");
            if (box != nullptr && box != answered) {
                wchar_t text[1024] = {};
                GetDlgItemTextW(box, 0xFFFF, text, 1024);
                m_texts.push_back(text);
                PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                answered = box;
            }
            Sleep(100);
        }
    }

    std::atomic<bool> m_stop{false};
    bool m_sawWindow = false;
    std::vector<std::wstring> m_texts;
    std::thread m_thread;
};

// The uninstaller as the one in the product folder starts it: a copy in a fresh folder of its
// own under the temporary folder, given the product folder. Runs it under the launcher.
struct UninstallRun {
    qeltest::Transcript transcript;
    std::wstring copyFolder;
    std::string journal;  // what the statistics library was told
};

UninstallRun RunUninstallCopy(const std::wstring& productFolder, bool silent, const std::vector<std::wstring>& answers = {})
{
    UninstallRun run;
    static int count = 0;
    run.copyFolder = TempFolder() + L"\\NvUninst.test" + std::to_wstring(++count);
    CreateDirectoryW(run.copyFolder.c_str(), nullptr);
    const std::wstring copy = run.copyFolder + L"\\Uninstall.exe";
    CopyFileW(PayloadPath(L"Uninstall.exe").c_str(), copy.c_str(), FALSE);
    const std::wstring journal = TempFolder() + L"\\uninstall-journal" + std::to_wstring(count) + L".txt";
    qeltest::LaunchRequest request;
    request.program = copy;
    request.arguments = L"/InstallDir " + qeltest::QuoteArgument(productFolder) + (silent ? L" /S" : L"");
    request.listen = false;
    request.answers = answers;
    request.environment = {{L"KVSTAT_JOURNAL", journal}};
    run.transcript = qeltest::Launch(request);
    qeltest::ReadTextFile(journal, run.journal);
    return run;
}

}  // namespace

// The real product installed silently and removed with the uninstaller's silent run: every
// event in order, and nothing of the product left in the registry views, the file system, the
// service manager or the shell's classes.
TEST(Uninstall, AfterASilentInstallTheSilentRunRemovesEverythingOfTheProduct)
{
    const qeltest::Transcript install = InstallSilently();
    ASSERT_TRUE(install.exited) << install.raw;
    ASSERT_TRUE(qeltest::FileExists(kInstallFolder + L"\\Uninstall.exe"));
    ASSERT_TRUE(qeltest::ReadRegValue(HKEY_CURRENT_USER, kRunKey, L"Navolo").found);

    const UninstallRun u = RunUninstallCopy(kInstallFolder, true);
    const qeltest::Transcript& t = u.transcript;
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    ExpectInOrder(t, {L"xm script_version:1.0.2.55", L"xm union_id=4200", L"xm stat.tarvik.example",
                      L"xm /C sc stop nvss", L"xm /C sc delete nvss",
                      L"xm HKLM\\SOFTWARE\\Navolo", L"xm HKCU\\SOFTWARE\\Navolo",
                      L"xm HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Navolo",
                      L"xm Lua_DelFileRecursiveEx", L"xm -----QELSE_FeedBack----", L"xm -----install----",
                      L"xm uninstall finished"});

    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProductKey, view));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, view));
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProductKey, 0));
    const qeltest::RegValue run = qeltest::ReadRegValue(HKEY_CURRENT_USER, kRunKey, L"Navolo");
    EXPECT_FALSE(run.found) << "the start-with-Windows entry: " << run.text;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}", KEY_WOW64_64KEY));
    EXPECT_FALSE(ServiceExists(L"nvss"));
    EXPECT_FALSE(qeltest::FileExists(kInstallFolder)) << "the install folder";
    EXPECT_FALSE(qeltest::FileExists(L"C:\\Program Files (x86)\\Tarvik")) << "the maker's folder it was all of";
    EXPECT_FALSE(qeltest::FileExists(KnownFolder(FOLDERID_CommonPrograms) + L"\\Navolo"));
    EXPECT_FALSE(qeltest::FileExists(KnownFolder(FOLDERID_Desktop) + L"\\Navolo.lnk"));

    // The statistics library's copy: initialised first, then told who reports; no reasons, no report.
    ExpectInOrder(u.journal, {"stat_init = 1", "stat_level 2", "stat_unionid 4200", "stat_appid 108",
                              "stat_install_addr \"stat.tarvik.example\" 8100", "stat_version_ex 4 0 5 22", "stat_close"});
    EXPECT_EQ(std::string::npos, u.journal.find("stat_install ")) << u.journal;
    EXPECT_EQ(std::string::npos, u.journal.find("stat_http_post")) << u.journal;

    EXPECT_TRUE(WaitUntilGone(u.copyFolder, 20000)) << "the uninstaller's own folder is removed after its end";
}

// Started from the product folder, the uninstaller hands over to a copy of itself and ends; the
// copy removes the product folder and then its own folder.
TEST(Uninstall, FromTheProductFolderItHandsOverToACopyThatRemovesBothFolders)
{
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    qeltest::LaunchRequest request;
    request.program = folder + L"\\Uninstall.exe";
    request.arguments = L"/S";
    request.listen = false;
    const qeltest::Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    const int handed = t.IndexStartingWith(L"xm uninstall goes on in \"" + TempFolder() + L"\\NvUninst.");
    ASSERT_GE(handed, 0) << t.raw;
    const std::wstring line = t.debugLines[static_cast<size_t>(handed)];
    const size_t start = line.find(L'"') + 1;
    const std::wstring copyFolder = line.substr(start, line.find(L"\\Uninstall.exe") - start);
    EXPECT_NE(std::wstring::npos, line.find(L"/InstallDir \"" + folder + L"\"")) << line;
    EXPECT_NE(std::wstring::npos, line.find(L" /S")) << line;

    EXPECT_TRUE(WaitUntilGone(folder, 120000)) << "the product folder";
    EXPECT_TRUE(WaitUntilGone(copyFolder, 20000)) << copyFolder;
    EXPECT_FALSE(qeltest::FileExists(L"C:\\Apps")) << "emptied by the removal, so removed too";
}

// An uninstall entry whose folder was emptied (a damaged registry value) after a real install:
// started from the product folder as the control panel starts it, silently and then with its
// window, the uninstaller changes nothing and ends with 2. The copy in the temporary folder
// refuses before its window would open and says why in a box of its own; the program the user
// started passes the copy's exit code on.
TEST(UninstallGuards, AnEmptiedUninstallEntryAfterARealInstallLeavesEverythingInPlace)
{
    const qeltest::Transcript install = InstallSilently();
    ASSERT_TRUE(install.exited) << install.raw;
    ASSERT_TRUE(WriteText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", KEY_WOW64_32KEY, L""));
    const std::vector<std::wstring> files = ListTree(kInstallFolder);
    ASSERT_GT(files.size(), 10u);
    ASSERT_TRUE(ServiceExists(L"nvss"));

    for (const bool silent : {true, false}) {
        CopyBoxAnswerer answerer;
        qeltest::LaunchRequest request;
        request.program = kInstallFolder + L"\\Uninstall.exe";
        request.arguments = silent ? L"/S" : L"";
        request.listen = false;
        const qeltest::Transcript t = qeltest::Launch(request);
        answerer.Stop();
        ASSERT_TRUE(t.exited) << t.raw;
        EXPECT_EQ(2u, t.exitCode) << t.raw;
        EXPECT_TRUE(t.HasLine(L"xm the uninstaller's copy ended with 2")) << t.raw;
        if (silent) {
            EXPECT_TRUE(answerer.Texts().empty());
        } else {
            ASSERT_EQ(1u, answerer.Texts().size());
            EXPECT_NE(std::wstring::npos, answerer.Texts()[0].find(L"安装位置为空或是磁盘根目录")) << answerer.Texts()[0];
            EXPECT_FALSE(answerer.SawWindow()) << "no window, so no done view";
        }
        EXPECT_EQ(files, ListTree(kInstallFolder)) << "every file of the product, Uninstall.exe included";
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            EXPECT_TRUE(KeyExists(root, kProductKey, KEY_WOW64_32KEY));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
        EXPECT_TRUE(ServiceExists(L"nvss"));
    }
}

namespace {

// The guards: nothing is removed when there is no installation, when another uninstaller runs,
// or when the install folder the script ends up with is empty or a root.
TEST(UninstallGuards, WithoutAnInstallationItSaysSoAndRemovesNothing)
{
    qeltest::TempDir dir;
    const std::wstring program = dir.File(L"Uninstall.exe");
    ASSERT_TRUE(CopyFileW(PayloadPath(L"Uninstall.exe").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(qeltest::WriteTextFile(dir.File(L"keep.txt"), "user file"));
    for (const bool silent : {false, true}) {
        qeltest::LaunchRequest request;
        request.program = program;
        request.arguments = silent ? L"/S" : L"";
        request.listen = false;
        request.answers = {L"ok"};
        const qeltest::Transcript t = qeltest::Launch(request);
        ASSERT_TRUE(t.exited) << t.raw;
        EXPECT_EQ(2u, t.exitCode) << "nothing was removed";
        EXPECT_GE(t.IndexStartingWith(L"xm no installation of the product in \"" + dir.Path() + L"\""), 0) << t.raw;
        if (silent) {
            EXPECT_TRUE(t.boxes.empty()) << t.raw;
        } else {
            ASSERT_EQ(1u, t.boxes.size()) << t.raw;
            EXPECT_NE(std::wstring::npos, t.boxes[0].text.find(L"没有找到")) << t.boxes[0].text;
        }
        EXPECT_TRUE(qeltest::FileExists(dir.File(L"keep.txt")));
        EXPECT_TRUE(qeltest::FileExists(program));
    }
}

// The first uninstaller, as far as a second one can see it: its mutex and its window, which has a
// thread of its own to answer the messages of being brought forward.
class FirstUninstaller
{
public:
    FirstUninstaller() : m_mutex(CreateMutexW(nullptr, FALSE, kInstanceMutex)), m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread.Reset(CreateThread(nullptr, 0, &FirstUninstaller::Run, this, 0, nullptr));
        WaitForSingleObject(m_ready.Get(), 10000);
    }
    ~FirstUninstaller()
    {
        if (m_window != nullptr)
            PostMessageW(m_window, WM_CLOSE, 0, 0);
        WaitForSingleObject(m_thread.Get(), 10000);
    }
    HWND Window() const { return m_window; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DESTROY)
            PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static DWORD WINAPI Run(void* self)
    {
        auto* first = static_cast<FirstUninstaller*>(self);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CDlgUninstall";
        RegisterClassW(&wc);
        first->m_window = CreateWindowExW(0, wc.lpszClassName, L"Navolo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                          nullptr, nullptr, wc.hInstance, nullptr);
        SetEvent(first->m_ready.Get());
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }

    qel::CHandle m_mutex;
    qel::CHandle m_ready;
    qel::CHandle m_thread;
    HWND m_window = nullptr;
};

TEST(UninstallGuards, ASecondUninstallerBringsTheFirstOnesWindowForwardAndEnds)
{
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    FirstUninstaller first;
    ASSERT_NE(nullptr, first.Window());
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
    SetForegroundWindow(other);
    ASSERT_NE(first.Window(), GetForegroundWindow());

    qeltest::LaunchRequest request;
    request.program = folder + L"\\Uninstall.exe";
    request.arguments = L"/S";
    request.listen = false;
    request.timeoutSeconds = 120;
    const qeltest::Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_TRUE(t.HasLine(L"xm another uninstaller is running")) << t.raw;
    EXPECT_EQ(first.Window(), GetForegroundWindow());
    EXPECT_EQ(-1, t.IndexStartingWith(L"xm uninstall goes on in")) << "no copy was started that could remove anything\n" << t.raw;
    EXPECT_TRUE(qeltest::FileExists(folder + L"\\Uninst.dar1")) << "nothing was removed";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
    DestroyWindow(other);
}

// Refusals: the install folder the script ends up with is empty or a root, or the uninstall
// information cannot be read. Silent and with the window, nothing changes, the uninstaller's own
// file stays, the run ends with 2, and only the window's run says why, in a box of its own.
struct RefusalCase {
    const char* label;
    const char* settings;            // assignments after the product's settings
    const wchar_t* installLocation;  // the uninstall entry's folder
    bool damagedScript;              // Uninst.dar1 is not a chunk
    const wchar_t* line;             // the debug line that says why
    const wchar_t* boxText;          // a part of the box's text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class UninstallRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UninstallRefusals, ChangeNothingEndWithTwoAndSayWhyInTheWindowsRun)
{
    const RefusalCase& c = GetParam();
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    AddSettings(folder, c.settings);
    ASSERT_TRUE(WriteText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", KEY_WOW64_32KEY, c.installLocation));
    if (c.damagedScript) {
        ASSERT_TRUE(qeltest::WriteTextFile(folder + L"\\Uninst.dar1", "\x1bLua\x52 damaged"));
    }
    ASSERT_TRUE(qeltest::WriteTextFile(L"C:\\keep-me.txt", "a file at the root"));

    for (const bool silent : {true, false}) {
        const UninstallRun u = RunUninstallCopy(folder, silent, {L"ok"});
        const qeltest::Transcript& t = u.transcript;
        ASSERT_TRUE(t.exited) << t.raw;
        EXPECT_EQ(2u, t.exitCode) << t.raw;
        EXPECT_GE(t.IndexStartingWith(c.line), 0) << t.raw;
        EXPECT_EQ(-1, t.IndexStartingWith(L"xm Lua_DelFileRecursiveEx")) << t.raw;
        EXPECT_EQ(-1, t.IndexStartingWith(L"xm -----install----")) << "no clean-up after a refusal\n" << t.raw;
        if (silent) {
            EXPECT_TRUE(t.boxes.empty()) << t.raw;
        } else {
            ASSERT_EQ(1u, t.boxes.size()) << t.raw;
            EXPECT_EQ(L"Navolo 卸载", t.boxes[0].title);
            EXPECT_EQ(0u, t.boxes[0].text.find(L"Navolo 没有被卸载。")) << t.boxes[0].text;
            EXPECT_NE(std::wstring::npos, t.boxes[0].text.find(c.boxText)) << t.boxes[0].text;
            EXPECT_EQ(static_cast<unsigned>(MB_ICONWARNING), t.boxes[0].style & MB_ICONMASK);
        }
        EXPECT_EQ(std::string::npos, u.journal.find("stat_install ")) << u.journal;
        EXPECT_TRUE(qeltest::FileExists(L"C:\\keep-me.txt"));
        for (const wchar_t* name : {L"Uninstall.exe", L"Uninst.dar0", L"Uninst.dar1", L"kvstat.dll", L"Readme.txt"})
            EXPECT_TRUE(qeltest::FileExists(folder + L"\\" + name)) << qeltest::WideToUtf8(name);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kProductKey, 0));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
    }
}

INSTANTIATE_TEST_SUITE_P(UninstallGuards, UninstallRefusals, ::testing::Values(
    RefusalCase{"ADriveRootFromTheSettings", "global_install_path = \"C:\\\\\"", L"C:\\Apps\\Navolo", false,
                L"xm install path \"C:\\\" is empty or a root folder: nothing is removed", L"安装位置为空或是磁盘根目录"},
    RefusalCase{"AnEmptyUninstallEntry", "global_install_path = nil", L"", false,
                L"xm install path \"\" is empty or a root folder: nothing is removed", L"安装位置为空或是磁盘根目录"},
    RefusalCase{"AnUnreadableUninstallScript", "", L"C:\\Apps\\Navolo", true,
                L"xm DoResLua failed, Uninst.dar1: nothing is uninstalled", L"卸载信息无法读取"}));

// The start-with-Windows value is removed only while it starts the program of this folder.
TEST(Uninstall, KeepsAStartWithWindowsValueThatStartsAnotherProgram)
{
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    const std::wstring other = L"\"C:\\Other\\Navolo.exe\" /startup system";
    ASSERT_TRUE(WriteText(HKEY_CURRENT_USER, kRunKey, L"Navolo", 0, other));
    const UninstallRun u = RunUninstallCopy(folder, true);
    ASSERT_TRUE(u.transcript.exited) << u.transcript.raw;
    const qeltest::RegValue run = qeltest::ReadRegValue(HKEY_CURRENT_USER, kRunKey, L"Navolo");
    EXPECT_TRUE(run.found);
    EXPECT_EQ(other, run.text);
    EXPECT_FALSE(qeltest::FileExists(folder));
    // The small install carries no helper library: the taskbar step is skipped with a line.
    EXPECT_TRUE(u.transcript.HasLine(L"xm " + folder + L"\\func_helper.dll not loaded, the taskbar pins are left to the system"))
        << u.transcript.raw;
    EXPECT_TRUE(u.transcript.boxes.empty()) << u.transcript.raw;
}

// An install folder on another drive than the temporary folder gets "del_reboot" beside it for
// the files in use, made before the removal and removed at its end.
TEST(Uninstall, OnAnotherDriveItWorksInAFolderBesideTheInstallFolder)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    ASSERT_NE(L'D', towupper(temp[0])) << temp;
    const std::wstring folder = L"D:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    const UninstallRun u = RunUninstallCopy(folder, true);
    const qeltest::Transcript& t = u.transcript;
    ASSERT_TRUE(t.exited) << t.raw;
    const int created = t.IndexStartingWith(L"xm Create Directory D:\\Apps\\del_reboot!");
    ASSERT_GE(created, 0) << t.raw;
    EXPECT_GT(t.IndexStartingWith(L"xm Lua_DelFileRecursiveEx", created), created) << t.raw;
    EXPECT_FALSE(qeltest::FileExists(L"D:\\Apps\\del_reboot"));
    EXPECT_FALSE(qeltest::FileExists(folder));
}

// The user's reasons go to the statistics library and on to the local test server.
struct ReasonCase {
    const char* label;
    const char* settings;
    const char* record;  // the reason record the server receives, or nullptr when nothing is sent
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class UninstallReasons : public ::testing::TestWithParam<ReasonCase> {};

std::string HexToBytes(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_P(UninstallReasons, AreSentAsAValidRecordOnlyWhenGiven)
{
    const ReasonCase& c = GetParam();
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    const std::string base = qeltest::WideToUtf8(nettest::ServerBase());
    AddSettings(folder, "global_Uninstall_PostURL = \"" + base + "/api/UnInstallStat\"\n" +
                        "global_Uninstall_ReasonURL = \"" + base + "/api/UninstallReport\"\n" + c.settings);
    nettest::Control(L"/control/reset");

    const UninstallRun u = RunUninstallCopy(folder, true);
    ASSERT_TRUE(u.transcript.exited) << u.transcript.raw;
    EXPECT_TRUE(u.transcript.boxes.empty()) << u.transcript.raw;
    const std::string log = qeltest::WideToUtf8(nettest::Control(L"/control/log"));
    if (c.record == nullptr) {
        EXPECT_EQ(std::string::npos, u.journal.find("stat_install ")) << u.journal;
        EXPECT_EQ("", log);
        return;
    }
    ExpectInOrder(u.journal, {"stat_init = 1", "stat_install 2",
                              "stat_http_post \"" + base + "/api/UnInstallStat\" nil 0 1 = 1",
                              "stat_http_post \"" + base + "/api/UninstallReport\"", "stat_close"});
    const size_t post = log.find("POST /api/UnInstallStat ");
    const size_t report = log.find("POST /api/UninstallReport ");
    ASSERT_NE(std::string::npos, post) << log;
    ASSERT_NE(std::string::npos, report) << log;
    EXPECT_LT(post, report);
    const size_t hex = log.rfind("| ", log.find('\n', report)) + 2;
    EXPECT_EQ(c.record, HexToBytes(log.substr(hex, log.find('\n', report) - hex)));
}

INSTANTIATE_TEST_SUITE_P(Uninstall, UninstallReasons, ::testing::Values(
    ReasonCase{"TwoReasonsAndEmptyTexts", "Vote2Chk = true\nVote6Chk = true\ntbContact = \"\"\ntbSuggest = \"\"",
               "{\"uninstreasonid\":34, \"uninstsuggest\":\"\",\"contact\":\"\"}"},
    ReasonCase{"AContactWithAQuoteABackslashAndLineBreaks",
               "Vote1Chk = true\ntbContact = 'Li \"Lei\" C:\\\\x\\r\\n QQ 12345\\1'\ntbSuggest = 'faster\\tplease'",
               "{\"uninstreasonid\":1, \"uninstsuggest\":\"fasterplease\",\"contact\":\"Li\\\"Lei\\\"C:\\\\xQQ12345\\u0001\"}"},
    ReasonCase{"AContactWithoutReasons", "tbContact = \"13800000000\"",
               "{\"uninstreasonid\":0, \"uninstsuggest\":\"\",\"contact\":\"13800000000\"}"},
    ReasonCase{"NoReasonAndNoContactSendNothing", "", nullptr}));

}  // namespace

namespace {

// The window's accessible children by name, read from this (another) process.
std::map<std::wstring, qeltest::AccessibleItem> AccessibleChildren(HWND window)
{
    return qeltest::AccessibleByName(qeltest::ReadAccessibleChildren(window));
}

// Until the name of the focused child satisfies done (false when it has not within a minute).
template <class Done>
bool WaitForFocus(HWND window, Done done)
{
    return qeltest::WaitFor([&] { return done(qeltest::FocusedAccessible(window)); }, 60000);
}

// Starts a copy of the uninstaller in copyFolder, as the hand-over does, on the install in
// folder, with its window.
bool StartUninstallWindow(qeltest::WindowSession& session, const std::wstring& folder, const std::wstring& copyFolder)
{
    CreateDirectoryW(copyFolder.c_str(), nullptr);
    const std::wstring copy = copyFolder + L"\\Uninstall.exe";
    return CopyFileW(PayloadPath(L"Uninstall.exe").c_str(), copy.c_str(), FALSE) &&
           session.Start(qeltest::QuoteArgument(copy) + L" /InstallDir " + qeltest::QuoteArgument(folder));
}

}  // namespace

// On a screen at 150 % the window takes the layout at 150 %, as the installer's does.
TEST(UninstallWindow, At150PercentTheWindowIs900By690)
{
    ASSERT_TRUE(qeltest::SetScreenDpi(144));
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    qeltest::WindowSession s(L"CDlgUninstall");
    ASSERT_TRUE(StartUninstallWindow(s, folder, TempFolder() + L"\\NvUninst.dpi"));
    ASSERT_NE(nullptr, s.WaitForWindow());
    RECT client = {};
    GetClientRect(s.Window(), &client);
    EXPECT_EQ(900, client.right);
    EXPECT_EQ(690, client.bottom);
    s.PressKey(VK_ESCAPE);
    EXPECT_TRUE(s.Exited(30000));
}

// The window, read through the accessibility interface as a screen reader does and walked with
// Tab; Esc on the confirmation closes it and nothing is removed.
TEST(UninstallWindow, ShowsItsChoicesToAccessibilityToolsTabWalksThemAndEscRemovesNothing)
{
    const qel::CComScope com;
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    const std::wstring copyFolder = TempFolder() + L"\\NvUninst.window";
    qeltest::WindowSession s(L"CDlgUninstall");
    ASSERT_TRUE(StartUninstallWindow(s, folder, copyFolder));

    HWND window = s.WaitForWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitForFocus(window, [](const std::wstring& focused) { return focused == L"确定卸载"; })) << "its first focus";
    const std::map<std::wstring, qeltest::AccessibleItem> children = AccessibleChildren(window);
    std::wstring seen;
    for (const auto& child : children)
        seen += child.first + L"\n";
    for (const wchar_t* name : {L"搜索结果不够准确", L"占用电脑资源太多", L"功能太少，不好用", L"出现错误或崩溃", L"已有其他搜索工具",
                                L"其他原因", L"删除我的搜索数据", L"确定卸载", L"暂不卸载"})
        EXPECT_EQ(1u, children.count(name)) << name << "\n" << seen;
    // Every control has words a screen reader can say, the pictures their tooltips (the
    // progress view's bar is in the tree, hidden, already).
    EXPECT_EQ(0u, children.count(L"")) << "a control without a name\n" << seen;
    for (const wchar_t* name : {L"最小化", L"关闭", L"卸载进度", L"QQ、邮箱或电话（选填）", L"您希望我们改进的地方（选填）"})
        EXPECT_EQ(1u, children.count(name)) << name << "\n" << seen;
    EXPECT_EQ(0u, children.count(L"保留我的设置")) << "the settings are removed either way: no choice offers to keep them";
    for (const wchar_t* name : {L"其他原因", L"删除我的搜索数据"}) {
        if (children.count(name) != 0) {
            EXPECT_EQ(0, children.at(name).state & STATE_SYSTEM_CHECKED) << name;
        }
    }

    // Tab walks the confirmation's choices in reading order and comes round again.
    const std::vector<std::wstring> cycle = {L"搜索结果不够准确", L"占用电脑资源太多", L"功能太少，不好用", L"出现错误或崩溃",
                                             L"已有其他搜索工具", L"其他原因", L"QQ、邮箱或电话（选填）", L"您希望我们改进的地方（选填）",
                                             L"删除我的搜索数据", L"确定卸载", L"暂不卸载"};
    std::vector<std::wstring> walked;
    std::wstring focused = L"确定卸载";
    for (size_t i = 0; i < cycle.size() + 1; ++i) {
        s.PressKey(VK_TAB);
        const std::wstring before = focused;
        WaitForFocus(window, [&](const std::wstring& now) { return (focused = now) != before; });
        walked.push_back(focused);
    }
    std::wstring walk;
    for (const std::wstring& name : walked)
        walk += name + L" | ";
    const auto first = std::find(cycle.begin(), cycle.end(), walked[0]);
    ASSERT_NE(first, cycle.end()) << qeltest::WideToUtf8(walk);
    for (size_t i = 0; i < walked.size(); ++i)
        EXPECT_EQ(cycle[(static_cast<size_t>(first - cycle.begin()) + i) % cycle.size()], walked[i]) << qeltest::WideToUtf8(walk);

    s.PressKey(VK_ESCAPE);
    ASSERT_TRUE(s.Exited(30000)) << "Esc closes the window";
    EXPECT_EQ(0u, s.ExitCode());
    EXPECT_TRUE(qeltest::FileExists(folder + L"\\Uninst.dar1")) << "nothing was removed";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
    EXPECT_TRUE(WaitUntilGone(copyFolder, 20000)) << "the copy's folder goes all the same";
}

// A script that refuses only once the removal has begun (its QELSE_OnUninstall returns false):
// the window goes from its progress view to a box of its own instead of the done view, the
// script's feedback and clean-up do not run, and the run ends with 2.
TEST(UninstallWindow, ARemovalTheScriptRefusesEndsInABoxInsteadOfTheDoneView)
{
    const qel::CComScope com;
    const std::wstring folder = L"C:\\Apps\\Navolo";
    MakeSmallInstall(folder);
    AddUninstallScript(folder, "QELSE_OnUninstall = function() return false end\n"
                               "QELSE_AfterUnintall = function() Lua_DeleteFile(_Uninstall_Path) end");
    qeltest::WindowSession s(L"CDlgUninstall");
    ASSERT_TRUE(StartUninstallWindow(s, folder, TempFolder() + L"\\NvUninst.refused"));
    HWND window = s.WaitForWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(qeltest::DoAccessibleDefaultAction(window, L"确定卸载"));

    HWND box = nullptr;
    qeltest::WaitFor([&] { return s.Exited(0) || (box = FindTopLevelWindow(L"#32770", L"Navolo 卸载")) != nullptr; }, 60000);
    ASSERT_NE(nullptr, box) << "a box says that nothing was removed";
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    EXPECT_EQ(0, wcsncmp(text, L"Navolo 没有被卸载。", 12)) << qeltest::WideToUtf8(text);
    const std::map<std::wstring, qeltest::AccessibleItem> children = AccessibleChildren(window);
    ASSERT_EQ(1u, children.count(L"完成"));
    EXPECT_NE(0, children.at(L"完成").state & STATE_SYSTEM_INVISIBLE) << "not the done view";
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);

    ASSERT_TRUE(s.Exited(30000)) << "the box's OK ends the run";
    EXPECT_EQ(2u, s.ExitCode());
    for (const wchar_t* name : {L"Uninstall.exe", L"Uninst.dar0", L"Uninst.dar1", L"Readme.txt"})
        EXPECT_TRUE(qeltest::FileExists(folder + L"\\" + name)) << qeltest::WideToUtf8(name);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY));
}
