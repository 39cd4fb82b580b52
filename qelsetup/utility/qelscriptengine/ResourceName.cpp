/*
 * Reads a script argument as a resource name; lua_isnumber also accepts numeric text, and 65537
 * becomes identifier 1.
 */
#include "ResourceName.h"

#include "ScriptArgs.h"

namespace qel {

CResourceName ArgResourceName(lua_State* L, int index)
{
    CResourceName name;
    if (lua_isnumber(L, index)) {
        name.numeric = true;
        name.id = static_cast<WORD>(ArgInteger(L, index) & 0xFFFF);
    } else {
        name.text = ArgText(L, index);
    }
    return name;
}

}  // namespace qel
