#pragma once

#include <windows.h>

#include <string>

namespace qel {

// Where the folder dialog opens: the edit's text (the literal placeholder when it is empty),
// else its parent, else the Program Files folder.
std::wstring PickerStartFolder(const std::wstring& editText);

// The shell's folder dialog, owned by owner, opened at startFolder. False when the dialog could
// not be made, was cancelled or gave no file-system path.
bool PickFolder(HWND owner, const std::wstring& startFolder, std::wstring& chosen);

}  // namespace qel
