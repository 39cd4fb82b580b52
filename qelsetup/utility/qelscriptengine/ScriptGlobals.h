#pragma once

#include <lua.hpp>

#include <string>

namespace qel {

// Native reads and writes of the scripts' globals: texts cross as UTF-8, an absent value reads as
// the empty text, false or 0.
std::wstring GetGlobalText(lua_State* L, const char* name);
long long GetGlobalInteger(lua_State* L, const char* name);
bool GetGlobalFlag(lua_State* L, const char* name);
bool IsGlobalSet(lua_State* L, const char* name);

void SetGlobalText(lua_State* L, const char* name, const std::wstring& value);
void SetGlobalFlag(lua_State* L, const char* name, bool value);
void SetGlobalNumber(lua_State* L, const char* name, long long value);
void SetGlobalNil(lua_State* L, const char* name);

}  // namespace qel
