// The parts of the installer window's install request, folder edit, progress and product launch
// that need no window: the checks run against the real file system and volumes.
#include "qelinstaller/InstallChecks.h"
#include "qelinstaller/InstallPathText.h"
#include "qelinstaller/InstallProgress.h"
#include "qelinstaller/ProductLaunch.h"
#include "qelinstaller/WelcomeNumber.h"
#include "support/TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// A path counts only if it exists and carries the directory attribute.
bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(InstallFolderCheck, AcceptsCreatableAndExistingFoldersOnly)
{
    qeltest::TempDir temp;
    const std::wstring deep = temp.File(L"a\\b\\\x5B89\x88C5");
    // Every missing folder along the path, the non-ASCII last one included, is created by the
    // check itself.
    EXPECT_TRUE(qel::CheckInstallFolder(deep));
    EXPECT_TRUE(IsFolder(deep)) << "the whole chain is created";
    EXPECT_TRUE(qel::CheckInstallFolder(deep)) << "an existing folder passes";
    EXPECT_TRUE(qel::CheckInstallFolder(deep + L"\\")) << "a trailing backslash is fine";

    const std::wstring file = temp.File(L"plain.txt");
    ASSERT_TRUE(qeltest::WriteTextFile(file, "x"));
    EXPECT_FALSE(qel::CheckInstallFolder(file + L"\\below")) << "a file in the way";

    // Empty, relative, root-relative and missing-drive paths are refused; the check after the loop
    // proves the relative one was not created under the current folder.
    for (const std::wstring& bad : {std::wstring(), std::wstring(L"Program"), std::wstring(L"Program\\Navolo"),
                                    std::wstring(L"\\Navolo"), std::wstring(L"Q:\\Nowhere\\Navolo")})
        EXPECT_FALSE(qel::CheckInstallFolder(bad)) << qeltest::WideToUtf8(bad);
    EXPECT_FALSE(IsFolder(L"Program"));
}

TEST(InstallFolderCheck, AFolderThatDoesNotFitAPathBufferFailsWithoutCreatingAnything)
{
    qeltest::TempDir temp;
    std::wstring longFolder = temp.Path();
    // Appending 11-character segments until the length reaches MAX_PATH gives a path that cannot
    // fit a path buffer with its terminator.
    while (longFolder.size() < MAX_PATH)
        longFolder += L"\\abcdefghij";
    EXPECT_FALSE(qel::CheckInstallFolder(longFolder));
    // The first segment must not exist, so the length is refused before any folder is made.
    EXPECT_FALSE(IsFolder(temp.File(L"abcdefghij")));
    // The long path has no trailing backslash, so it comes back unchanged.
    EXPECT_EQ(longFolder, qel::RemoveTrailingBackslash(longFolder));
}

TEST(InstallFolderText, LosesOneTrailingBackslashButADriveRootKeepsIt)
{
    EXPECT_EQ(L"C:\\", qel::RemoveTrailingBackslash(L"C:\\"));
    EXPECT_EQ(L"C:\\Apps", qel::RemoveTrailingBackslash(L"C:\\Apps\\"));
    EXPECT_EQ(L"C:\\Apps", qel::RemoveTrailingBackslash(L"C:\\Apps"));
    // Only one trailing backslash is removed, and "C:\" keeps its own as a drive root.
    EXPECT_EQ(L"C:\\Apps\\", qel::RemoveTrailingBackslash(L"C:\\Apps\\\\"));
}

TEST(NeedDiskSpace, IsParsedAsAnUnsignedDecimalAndAnythingElseCountsAsZero)
{
    const struct {
        const wchar_t* text;
        unsigned long long bytes;
    } cases[] = {
        {L"57999360", 57999360ull}, {L"  20048128", 20048128ull}, {L"12abc", 12ull},
        {L"18446744073709551615", ULLONG_MAX}, {L"99999999999999999999", ULLONG_MAX},
        {L"", 0}, {L"abc", 0}, {L"-5", 0}, {L"+5", 0}, {L"5.7e+07", 5},
    };
    // Leading spaces are skipped and digits read up to the first other character, so "12abc" and
    // "5.7e+07" give 12 and 5; a sign gives 0 and overflow saturates at ULLONG_MAX.
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, qel::ParseNeedDiskSpace(c.text)) << qeltest::WideToUtf8(c.text);
}

