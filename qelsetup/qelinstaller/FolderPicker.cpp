/*
 * Chooses where the folder dialog opens and shows the shell's folder picker. PickerStartFolder
 * falls back from the edit text to its parent and then to Program Files. PickFolder creates the
 * file-open dialog in folder mode, points it at that start folder and returns the chosen
 * file-system path. Memory the shell allocates is released through a unique handle that calls
 * CoTaskMemFree.
 */
#include "FolderPicker.h"

#include "../utility/base/DebugOutput.h"
#include "../utility/base/Handles.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

namespace qel {

namespace {

// Traits for CUniqueHandle, so that the item list and the display-name string the shell allocates
// are freed with CoTaskMemFree.
struct CoTaskMemTraits {
    using Type = void*;
    static Type Empty() { return nullptr; }
    static void Close(Type p) { CoTaskMemFree(p); }
};
using CCoTaskMem = CUniqueHandle<CoTaskMemTraits>;

void SetStartFolder(IFileDialog* dialog, const std::wstring& folder)
{
    PIDLIST_ABSOLUTE list = nullptr;
    // When the shell cannot parse the folder, the dialog keeps its own starting place.
    if (FAILED(SHParseDisplayName(folder.c_str(), nullptr, &list, 0, nullptr)))
        return;
    CCoTaskMem listOwner(list);
    CComPtr<IShellItem> item;
    if (FAILED(SHCreateItemFromIDList(list, IID_IShellItem, item.PutVoid())))
        return;
    dialog->SetDefaultFolder(item.Get());
    // SetDefaultFolder alone applies only when the dialog has no recent folder; SetFolder makes
    // this the start location.
    dialog->SetFolder(item.Get());
}

}  // namespace

std::wstring PickerStartFolder(const std::wstring& editText)
{
    // An empty edit starts from the placeholder text itself, which then goes through the same
    // checks.
    std::wstring folder = editText.empty() ? L"$global_install_path$" : editText;
    // Example: if C:\Program Files\Prod is missing but C:\Program Files exists, the start folder
    // becomes C:\Program Files. The length test keeps the copy within the buffer.
    if (folder.size() < MAX_PATH && !PathFileExistsW(folder.c_str())) {
        wchar_t parent[MAX_PATH];
        wcscpy(parent, folder.c_str());
        PathRemoveFileSpecW(parent);
        folder = parent;
    }
    // Too long, or still missing after one step up, means Program Files is used; if that lookup
    // fails the result is empty.
    if (folder.size() >= MAX_PATH || !PathFileExistsW(folder.c_str())) {
        wchar_t programFiles[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
        folder = programFiles;
    }
    return folder;
}

bool PickFolder(HWND owner, const std::wstring& startFolder, std::wstring& chosen)
{
    CComPtr<IFileDialog> dialog;
    const HRESULT created = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog, dialog.PutVoid());
    if (FAILED(created)) {
        XM_LOG(L"CoCreateInstance FileOpenDialog failed: 0x%08lx", static_cast<unsigned long>(created));
        return false;
    }
    SetStartFolder(dialog.Get(), startFolder);
    // Replaces every other option with folder picking alone.
    dialog->SetOptions(FOS_PICKFOLDERS);
    // Cancelling makes Show fail, so a cancel returns false just like an error.
    if (FAILED(dialog->Show(owner)))
        return false;
    CComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.Put())))
        return false;
    wchar_t* path = nullptr;
    // Fails for items that have no file-system path, such as virtual folders.
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return false;
    CCoTaskMem pathOwner(path);
    chosen = path;
    return true;
}

}  // namespace qel
