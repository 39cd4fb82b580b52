/*
 * Finds, loads and locks a resource of the running executable (the module of
 * GetModuleHandleW(nullptr)), and reports each failing step in the program's log format.
 */
#include "ResourceLoader.h"

#include "DebugOutput.h"
#include "Handles.h"

#include <string>

namespace qel {

namespace {

std::wstring ResourceNameText(const wchar_t* name)
{
    // An integer id cannot be printed as a string, so it shows as "#" followed by the number, for
    // example "#101".
    if (IS_INTRESOURCE(name))
        return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    return name;
}

}  // namespace

bool LoadOwnResource(const wchar_t* type, const wchar_t* name, CResourceBytes& bytes, EmptyResource empty)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, name, type);
    // A resource that is not found skips LoadResource, and its null handle leads to the same
    // failure report.
    CResourceHandle loaded(found != nullptr ? LoadResource(module, found) : nullptr);
    if (!loaded) {
        XM_LOG_LINE(L"LoadResource failed. Type : %ls ID : %ls", ResourceNameText(type).c_str(), ResourceNameText(name).c_str());
        XM_FAILURE_TAILS();
        return false;
    }
    const void* data = LockResource(loaded.Get());
    if (data == nullptr) {
        XM_FAILURE(L"LockResource failed.");
        return false;
    }
    const DWORD size = SizeofResource(module, found);
    // An empty resource is refused only on request; with EmptyResource::Allowed it is handed back
    // with size 0.
    if (size == 0 && empty == EmptyResource::Refused) {
        XM_LOG_LINE(L"ResSize == 0");
        return false;
    }
    bytes.data = data;
    bytes.size = size;
    return true;
}

DWORD OwnResourceSize(const wchar_t* type, const wchar_t* name)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, name, type);
    return found != nullptr ? SizeofResource(module, found) : 0;
}

}  // namespace qel
