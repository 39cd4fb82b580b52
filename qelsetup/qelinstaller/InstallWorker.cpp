/*
 * Runs the install's script events on a separate thread so the window stays responsive, then posts
 * the welcome number back to the window that started it.
 */
#include "InstallWorker.h"

#include "InstallMgr.h"
#include "WelcomeNumber.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/Handles.h"

#include <process.h>

namespace qel {

namespace {

void AskRunningProductToClose()
{
    HWND product = FindWindowW(L"CDlgSearch", L"Navolo");
    DWORD_PTR result = 0;
    // SMTO_NOTIMEOUTIFNOTHUNG keeps waiting past the second while the window keeps answering; the
    // block falls on this worker, not on the window's thread.
    SendMessageTimeoutW(product, kProductCloseMessage, 0, 0, SMTO_BLOCK | SMTO_NOTIMEOUTIFNOTHUNG, 1000, &result);
}

unsigned __stdcall RunInstallWorker(void* argument)
{
    HWND window = static_cast<HWND>(argument);
    AskRunningProductToClose();
    CInstallMgr& manager = CInstallMgr::Instance();
    manager.OnInstall();
    manager.BeforeComplete();
    const int number = QueryWelcomeNumber();
    // Posted, not sent, so the window handles the result on its own thread; the number travels in
    // wParam.
    if (!PostMessageW(window, kInstallWorkerDoneMessage, static_cast<WPARAM>(number), 0))
        XM_FAILURE(L"PostMessageW 11032 failed.");
    return 0;
}

}  // namespace

bool StartInstallWorker(HWND window)
{
    // The thread handle is not kept; the thread runs on after this returns.
    CHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunInstallWorker, window, 0, nullptr)));
    if (!thread) {
        XM_FAILURE(L"_beginthreadex failed.");
        return false;
    }
    return true;
}

}  // namespace qel
