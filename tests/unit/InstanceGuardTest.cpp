/*
 * Checks how the installer names its single-instance mutex, what CreateAppInstance returns to the
 * first and later creators, and that CInstallMgr never runs two script events at once. MutexNames
 * pins the name built from a configured name, an application id and the path length limit. The
 * concurrency test registers one slow C function under two event names and counts any overlap
 * while two threads fire them.
 */
#include "qelinstaller/AppInstance.h"
#include "qelinstaller/InstallMgr.h"
#include "utility/base/Handles.h"
#include "utility/qelscriptengine/QELScriptEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The default name that an empty configured name starts from.
const std::wstring kDefaultName = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";

struct MutexNameCase {
    std::wstring configured;
    long long appId;
    bool fits;
    std::wstring name;
};

void PrintTo(const MutexNameCase& c, std::ostream* os)
{
    *os << (c.configured.empty() ? "default" : "configured" + std::to_string(c.configured.size())) << "_id" << c.appId;
}

class MutexNames : public ::testing::TestWithParam<MutexNameCase> {};

TEST_P(MutexNames, AreBuiltFromTheSettings)
{
    const MutexNameCase& c = GetParam();
    std::wstring name = L"stale";
    // A configured name is used as it is; otherwise the id is appended to the default unless it is
    // 0; a name over 259 characters fails and leaves the output empty.
    EXPECT_EQ(c.fits, qel::BuildInstanceMutexName(c.configured, c.appId, name));
    EXPECT_EQ(c.name, name);
}

INSTANTIATE_TEST_SUITE_P(InstanceGuard, MutexNames, ::testing::Values(
    MutexNameCase{L"", 108, true, kDefaultName + L"108"},
    MutexNameCase{L"", 0, true, kDefaultName},
    MutexNameCase{L"", -5, true, kDefaultName + L"-5"},
    MutexNameCase{L"Local\\MySetup", 108, true, L"Local\\MySetup"},
    MutexNameCase{std::wstring(259, L'n'), 108, true, std::wstring(259, L'n')},
    MutexNameCase{std::wstring(260, L'n'), 108, false, L""}));

TEST(InstanceGuard, SecondCreatorGetsAHandleTheFirstDoesNot)
{
    const std::wstring name = L"Local\\QelUnitGuard" + std::to_wstring(GetCurrentProcessId());
    HANDLE first = qel::CreateAppInstance(name, 0);
    EXPECT_EQ(nullptr, first) << "the first instance keeps its mutex to itself";
    // CHandle owns the handle returned to the second creator.
    const qel::CHandle second(qel::CreateAppInstance(name, 0));
    EXPECT_TRUE(second.IsValid());
}

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};

int SlowEvent(lua_State*)
{
    // A second entry while one is still inside counts as an overlap.
    if (++g_inside > 1)
        ++g_overlaps;
    // The 30 ms pause widens the window in which an unserialised call would overlap.
    Sleep(30);
    --g_inside;
    return 0;
}

TEST(InstallManager, TwoEventsNeverRunAtOnce)
{
    lua_State* L = qel::QELScriptEngine::Instance().GetState();
    lua_register(L, "QELSE_OnInstall", SlowEvent);
    lua_register(L, "QELSE_BeforeInstall", SlowEvent);
    // The worker fires OnInstall while this thread fires BeforeInstall, ten times each, both
    // landing in SlowEvent.
    std::thread worker([] {
        for (int i = 0; i < 10; ++i)
            qel::CInstallMgr::Instance().OnInstall();
    });
    for (int i = 0; i < 10; ++i)
        qel::CInstallMgr::Instance().BeforeInstall();
    worker.join();
    EXPECT_EQ(0, g_overlaps.load());
    // Clearing both globals stops later tests on the shared state from running SlowEvent.
    lua_pushnil(L);
    lua_setglobal(L, "QELSE_OnInstall");
    lua_pushnil(L);
    lua_setglobal(L, "QELSE_BeforeInstall");
}

}  // namespace
