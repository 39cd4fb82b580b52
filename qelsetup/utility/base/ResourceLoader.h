#pragma once

#include <windows.h>

// A resource of the running executable, found, loaded, locked and sized in one step. The bytes
// stay mapped for the life of the process; nothing needs releasing.
namespace qel {

struct CResourceBytes {
    const void* data = nullptr;
    DWORD size = 0;
};

enum class EmptyResource { Refused, Allowed };

// Fills bytes and answers true when the resource is there, can be locked and, unless allowed,
// is not empty. A failure is reported where it happens: "LoadResource failed. Type : <type>
// ID : <name>" (an integer name as "#<number>") or "LockResource failed.", each with the three
// failure lines, or "ResSize == 0".
bool LoadOwnResource(const wchar_t* type, const wchar_t* name, CResourceBytes& bytes,
                     EmptyResource empty = EmptyResource::Refused);

// The size in bytes of a resource of the running executable, without loading it; 0 when there is
// none.
DWORD OwnResourceSize(const wchar_t* type, const wchar_t* name);

}  // namespace qel
