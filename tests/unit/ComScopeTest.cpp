#include "support/TestSupport.h"
#include "utility/base/ComScope.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Whether COM is initialised on the calling thread: a further initialisation answers S_FALSE
// then (and is undone at once).
bool ComIsUp()
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(result))
        CoUninitialize();
    return result != S_OK;
}

template <class F>
void OnFreshThread(F body)
{
    std::thread(body).join();
}

TEST(ComScope, BalancesItsOwnInitialisationOnly)
{
    for (const auto kind : {qel::CComScope::Kind::Com, qel::CComScope::Kind::Ole}) {
        OnFreshThread([kind] {
            {
                const qel::CComScope scope(kind);
                EXPECT_TRUE(scope.IsInitialised());
                EXPECT_TRUE(ComIsUp());
            }
            EXPECT_FALSE(ComIsUp()) << "the scope's initialisation is undone at its end";
        });
    }
}

// A thread already in the multithreaded apartment refuses the single-threaded one: the failure is
// reported and the caller's own initialisation is left alone.
TEST(ComScope, AFailedInitialisationIsReportedAndNotUndone)
{
    OnFreshThread([] {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        std::vector<std::wstring> lines;
        {
            qeltest::DebugCapture capture;
            {
                const qel::CComScope scope;
                EXPECT_FALSE(scope.IsInitialised());
            }
            lines = capture.Lines();
        }
        const HRESULT changedMode = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(S_FALSE, changedMode) << "the thread's own initialisation is still there";
        if (SUCCEEDED(changedMode))
            CoUninitialize();
        CoUninitialize();
        const int at = qeltest::IndexStartingWith(lines, L"xm CoInitialize failed!xm file:");
        ASSERT_GE(at, 0) << ::testing::PrintToString(lines);
        EXPECT_EQ(at + 2, qeltest::IndexStartingWith(lines, L"xm CoInitialize failed!xm err:" +
                                                                std::to_wstring(static_cast<int>(RPC_E_CHANGED_MODE)), at));
    });
}

}  // namespace
