#pragma once

#include <lua.hpp>

#include <cstddef>

namespace qel {

// Owner of the process's one Lua state: creates it with the standard libraries, the script
// object types and the script API, and loads chunks into it. The settings script, the install
// script and every native caller share its globals; nothing else is kept here.
class QELScriptEngine
{
public:
    static QELScriptEngine& Instance();

    lua_State* GetState() const { return m_state; }

    // Loads a resource of this program as a chunk (source text or Lua 5.2 bytecode) and runs it.
    bool DoResLua(const wchar_t* type, const wchar_t* name);

    // Calls the global function of this name without arguments; anything else is skipped. False
    // only when the function returned false, which an event uses to say it refused its work.
    bool CallEvent(const char* name);

    // Runs a chunk given as bytes; used by DoResLua and by the script host.
    bool RunChunk(const char* data, size_t size, const char* chunkName);

    QELScriptEngine(const QELScriptEngine&) = delete;
    QELScriptEngine& operator=(const QELScriptEngine&) = delete;

private:
    QELScriptEngine();
    ~QELScriptEngine();

    void OpenStandardLibraries();

    lua_State* m_state = nullptr;
};

}  // namespace qel
