#pragma once

#include <string>

// The texts of the install-folder edit: the "$name$" placeholder of its initial text and the
// product folder appended to a folder the user picked.
namespace qel {

// The first "$...$" token of text and the global it names. False without two "$".
bool FindPathPlaceholder(const std::wstring& text, std::wstring& token, std::wstring& name);

// Every occurrence of token in text replaced by value.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& token, const std::wstring& value);

// The picked folder with the product folder (basePath, e.g. "Tarvik\Navolo") appended, unless
// the picked folder's last component already is the whole base (compared case-sensitively).
std::wstring AppendProductFolder(const std::wstring& chosen, const std::wstring& basePath);

}  // namespace qel
