#pragma once

#include <lua.hpp>

namespace qel {

// RawBuffer: a zero-filled block of memory owned by Lua, read and written at byte offsets as
// integers, booleans, pointers or texts.
int OpenRawBuffer(lua_State* L);

}  // namespace qel
