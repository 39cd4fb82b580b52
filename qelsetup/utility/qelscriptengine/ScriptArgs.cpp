/*
 * Converts script arguments and results between Lua values and wide text, integers and flags, and
 * expands environment variables in paths given by scripts.
 */
#include "ScriptArgs.h"

#include "../base/DebugOutput.h"
#include "../base/TextConvert.h"

#include <windows.h>

namespace qel {

std::wstring ArgText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Numbers become their text; values that are neither strings nor numbers give empty text.
    return text != nullptr ? Utf8ToWide(text, length) : std::wstring();
}

// Values that do not convert give 0.
lua_Integer ArgInteger(lua_State* L, int index) { return lua_tointegerx(L, index, nullptr); }

lua_Unsigned ArgUnsigned(lua_State* L, int index) { return lua_tounsignedx(L, index, nullptr); }

bool ArgFlag(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

bool ExpandPathArgument(std::wstring& path)
{
    wchar_t expanded[kPathChars];
    const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), expanded, kPathChars);
    // needed counts the terminator, so a result over kPathChars means the buffer was too small.
    // The path is then cleared, so callers that ignore the result work with an empty path.
    if (needed == 0 || needed > kPathChars) {
        XM_LOG_LINE(L"ExpandEnvironmentStrings failed, %u characters needed: %ls", static_cast<unsigned>(needed), path.c_str());
        path.clear();
        return false;
    }
    path.assign(expanded);
    return true;
}

void LogPathNotExists(const wchar_t* function, const std::wstring& path)
{
    XM_LOG_LINE(L"Fun:%ls, Description:%ls it's not exists!", function, path.c_str());
}

int PushBool(lua_State* L, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int PushText(lua_State* L, const std::wstring& text)
{
    // lua_pushstring stops at the first zero byte, so text with an embedded null is cut there.
    lua_pushstring(L, WideToUtf8(text).c_str());
    return 1;
}

int PushNumber(lua_State* L, lua_Number value)
{
    lua_pushnumber(L, value);
    return 1;
}

}  // namespace qel
