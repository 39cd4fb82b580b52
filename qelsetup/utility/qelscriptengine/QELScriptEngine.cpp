#include "QELScriptEngine.h"

#include "ProtectedCall.h"
#include "ScriptApi.h"
#include "ScriptObjects.h"

#include "../base/DebugOutput.h"
#include "../base/ResourceLoader.h"
#include "../base/TextConvert.h"

#include <cwchar>
#include <stdexcept>

namespace qel {

namespace {

// Creating the engine here makes the state exist before the entry point runs.
QELScriptEngine& g_engine = QELScriptEngine::Instance();

struct StandardLibrary {
    const char* name;
    lua_CFunction open;
};

const StandardLibrary kStandardLibraries[] = {
    {"_G", luaopen_base},           {"package", luaopen_package}, {"coroutine", luaopen_coroutine},
    {"table", luaopen_table},       {"io", luaopen_io},           {"os", luaopen_os},
    {"string", luaopen_string},     {"bit32", luaopen_bit32},     {"math", luaopen_math},
    {"debug", luaopen_debug},
};

// require() would look for Lua and C modules beside the program and in the current folder (or
// where LUA_PATH and LUA_CPATH point). The scripts carry everything they run, so the searches are
// left with no folder at all: a file someone placed there is never run.
void CloseModuleSearchPaths(lua_State* L)
{
    lua_getglobal(L, "package");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

}  // namespace

QELScriptEngine& QELScriptEngine::Instance()
{
    static QELScriptEngine engine;
    return engine;
}

QELScriptEngine::QELScriptEngine()
{
    m_state = luaL_newstate();
    if (m_state == nullptr)
        throw std::runtime_error("luaL_newstate failed");
    OpenStandardLibraries();
    CloseModuleSearchPaths(m_state);
    OpenScriptObjectTypes(m_state);
    RegisterScriptApi(m_state);
}

QELScriptEngine::~QELScriptEngine()
{
    if (m_state != nullptr)
        lua_close(m_state);
}

void QELScriptEngine::OpenStandardLibraries()
{
    for (const StandardLibrary& library : kStandardLibraries) {
        luaL_requiref(m_state, library.name, library.open, 1);
        lua_pop(m_state, 1);
    }
}

bool QELScriptEngine::DoResLua(const wchar_t* type, const wchar_t* name)
{
    CResourceBytes chunk;
    if (!LoadOwnResource(type, name, chunk))
        return false;
    const std::string chunkName = WideToAnsi(name, wcslen(name));
    return RunChunk(static_cast<const char*>(chunk.data), chunk.size, chunkName.c_str());
}

bool QELScriptEngine::RunChunk(const char* data, size_t size, const char* chunkName)
{
    if (luaL_loadbufferx(m_state, data, size, chunkName, nullptr) != LUA_OK) {
        size_t length = 0;
        const char* message = lua_tolstring(m_state, -1, &length);
        XM_LOG_LINE(L"%ls", Utf8ToWide(message, message != nullptr ? length : 0).c_str());
        XM_LOG_LINE(L"luaL_loadbuffer failed!");
        lua_pop(m_state, 1);
        return false;
    }
    return CallWithErrorHandler(m_state, 0, 0) == LUA_OK;
}

bool QELScriptEngine::CallEvent(const char* name)
{
    lua_getglobal(m_state, name);
    if (!lua_isfunction(m_state, -1)) {
        lua_pop(m_state, 1);
        return true;
    }
    // one value either way: the event's first result or the error
    const int status = CallWithErrorHandler(m_state, 0, 1);
    const bool refused = status == LUA_OK && lua_isboolean(m_state, -1) && !lua_toboolean(m_state, -1);
    lua_pop(m_state, 1);
    return !refused;
}

}  // namespace qel
