#pragma once

#include "utility/base/Handles.h"

#include <windows.h>

#include <string>
#include <vector>

// Who may do what in the product's folders. The install folder and its programs (among them the
// search service, which runs as the system account, and the uninstaller, which administrators
// run) belong to the system and the administrators; the local Users and app packages may read and
// run them, as Windows sets a folder under Program Files, wherever the product is installed. Only
// the data folder inside, where the product keeps its index, lets the Users change files.
namespace funchelper {

// The data folder's name inside the install folder.
extern const wchar_t kDataFolderName[];

// The access list one folder gets.
struct FolderAccess {
    std::wstring folder;
    qel::CLocalMemory acl;      // the DACL (LocalFree'd memory)
    bool inheritsFromParent;    // false: the parent's entries do not reach the folder
};

// The access lists of the install folder and of its data folder, in the order they are set.
// False when one cannot be built.
bool BuildProductFolderAccess(const std::wstring& installFolder, std::vector<FolderAccess>& lists);

// Creates the data folder and sets both access lists. False when the install folder is missing
// or a list cannot be set (a file system without access lists, such as FAT).
bool SetProductFolderAccess(const std::wstring& installFolder);

}  // namespace funchelper
