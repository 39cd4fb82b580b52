/*
 * Exposes 7z extraction to Lua scripts, reading either an archive file or a payload resource of
 * the running program. The script's arguments become a destination, a source and optional per-file
 * and error callbacks. The callbacks are wrapped as the extractor's callbacks and passed to
 * Extract7zToDirectory. Both paths are expanded and must exist before anything is extracted, and
 * the script gets back one boolean.
 */
#include "ArchiveInput.h"
#include "Extract7z.h"
#include "ResourceName.h"
#include "ScriptApi.h"
#include "ScriptArgs.h"
#include "ScriptCallback.h"

#include "../base/DebugOutput.h"
#include "../base/ResourceLoader.h"

#include <shlwapi.h>

namespace qel {

namespace {

// Names this function in each failure line it logs.
const wchar_t kFunction[] = L"Lua_UnCompress7z";

SRes ExtractFile(const std::wstring& archive, const std::wstring& destination, const ExtractFileCallback& onFile,
                 const ExtractErrorCallback& onError)
{
    // The file input opens the archive once for each stream it hands out and closes them all when
    // it goes out of scope on return.
    CFileArchiveInput input(archive);
    return Extract7zToDirectory(input, destination, onFile, onError);
}

// The payload is read from its image in place, its signature corrected as it is read.
bool ExtractResource(const CResourceName& name, const std::wstring& destination, const ExtractFileCallback& onFile,
                     const ExtractErrorCallback& onError, SRes& status)
{
    CResourceBytes payload;
    if (!LoadOwnResource(kPayloadResourceType, name.Get(), payload, EmptyResource::Allowed)) {
        XM_LOG_LINE(L"Fun:%ls ,LoadResource failed!", kFunction);
        return false;
    }
    // A numeric resource name is not logged.
    if (!name.numeric)
        XM_LOG_LINE(L"UnCompress %ls to %ls .", name.text.c_str(), destination.c_str());
    // The last argument turns on that correction for every stream made from the payload.
    CMemoryArchiveInput input(payload.data, payload.size, true);
    status = Extract7zToDirectory(input, destination, onFile, onError);
    return true;
}

}  // namespace

// Arguments are 1 the source (an archive path or a resource name), 2 the destination, 3 true to
// read a file, 4 a per-file callback and 5 an error callback. Fewer than two or more than five
// arguments leave status at SZ_ERROR_PARAM, and the function returns false.
int Lua_UnCompress7z(lua_State* L)
{
    const int count = lua_gettop(L);
    SRes status = SZ_ERROR_PARAM;
    if (count >= 2 && count <= 5) {
        const ScriptCallback onErrorScript(L, 5);
        const ScriptCallback onFileScript(L, 4);
        ExtractFileCallback onFile;
        ExtractErrorCallback onError;
        if (onFileScript.IsSet())
            onFile = [&onFileScript](const std::wstring& path) { onFileScript.Notify(path); };
        if (onErrorScript.IsSet())
            onError = [&onErrorScript](const std::wstring& path, DWORD error) {
                return onErrorScript.Invoke(path, static_cast<unsigned int>(error));
            };
        // Anything but a true boolean, a missing third argument included, selects the resource.
        const bool fromFile = lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3) != 0;

        std::wstring destination = ArgText(L, 2);
        ExpandPathArgument(destination);
        if (!PathFileExistsW(destination.c_str())) {
            LogPathNotExists(kFunction, destination);
            return PushBool(L, false);
        }
        if (fromFile) {
            std::wstring archive = ArgText(L, 1);
            ExpandPathArgument(archive);
            if (!PathFileExistsW(archive.c_str())) {
                LogPathNotExists(kFunction, archive);
                return PushBool(L, false);
            }
            XM_LOG_LINE(L"UnCompress %ls to %ls .", archive.c_str(), destination.c_str());
            status = ExtractFile(archive, destination, onFile, onError);
        } else if (!ExtractResource(ArgResourceName(L, 1), destination, onFile, onError, status)) {
            return PushBool(L, false);
        }
        // Drops anything the callbacks left above the arguments before the result is pushed.
        lua_settop(L, count);
    }
    // A failing ExtractResource has already returned, so status here is either SZ_ERROR_PARAM from
    // a bad argument count or the extractor's own result.
    if (status != SZ_OK) {
        XM_LOG_LINE(L"Fun:%ls, Description: UnCompress failed.!", kFunction);
        return PushBool(L, false);
    }
    XM_LOG_LINE(L"UnCompress successful.");
    return PushBool(L, true);
}

}  // namespace qel
