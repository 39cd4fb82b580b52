#pragma once

#include <windows.h>

// COM (or OLE) initialisation of the calling thread for the life of a scope. A failed
// initialisation is logged where it happens and is not undone; a successful one (S_FALSE, "already
// initialised", included) is balanced when the scope ends.
namespace qel {

class CComScope
{
public:
    enum class Kind { Com, Ole };

    explicit CComScope(Kind kind = Kind::Com);
    ~CComScope();
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;

    bool IsInitialised() const { return m_initialised; }

private:
    Kind m_kind;
    bool m_initialised = false;
};

}  // namespace qel
