#pragma once

#include <lua.hpp>

#include <string>

namespace qel {

// Native reads and writes of the scripts' globals: texts cross as UTF-8, an absent value reads as
// the empty text or false.
void SetGlobalText(lua_State* L, const char* name, const std::wstring& value);
void SetGlobalFlag(lua_State* L, const char* name, bool value);
void SetGlobalNil(lua_State* L, const char* name);
bool IsGlobalSet(lua_State* L, const char* name);

}  // namespace qel
