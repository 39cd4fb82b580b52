/*
 * Tests the process helpers against the live system: finding process ids by executable name in a
 * toolhelp snapshot, enabling a token privilege, killing a process by id, and rewriting NT device
 * paths as drive paths with CDeviceMap. Snapshot returns a new process snapshot on each call. Some
 * lookups get a fresh one, while the first test walks the same snapshot again.
 */
#include "support/TestSupport.h"

#include "utility/base/Handles.h"
#include "utility/base/qelprocesstoolhelp.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

qel::CHandle Snapshot() { return qel::CHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)); }

TEST(ProcessToolhelp, FindsTheFirstEntryOfTheSnapshotToo)
{
    qel::CHandle snapshot = Snapshot();
    PROCESSENTRY32W first = {};
    first.dwSize = sizeof first;
    ASSERT_TRUE(Process32FirstW(snapshot.Get(), &first));
    ASSERT_NE(0u, first.th32ProcessID);
    // The first entry is read before the helper walks the same snapshot, so a walk that began at
    // the second entry would miss it. ids.front() must be that first entry's id.
    const std::vector<DWORD> ids = qel::FindProcessIdsByName(snapshot.Get(), first.szExeFile);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(first.th32ProcessID, ids.front());
    EXPECT_EQ(first.th32ProcessID, qel::FindProcessIdByName(Snapshot().Get(), first.szExeFile));
    // A name absent from the snapshot gives kNoProcess.
    EXPECT_EQ(qel::kNoProcess, qel::FindProcessIdByName(Snapshot().Get(), L"qel_no_such_process.exe"));
}

// A privilege the token does not hold is not assigned, yet the adjustment succeeds: the answer
// stays true and the refusal is reported where it happens.
TEST(ProcessToolhelp, APrivilegeTheTokenLacksIsReportedAndStillSucceeds)
{
    std::vector<std::wstring> lines;
    {
        qeltest::DebugCapture capture;
        EXPECT_TRUE(qel::EnablePrivilege(L"SeCreateTokenPrivilege", true));
        lines = capture.Lines();
    }
    const std::wstring message = L"xm AdjustTokenPrivileges did not assign the privilege!xm ";
    const int at = qeltest::IndexStartingWith(lines, message + L"file:");
    ASSERT_GE(at, 0) << ::testing::PrintToString(lines);
    // The err: line must come exactly two lines after the file: line; the search starts from at.
    EXPECT_EQ(at + 2, qeltest::IndexStartingWith(lines, message + L"err:" + std::to_wstring(ERROR_NOT_ALL_ASSIGNED), at));
}

TEST(ProcessToolhelp, KillingAProcessThatIsGoneSucceeds)
{
    // Id 0 counts as gone. The started process is then waited out and its handle closed, so its id
    // no longer names a running process.
    EXPECT_TRUE(qel::KillProcess(0));
    qeltest::TempDir folder;
    qel::CHandle process = qeltest::StartProcess(qeltest::QuoteArgument(qeltest::BinPath(L"qeltest_recorder.exe")), folder.Path());
    ASSERT_TRUE(process);
    const DWORD id = GetProcessId(process.Get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), 30000));
    process.Reset();
    EXPECT_TRUE(qel::KillProcess(id));
}

struct DevicePathCase {
    const char* name;
    std::wstring path;      // "<dev>" stands for the device of drive C:
    std::wstring expected;
};

void PrintTo(const DevicePathCase& c, std::ostream* os) { *os << c.name; }

class DevicePaths : public ::testing::TestWithParam<DevicePathCase> {};

TEST_P(DevicePaths, MapToDrives)
{
    wchar_t device[MAX_PATH];
    ASSERT_NE(0u, QueryDosDeviceW(L"C:", device, MAX_PATH));
    std::wstring path = GetParam().path;
    const size_t at = path.find(L"<dev>");
    // Swaps the five-character <dev> placeholder for the device name that QueryDosDevice returns
    // for C:.
    if (at != std::wstring::npos)
        path.replace(at, 5, device);
    qel::CDeviceMap map;
    EXPECT_TRUE(map.MapDevicePathToDrive(path));
    EXPECT_EQ(GetParam().expected, path);
}

// An unknown device prefix is dropped and the rest kept, while a path with fewer than three
// backslashes stays as given. Both still count as success.
INSTANTIATE_TEST_SUITE_P(ProcessToolhelp, DevicePaths, ::testing::Values(
    DevicePathCase{"KnownDevice", L"<dev>\\windows\\explorer.exe", L"C:\\windows\\explorer.exe"},
    DevicePathCase{"UnknownDeviceIsRemoved", L"\\Device\\QelNoSuchVolume\\a\\b.exe", L"\\a\\b.exe"},
    DevicePathCase{"FewerThanThreeBackslashes", L"\\Device\\QelNoSuchVolume", L"\\Device\\QelNoSuchVolume"}),
    [](const ::testing::TestParamInfo<DevicePathCase>& info) { return std::string(info.param.name); });

}  // namespace
