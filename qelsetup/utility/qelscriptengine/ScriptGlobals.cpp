#include "ScriptGlobals.h"

#include "../base/TextConvert.h"

namespace qel {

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

void SetGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setglobal(L, name);
}

bool IsGlobalSet(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return set;
}

}  // namespace qel
