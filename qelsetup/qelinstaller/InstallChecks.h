#pragma once

#include <string>

// The checks an install request passes before anything is installed.
namespace qel {

// A folder the installer may use: it names a drive, fits a path buffer, and exists or can be
// created (the whole chain is created on the way, and stays when a later check fails).
bool CheckInstallFolder(const std::wstring& folder);

// One trailing backslash removed; a drive root keeps its own.
std::wstring RemoveTrailingBackslash(const std::wstring& folder);

// The byte count the install needs, from its decimal text. Text that is not a decimal number
// (absent, empty, signed, no leading digit) counts as 0; a value past 64 bits as the largest.
unsigned long long ParseNeedDiskSpace(const std::wstring& text);

// Free bytes on the volume named by the folder's first two characters (the whole volume, not
// the caller's quota); 0 when the volume cannot be queried.
unsigned long long FreeBytesOnVolumeOf(const std::wstring& folder);

// The text of the box that tells the user the drive is too full: the need in MB, two decimals.
std::wstring FormatNoSpaceMessage(unsigned long long needBytes);

}  // namespace qel
