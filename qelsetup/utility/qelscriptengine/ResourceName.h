#pragma once

#include <lua.hpp>

#include <windows.h>

#include <string>

namespace qel {

// The resource type of the product's payload, a 7z archive with its first two bytes exchanged.
constexpr wchar_t kPayloadResourceType[] = L"_7Z";

// A resource of the installer's own executable named by a script: a number, or a text that
// reads as one, is an integer identifier cut to 16 bits; any other value is a name.
struct CResourceName {
    std::wstring text;
    WORD id = 0;
    bool numeric = false;

    LPCWSTR Get() const { return numeric ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

CResourceName ArgResourceName(lua_State* L, int index);

}  // namespace qel
