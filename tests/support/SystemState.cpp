/*
 * Reads state back from the system for tests: a known folder's path, a service's current state,
 * one registry value with its type and bytes, and a resource from another module. Each function
 * gives an empty or zero result on any failure instead of reporting an error.
 */
#include "SystemState.h"

#include "utility/base/Handles.h"

namespace qeltest {

// CoTaskMemFree runs even on failure, since SHGetKnownFolderPath may hand back a buffer either
// way, and freeing nullptr does nothing.
std::wstring KnownFolder(REFKNOWNFOLDERID folder, DWORD flags)
{
    wchar_t* path = nullptr;
    std::wstring found;
    if (SUCCEEDED(SHGetKnownFolderPath(folder, flags, nullptr, &path)))
        found = path;
    CoTaskMemFree(path);
    return found;
}

// 0 also comes back when the manager cannot be opened or the query fails, which a caller cannot
// tell apart from a missing service.
DWORD ServiceState(const std::wstring& name)
{
    qel::CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    qel::CServiceHandle service(manager ? OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status = {};
    if (!service || !QueryServiceStatus(service.Get(), &status))
        return 0;
    return status.dwCurrentState;
}

RegValue ReadRegValue(HKEY root, const std::wstring& subKey, const wchar_t* name, REGSAM view)
{
    RegValue value;
    qel::CRegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.Put()) != ERROR_SUCCESS)
        return value;
    // The first query asks only for the size in bytes; the second sets size to what it actually
    // read.
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return value;
    // Room for a terminator the stored text may lack.
    std::vector<BYTE> data(size + 2 * sizeof(wchar_t), 0);
    if (RegQueryValueExW(key.Get(), name, nullptr, &value.type, data.data(), &size) != ERROR_SUCCESS)
        return value;
    value.found = true;
    // bytes keeps exactly the stored data, while text stops at the first zero, so a REG_SZ with
    // embedded zeros is cut there.
    value.bytes.assign(data.begin(), data.begin() + size);
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
        value.text = reinterpret_cast<const wchar_t*>(data.data());
    if (value.type == REG_DWORD && size >= sizeof(DWORD))
        value.number = *reinterpret_cast<const DWORD*>(data.data());
    return value;
}

std::vector<char> ResourceOf(const std::wstring& module, const wchar_t* type, const wchar_t* name)
{
    // Each step yields null on failure and the next step skips, ending in an empty vector.
    qel::CModule image(LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    HRSRC found = image ? FindResourceW(image.Get(), name, type) : nullptr;
    HGLOBAL loaded = found ? LoadResource(image.Get(), found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::vector<char>(data, data + SizeofResource(image.Get(), found)) : std::vector<char>();
}

}  // namespace qeltest
