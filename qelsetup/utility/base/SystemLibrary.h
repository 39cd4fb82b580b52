#pragma once

#include <windows.h>

#include <string>

// Windows libraries come from the system folder only, never from the program's own folder or the
// current folder, where anyone may have left a file of the same name (a download folder, a folder
// a user can write to). The programs import only the system's known libraries directly; every
// other one is linked to load on first use, and that load, like every load by name in the code,
// goes through LoadSystemLibrary.
namespace qel {

// The first call of a program: every later search for a library by name looks in the system
// folder only (SetDefaultDllDirectories). Where the system lacks that (Windows 7 without
// KB2533623), the current folder leaves the search and LoadSystemLibrary loads by full path.
void LoadLibrariesFromSystemFolderOnly();

// How LoadSystemLibrary finds the file: with the loader's system-folder search, or by the full
// path in the system folder (the way of a system without the search flags).
enum class SystemLibrarySearch { Automatic, SearchFlags, FullPath };

// Loads a library of Windows by its file name ("Shcore.dll"; without an extension ".dll" is
// added) from the system folder. A name with a folder or drive in it is refused. A library that
// the program's manifest binds to a side-by-side assembly (the common controls) is loaded by its
// name, which the loader resolves in the assembly store. Null with GetLastError() on failure.
HMODULE LoadSystemLibrary(const std::wstring& name, SystemLibrarySearch search = SystemLibrarySearch::Automatic);

// True for a plain file name: no folder, no drive.
bool IsBareLibraryName(const std::wstring& name);

// The full path of a library in the system folder of this process's kind (SysWOW64 for a 32-bit
// process on 64-bit Windows, whatever the thread's file-system redirection); empty on failure.
std::wstring SystemLibraryPath(const std::wstring& name);

}  // namespace qel
