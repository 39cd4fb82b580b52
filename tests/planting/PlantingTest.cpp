// Libraries left beside the installer, as in a download folder, and in the install folder: the
// silent install, an install through the window and the uninstall load none of them and still
// do their work. Each stand-in (tests/harness/StandIn.c) leaves a marker file when it is loaded.
//
// Wine prefers its own copy of a system library to a file beside the program, which would hide
// the hole; the test run overrides the stand-ins' names with "n,b" (QEL_EXTRA_DLL_OVERRIDES, see
// CMakeLists.txt), so that Wine searches where Windows searches, the program's folder first. A
// program that takes no care (UnguardedProgram.cpp) shows that the stand-ins are found and loaded.
#include "product/ProductSupport.h"

#include "utility/base/Handles.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using producttest::kInstallFolder;
using producttest::kUninstallKey;
using qeltest::LaunchRequest;
using qeltest::Transcript;
using qeltest::WaitFor;

namespace {

const unsigned kInstallFinished = 3014;

bool Copy(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE; }

// The names the test run overrides ("a,b,c=n,b"), which are the stand-ins' names.
std::vector<std::wstring> StandInNames()
{
    wchar_t overrides[4096] = {};
    const DWORD length = GetEnvironmentVariableW(L"QEL_EXTRA_DLL_OVERRIDES", overrides, 4096);
    std::wstring list(overrides, length < 4096 ? length : 0);
    list = list.substr(0, list.find(L'='));
    std::vector<std::wstring> names;
    for (size_t start = 0; start < list.size();) {
        const size_t comma = list.find(L',', start);
        names.push_back(list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        start = comma == std::wstring::npos ? list.size() : comma + 1;
    }
    return names;
}

// The stand-ins, the download folder and the folder the markers go to.
class Planting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_names.empty()) << "run through ctest, which sets QEL_EXTRA_DLL_OVERRIDES";
        m_download = qeltest::KnownFolder(FOLDERID_Downloads, KF_FLAG_CREATE) + L"\\navolo-setup";
        ASSERT_TRUE(CreateDirectoryW(m_download.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }

    void TearDown() override { qeltest::RemoveTree(m_download); }

    void PlantIn(const std::wstring& folder) const
    {
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        for (const std::wstring& name : m_names)
            ASSERT_TRUE(Copy(qeltest::BinPath(L"qeltest_standin.dll"), folder + L"\\" + name + L".dll")) << qeltest::WideToUtf8(name);
    }

    // Copies programs and libraries of the bin folder into the download folder.
    void Download(std::initializer_list<const wchar_t*> names) const
    {
        for (const wchar_t* name : names)
            ASSERT_TRUE(Copy(qeltest::BinPath(name), m_download + L"\\" + name)) << qeltest::WideToUtf8(name);
    }

    // "<stand-in>.<process id>.txt loaded by <program>" for every marker left so far.
    std::vector<std::string> Markers() const
    {
        std::vector<std::string> found;
        WIN32_FIND_DATAW data;
        qel::CFindHandle search(FindFirstFileW(m_markers.File(L"*.txt").c_str(), &data));
        if (!search)
            return found;
        do {
            std::string program;
            qeltest::ReadTextFile(m_markers.File(data.cFileName), program);
            found.push_back(qeltest::WideToUtf8(data.cFileName) + " loaded by " + program);
        } while (FindNextFileW(search.Get(), &data));
        return found;
    }

    // A run that starts in folder, as a program opened from a folder window does.
    LaunchRequest Request(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder) const
    {
        LaunchRequest request;
        request.program = program;
        request.arguments = arguments;
        request.folder = folder;
        request.environment = {{L"QELTEST_STANDIN_MARKERS", m_markers.Path()}};
        return request;
    }

    const std::vector<std::wstring> m_names = StandInNames();
    qeltest::TempDir m_markers;
    std::wstring m_download;
};

TEST_F(Planting, AProgramThatTakesNoCareLoadsTheStandInsBesideIt)
{
    PlantIn(m_download);
    Download({L"qeltest_unguarded.exe"});
    LaunchRequest request = Request(m_download + L"\\qeltest_unguarded.exe", L"", m_download);
    request.listen = false;
    const Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    std::vector<std::string> names;
    for (const std::string& marker : Markers())
        names.push_back(marker.substr(0, marker.find('.')));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"dwmapi", "iphlpapi"}), names);
}

