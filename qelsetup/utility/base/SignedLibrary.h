#pragma once

#include <windows.h>

#include <string>

// A library that is not part of Windows and sits where others may write (beside a downloaded
// installer) is loaded only when it carries an intact Authenticode signature made with the very
// certificate that signed the running program.
namespace qel {

// Whether the open file (path names the same file) is signed like the running program: Windows'
// own check of the signature (WinVerifyTrust) passes, the signature's message digest matches the
// signed content and the signer's signature over it verifies, and the signer's certificate is
// byte for byte the one in the program's own signature. When it is not, reason says why.
bool IsSignedLikeThisProgram(HANDLE file, const std::wstring& path, std::wstring& reason);

// Loads the library at path when it is signed like the running program. A missing file gives
// null without a word; any other refusal writes one debug line with the reason. The file is held
// open without write or delete sharing from the check until it is loaded, so the loaded file is
// the checked one.
HMODULE LoadLibrarySignedLikeThisProgram(const std::wstring& path);

}  // namespace qel
