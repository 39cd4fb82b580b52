/*
 * Thin wrappers that move values between native code and named Lua globals. Each one pushes or
 * fetches a single value and leaves the stack balanced, and texts are converted between UTF-16 and
 * UTF-8 on the way.
 */
#include "ScriptGlobals.h"

#include "../base/TextConvert.h"

namespace qel {

std::wstring GetGlobalText(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // A global that is neither a string nor a number gives a null pointer and so the empty text; a
    // number is read in its string form.
    std::wstring value = text != nullptr ? Utf8ToWide(text, length) : std::wstring();
    lua_pop(L, 1);
    return value;
}

long long GetGlobalInteger(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const long long value = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 1);
    return value;
}

bool GetGlobalFlag(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

bool IsGlobalSet(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return set;
}

void SetGlobalText(lua_State* L, const char* name, const std::wstring& value)
{
    const std::string text = WideToUtf8(value);
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, name);
}

void SetGlobalFlag(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setglobal(L, name);
}

void SetGlobalNumber(lua_State* L, const char* name, long long value)
{
    // The value is stored as a lua_Number, which with the default double loses exactness beyond
    // 2^53.
    lua_pushnumber(L, static_cast<lua_Number>(value));
    lua_setglobal(L, name);
}

void SetGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setglobal(L, name);
}

}  // namespace qel
