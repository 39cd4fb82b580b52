/*
 * Holds a script function in the Lua registry and calls it from native code with an optional text
 * argument and an optional number argument. The constructor takes the reference. Call pushes the
 * function and its arguments, runs it through the protected call helper and restores the stack.
 * Invoke and Notify are the two fixed argument shapes built on Call.
 */
#include "ScriptCallback.h"

#include "ProtectedCall.h"

#include "../base/DebugOutput.h"
#include "../base/TextConvert.h"

namespace qel {

ScriptCallback::ScriptCallback(lua_State* L, int index) : m_state(L)
{
    // A value that is not a function leaves m_ref at its negative default, so the destructor
    // releases nothing.
    if (!lua_isfunction(L, index))
        return;
    lua_pushvalue(L, index);
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

ScriptCallback::~ScriptCallback()
{
    if (m_ref >= 0)
        luaL_unref(m_state, LUA_REGISTRYINDEX, m_ref);
}

bool ScriptCallback::Call(const std::wstring* text, const unsigned int* number, lua_Integer* result) const
{
    // The top is remembered so that both the error path and the success path drop the function's
    // result or error message and leave the stack as they found it.
    const int top = lua_gettop(m_state);
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, m_ref);
    int argumentCount = 0;
    if (text != nullptr) {
        lua_pushstring(m_state, WideToUtf8(*text).c_str());
        ++argumentCount;
    }
    if (number != nullptr) {
        lua_pushnumber(m_state, static_cast<lua_Number>(*number));
        ++argumentCount;
    }
    if (CallWithErrorHandler(m_state, argumentCount, 1) != LUA_OK) {
        size_t length = 0;
        const char* message = lua_tolstring(m_state, -1, &length);
        XM_LOG_LINE(L"%ls", Utf8ToWide(message, message != nullptr ? length : 0).c_str());
        lua_settop(m_state, top);
        return false;
    }
    if (result != nullptr)
        *result = lua_tointegerx(m_state, -1, nullptr);
    lua_settop(m_state, top);
    return true;
}

int ScriptCallback::Invoke(const std::wstring& text, unsigned int number) const
{
    lua_Integer result = 0;
    if (!Call(&text, &number, &result))
        return 2;
    return static_cast<int>(result);
}

void ScriptCallback::Notify(const std::wstring& text) const
{
    Call(&text, nullptr, nullptr);
}

}  // namespace qel
