/*
 * Pairs OleInitialize or CoInitialize with its own uninitialise call, chosen by the kind saved at
 * construction.
 */
#include "ComScope.h"

#include "DebugOutput.h"

#include <objbase.h>
#include <ole2.h>

namespace qel {

CComScope::CComScope(Kind kind) : m_kind(kind)
{
    const HRESULT result = kind == Kind::Ole ? OleInitialize(nullptr) : CoInitialize(nullptr);
    m_initialised = SUCCEEDED(result);
    if (!m_initialised)
        XM_FAILURE_CODE(kind == Kind::Ole ? L"OleInitialize failed!" : L"CoInitialize failed!", static_cast<DWORD>(result));
}

CComScope::~CComScope()
{
    // Only a call that succeeded is balanced, so a failed initialisation leaves the thread's count
    // as it was.
    if (!m_initialised)
        return;
    if (m_kind == Kind::Ole)
        OleUninitialize();
    else
        CoUninitialize();
}

}  // namespace qel
