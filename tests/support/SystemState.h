#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

// What the tests read back from the system itself, apart from the programs under test: the
// shell's known folders, the service manager, the registry and another program's resources.
namespace qeltest {

// The path of a known folder (FOLDERID_...), empty when the shell has none; flags as
// SHGetKnownFolderPath takes them (KF_FLAG_CREATE makes a missing folder).
std::wstring KnownFolder(REFKNOWNFOLDERID folder, DWORD flags = 0);

// The service's current state (SERVICE_RUNNING, SERVICE_STOPPED, ...); 0 when there is no
// service of that name.
DWORD ServiceState(const std::wstring& name);

// One registry value as it is stored.
struct RegValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::wstring text;  // REG_SZ and REG_EXPAND_SZ data
    DWORD number = 0;   // REG_DWORD data
    std::vector<BYTE> bytes;
};
// The value in the registry view asked for (KEY_WOW64_32KEY, KEY_WOW64_64KEY; 0: this program's).
RegValue ReadRegValue(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view = 0);

// The bytes of a resource of another program or library, loaded as data (none of its code
// runs); empty when it has no such resource.
std::vector<char> ResourceOf(const std::wstring& module, const wchar_t* type, const wchar_t* name);

}  // namespace qeltest
