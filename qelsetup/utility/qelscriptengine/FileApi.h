#pragma once

#include <functional>
#include <string>

// The file functions' recursive removal, also used by native code outside the script API.
namespace qel {

// Called with the full path of a file that could not be deleted and the system error.
using DeleteErrorCallback = std::function<void(const std::wstring& path, unsigned long error)>;

// Removes a directory tree depth first (read-only files included), or deletes a single file
// when path is not a directory. What cannot be removed stays; nothing is reported. The Ex form
// tells callback (when set) about every file that could not be deleted.
void DeleteDirectories(const std::wstring& path);
void DeleteDirectoriesEx(const std::wstring& path, const DeleteErrorCallback& callback);

// Steps out of path when it is the current directory, so removing it is never blocked.
void LeaveCurrentDirectory(const wchar_t* path);

}  // namespace qel
