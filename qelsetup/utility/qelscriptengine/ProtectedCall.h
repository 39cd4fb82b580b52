#pragma once

#include <lua.hpp>

#include <string>

// Protected calls into script code. A runtime error never returns to native code: the message
// handler shows the error with the script's call stack and ends the process.
namespace qel {

// Calls the function below the arguments with ScriptErrorHandler as the message handler.
// Returns the lua_pcall status.
int CallWithErrorHandler(lua_State* L, int argumentCount, int resultCount);

// Message handler: shows the error and the call stack, then ends the process with code 0.
int ScriptErrorHandler(lua_State* L);

// Appends one line per stack level from level on, the first one marked as the current call.
void AppendCallStack(lua_State* L, int level, std::string& report);

}  // namespace qel