// The silent install from the download folder, with stand-ins there and in the install folder,
// then the uninstall entry's command with /S, run as the system's program list runs it, in the
// install folder with stand-ins beside the uninstaller.
TEST_F(Planting, SilentInstallAndUninstallLoadNoStandIn)
{
    PlantIn(m_download);
    PlantIn(kInstallFolder);
    Download({L"QELInstaller.exe", L"kvstat.dll", L"udp_kv.dll"});
    const Transcript install = qeltest::Launch(Request(m_download + L"\\QELInstaller.exe", L"/InstallSlience true", m_download));
    ASSERT_TRUE(install.exited) << install.raw;
    EXPECT_EQ(1, install.CountMessages(kInstallFinished)) << install.raw;
    EXPECT_TRUE(qeltest::FileExists(kInstallFolder + L"\\Navolo.exe"));
    EXPECT_EQ(std::vector<std::string>(), Markers()) << "silent install";

    const std::wstring uninstall = qeltest::ReadRegValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", KEY_WOW64_32KEY).text;
    ASSERT_EQ(L"\"" + kInstallFolder + L"\\Uninstall.exe\"", uninstall);
    PlantIn(kInstallFolder);
    LaunchRequest request = Request(L"", L"", kInstallFolder);
    request.command = uninstall + L" /S";
    request.listen = false;
    const Transcript t = qeltest::Launch(request);
    ASSERT_TRUE(t.exited) << t.raw;
    // The uninstaller hands the work to a copy of itself in the temporary folder and returns.
    EXPECT_TRUE(WaitFor([] { return !qeltest::FileExists(kInstallFolder + L"\\Uninst.dar1"); }, 180000));
    EXPECT_FALSE(qeltest::FileExists(kInstallFolder + L"\\Navolo.exe"));
    EXPECT_EQ(std::vector<std::string>(), Markers()) << "uninstall";
}

// An install through the window from the download folder, with the statistics library beside the
// installer, which the window's statistics load.
TEST_F(Planting, WindowInstallLoadsNoStandIn)
{
    PlantIn(m_download);
    Download({L"qeltest_product_window.exe", L"kvstat.dll", L"udp_kv.dll"});
    qeltest::InstallerSession s(Request(m_download + L"\\qeltest_product_window.exe", L"", m_download));
    ASSERT_NE(nullptr, s.WaitForWindow()) << s.Current().raw;
    s.Click(300, 250);  // the install button
    ASSERT_TRUE(WaitFor([&] { return s.Current().CountMessages(kInstallFinished) > 0; }, 300000)) << s.Current().raw;
    qeltest::Pump(1000);
    s.Click(300, 379);  // the start button
    const Transcript t = s.Finish();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_TRUE(t.boxes.empty()) << t.raw;
    EXPECT_TRUE(qeltest::FileExists(kInstallFolder + L"\\Uninstall.exe"));
    std::string journal;
    EXPECT_TRUE(qeltest::ReadTextFile(m_download + L"\\kvstat_journal.txt", journal));
    EXPECT_NE(std::string::npos, journal.find("stat_mutilaction [25103] 1 0")) << journal;
    EXPECT_EQ(std::vector<std::string>(), Markers());
    if (HWND product = FindWindowW(L"CDlgSearch", L"Navolo"))
        SendMessageTimeoutW(product, 3023, 0, 0, SMTO_BLOCK, 5000, nullptr);
}

}  // namespace