TEST(NeedDiskSpace, TheBoxShowsMegabytesWithTwoDecimals)
{
    // The message shows bytes / 1048576 with two decimals: 57999360 gives 55.3125, shown as 55.31,
    // and 20048128 gives 19.12.
    EXPECT_EQ(L"磁盘剩余可用空间不足,安装程序需要55.31MB的空间来完成安装！", qel::FormatNoSpaceMessage(57999360));
    EXPECT_NE(std::wstring::npos, qel::FormatNoSpaceMessage(20048128).find(L"需要19.12MB的"));
    EXPECT_NE(std::wstring::npos, qel::FormatNoSpaceMessage(0).find(L"需要0.00MB的"));
}

TEST(FreeSpace, IsTheVolumesWholeFreeCountAndZeroForAMissingDrive)
{
    ULARGE_INTEGER total = {};
    ULARGE_INTEGER free = {};
    // The third output of GetDiskFreeSpaceExW is the volume's total free bytes, not the amount
    // available to the caller.
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, &total, &free));
    // The folders need not exist; the drive root is what decides the volume.
    const unsigned long long measured = qel::FreeBytesOnVolumeOf(L"C:\\Program Files\\Tarvik\\Navolo");
    EXPECT_GT(measured, 0ull);
    // Other programs write to the same disk meanwhile: allow a little drift.
    EXPECT_LT(measured > free.QuadPart ? measured - free.QuadPart : free.QuadPart - measured, 64ull << 20);
    // A path on a drive that is not present gives 0 instead of failing.
    EXPECT_EQ(0ull, qel::FreeBytesOnVolumeOf(L"Q:\\Navolo"));
}

TEST(PathPlaceholder, OnlyTheFirstTokenBetweenTwoDollarSignsIsFound)
{
    std::wstring token = L"stale";
    std::wstring name = L"stale";
    EXPECT_FALSE(qel::FindPathPlaceholder(L"C:\\Program Files", token, name));
    EXPECT_FALSE(qel::FindPathPlaceholder(L"C:\\Cost$100", token, name));
    // A single '$' is no placeholder, and a failed search leaves the outputs untouched.
    EXPECT_EQ(L"stale", token);
    ASSERT_TRUE(qel::FindPathPlaceholder(L"$global_install_path$", token, name));
    EXPECT_EQ(L"$global_install_path$", token);
    EXPECT_EQ(L"global_install_path", name);
    ASSERT_TRUE(qel::FindPathPlaceholder(L"D:\\$a$\\$b$", token, name));
    EXPECT_EQ(L"a", name);
    ASSERT_TRUE(qel::FindPathPlaceholder(L"x$$y", token, name));
    EXPECT_EQ(L"", name);
    EXPECT_EQ(L"D:\\v\\x\\v", qel::ReplaceAll(L"D:\\$a$\\x\\$a$", L"$a$", L"v"));
    // Replacement goes on after the inserted text, so a value containing the token does not
    // recurse.
    EXPECT_EQ(L"$a$$a$", qel::ReplaceAll(L"$a$", L"$a$", L"$a$$a$")) << "a value holding the token is not expanded again";
}

TEST(FolderPicker, AppendsTheProductFolderUnlessTheLastComponentIsTheWholeBase)
{
    const struct {
        const wchar_t* chosen;
        const wchar_t* base;
        const wchar_t* result;
    } cases[] = {
        {L"D:\\Apps", L"Tarvik\\Navolo", L"D:\\Apps\\Tarvik\\Navolo"},
        {L"D:\\", L"Tarvik\\Navolo", L"D:\\Tarvik\\Navolo"},
        {L"D:/Apps/", L"Tarvik\\Navolo", L"D:/Apps/Tarvik\\Navolo"},
        {L"D:\\Tarvik\\Navolo", L"Tarvik\\Navolo", L"D:\\Tarvik\\Navolo\\Tarvik\\Navolo"},
        {L"D:\\Apps\\Navolo", L"Navolo", L"D:\\Apps\\Navolo"},
        {L"D:\\Apps\\navolo", L"Navolo", L"D:\\Apps\\navolo\\Navolo"},
    };
    // A trailing '\' or '/' takes no extra backslash; the base is kept unless the last component
    // equals the whole base, case-sensitively, so a two-part base is always appended again.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, qel::AppendProductFolder(c.chosen, c.base)) << qeltest::WideToUtf8(c.chosen);
}

