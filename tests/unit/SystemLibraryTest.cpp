// A library of Windows named by the code comes from the system folder only. A stand-in
// (qeltest_standin.dll) copied under a name no system library has, beside this program and into
// the current folder, shows the difference: the usual search takes it, LoadSystemLibrary never does,
// with the search flags of current systems and by full path as on Windows 7 without them.
#include "support/TestSupport.h"

#include "utility/base/Handles.h"
#include "utility/base/SystemLibrary.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// Lower-cases each UTF-16 unit on its own, which is enough to compare Windows folder paths that
// differ only in case.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Cuts the module's full path at its last backslash and lower-cases what is left, so
// C:\Windows\SysWOW64\version.dll gives c:\windows\syswow64 for IsSystemFolder.
std::wstring FolderOfModule(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring text(path, length);
    return Lower(text.substr(0, text.find_last_of(L'\\')));
}

// Both the native system folder and the WOW64 one count, because a 32-bit process on 64-bit
// Windows gets its system libraries from the latter.
bool IsSystemFolder(const std::wstring& folder)
{
    wchar_t system[MAX_PATH] = {};
    wchar_t wow64[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    GetSystemWow64DirectoryW(wow64, MAX_PATH);
    return folder == Lower(system) || folder == Lower(wow64);
}

// Each test in the suite runs once for each search way passed to LoadSystemLibrary.
class SystemLibraries : public ::testing::TestWithParam<qel::SystemLibrarySearch> {};

TEST_P(SystemLibraries, ComeFromTheSystemFolderAndNeverFromBesideTheProgramOrTheCurrentFolder)
{
    // The process id in the name keeps it apart from every real system library and from other runs
    // of this test.
    const std::wstring name = L"qelplant" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    const std::wstring besideProgram = qeltest::BinPath(name);
    qeltest::TempDir current;
    // The same DLL goes beside the program and into the temporary current folder, so a search that
    // looks in either place would find it.
    ASSERT_TRUE(CopyFileW(qeltest::BinPath(L"qeltest_standin.dll").c_str(), besideProgram.c_str(), FALSE));
    const auto removeIt = qel::MakeScopeGuard([&] { DeleteFileW(besideProgram.c_str()); });
    ASSERT_TRUE(CopyFileW(qeltest::BinPath(L"qeltest_standin.dll").c_str(), current.File(name).c_str(), FALSE));
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The current folder changes only after both copies succeeded, and the guard restores it even
    // when a later assertion ends the test.
    ASSERT_TRUE(SetCurrentDirectoryW(current.Path().c_str()));
    const auto restore = qel::MakeScopeGuard([&] { SetCurrentDirectoryW(saved); });

    {
        // The usual search has to succeed first, which shows the copy loads; a failure below can
        // then only come from where LoadSystemLibrary looks.
        const qel::CModule usual(LoadLibraryW(name.c_str()));
        ASSERT_TRUE(usual.IsValid()) << "the usual search takes the file beside the program";
    }
    // Cleared so that ERROR_MOD_NOT_FOUND below can only have been set by the call that follows.
    SetLastError(0);
    const qel::CModule planted(qel::LoadSystemLibrary(name, GetParam()));
    EXPECT_FALSE(planted.IsValid());
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());

    // The names differ in case and one has no extension; each must still load, and load from the
    // system folder.
    for (const wchar_t* system : {L"version.dll", L"Version", L"SHLWAPI.DLL"}) {
        const qel::CModule library(qel::LoadSystemLibrary(system, GetParam()));
        ASSERT_TRUE(library.IsValid()) << qeltest::WideToUtf8(system);
        EXPECT_TRUE(IsSystemFolder(FolderOfModule(library.Get()))) << qeltest::WideToUtf8(FolderOfModule(library.Get()));
    }
}

// The name generator gives each instance a readable suffix instead of an index.
INSTANTIATE_TEST_SUITE_P(Search, SystemLibraries,
                         ::testing::Values(qel::SystemLibrarySearch::SearchFlags, qel::SystemLibrarySearch::FullPath),
                         [](const ::testing::TestParamInfo<qel::SystemLibrarySearch>& info) {
                             return info.param == qel::SystemLibrarySearch::SearchFlags ? "WithSearchFlags" : "ByFullPath";
                         });

TEST(SystemLibraryNames, ANameWithAFolderOrADriveIsRefused)
{
    // Relative, forward-slash, drive-relative, absolute and empty names must all fail with
    // ERROR_INVALID_PARAMETER.
    for (const wchar_t* name : {L"..\\version.dll", L"sub/version.dll", L"C:version.dll", L"C:\\Windows\\System32\\version.dll", L""}) {
        SetLastError(0);
        const qel::CModule library(qel::LoadSystemLibrary(name));
        EXPECT_FALSE(library.IsValid()) << qeltest::WideToUtf8(name);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << qeltest::WideToUtf8(name);
    }
}

}  // namespace