TEST(Progress, ClimbsByTwoToNinetyEightAndNeverReachesTheMaximumOnItsOwn)
{
    int value = 0;
    int ticks = 0;
    // Stepping until the value stops changing: 0 rises by 2 to 98 in 49 steps and then stays.
    while (qel::NextProgressValue(value, 100) != value) {
        value = qel::NextProgressValue(value, 100);
        ++ticks;
    }
    EXPECT_EQ(98, value);
    EXPECT_EQ(49, ticks) << "49 ticks of 300 ms: 14.7 s";
    // A value already at the maximum is left there.
    EXPECT_EQ(100, qel::NextProgressValue(100, 100));
    EXPECT_EQ(L"安装中...  (98％)", qel::FormatProgressLabel(98));
    EXPECT_EQ(L"Image/InstallBk2.png", qel::InstallBackgroundImage(2));
}

TEST(Progress, TheExpectedLengthFollowsThePayloadSize)
{
    // Three pinned points: 96514039 bytes give 298, one million give 3 and an empty payload gives
    // 0.
    EXPECT_EQ(298u, qel::ProgressElapseForPayload(96514039));
    EXPECT_EQ(0u, qel::ProgressElapseForPayload(0));
    EXPECT_EQ(3u, qel::ProgressElapseForPayload(1000000));
}

TEST(WelcomeNumber, EveryCharacterOfTheDecimalFormGetsABox)
{
    EXPECT_EQ(L"1234", qel::WelcomeNumberCharacters(1234));
    EXPECT_EQ(L"-7", qel::WelcomeNumberCharacters(-7));
    EXPECT_EQ(L"0", qel::WelcomeNumberCharacters(0));
    // INT_MIN keeps its full digits and its minus sign, each getting a box.
    EXPECT_EQ(L"-2147483648", qel::WelcomeNumberCharacters(INT_MIN));
}

TEST(ProductTarget, ExpandsTheFolderAndAppendsTheProgramAsItIs)
{
    wchar_t programFiles[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH), 0u);
    std::wstring target;
    // Environment variables in the folder are expanded before the program name is joined with one
    // backslash.
    ASSERT_TRUE(qel::BuildProductTarget(L"%ProgramFiles%\\Tarvik\\Navolo", L"Navolo.exe", target));
    EXPECT_EQ(std::wstring(programFiles) + L"\\Tarvik\\Navolo\\Navolo.exe", target);
    ASSERT_TRUE(qel::BuildProductTarget(L"D:\\Navolo\\", L"Navolo.exe", target));
    // The folder's own trailing backslash is kept, giving a doubled one.
    EXPECT_EQ(L"D:\\Navolo\\\\Navolo.exe", target) << "no backslash is removed";
    ASSERT_TRUE(qel::BuildProductTarget(L"", L"Navolo.exe", target));
    EXPECT_EQ(L"\\Navolo.exe", target);
}

TEST(ProductTarget, AnExpandedFolderThatDoesNotFitIsRefused)
{
    // 3 + 256 = 259 characters, the longest folder accepted; the program name then goes beyond it.
    const std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 4, L'a');  // 259 characters
    std::wstring target = L"untouched";
    ASSERT_TRUE(qel::BuildProductTarget(fits, L"Navolo.exe", target));
    EXPECT_EQ(fits + L"\\Navolo.exe", target);
    target = L"untouched";
    EXPECT_FALSE(qel::BuildProductTarget(fits + L"a", L"Navolo.exe", target));
    // The length check applies to the expanded folder, so a text that fits before expansion is
    // still refused.
    EXPECT_FALSE(qel::BuildProductTarget(L"%ProgramFiles%\\" + std::wstring(MAX_PATH - 20, L'b'), L"Navolo.exe", target))
        << "the folder fits only before expansion";
    // A refused build never writes the target.
    EXPECT_EQ(L"untouched", target);
}

}  // namespace
