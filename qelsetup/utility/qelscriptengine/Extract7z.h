#pragma once

#include <7zTypes.h>

#include <windows.h>

#include <functional>
#include <string>

// Told the full path of each file after it has been written.
using ExtractFileCallback = std::function<void(const std::wstring& path)>;
// Asked when an output file cannot be created, with its path and the system error:
// 0 = try once more, 1 = leave this file out, anything else = end the extraction.
using ExtractErrorCallback = std::function<int(const std::wstring& path, DWORD error)>;

enum : int {
    kExtractRetry = 0,
    kExtractSkip = 1,
};

// What an extraction cost, for whoever measures it.
struct ExtractStats {
    unsigned decodingThreads = 0;
    double decoderSeconds = 0;       // processor time of the decoding threads together
    double writerSeconds = 0;        // processor time of the calling thread, which writes the files
    double boundaryWaitSeconds = 0;  // how long the writer waited for the first file of a solid block
    unsigned boundaryWaits = 0;      // and how often
};

struct ExtractOptions {
    // All or nothing: what the extraction replaces is set aside first and put back when it fails
    // (see CExtractTransaction). Off, files are replaced in place and a failure leaves what was
    // written.
    bool undoOnFailure = true;
    // Solid blocks decoded at once: 0 for one per processor; never more than the archive has,
    // and fewer when free memory cannot hold that many of its largest block.
    unsigned decodingThreads = 0;
    ExtractStats* stats = nullptr;  // filled in at the end when given
};

class CArchiveInput;

// Unpacks every entry of the 7z archive read from input into destination (a separator is
// always put after it). Directories are made as needed, files are written with their stored
// modification time and attributes, a read-only file in the way is replaced. An archive with an
// entry whose name would lead outside destination, or whose path under destination would be
// longer than MAX_PATH - 1 characters, is refused before anything is written. Threads of its own
// decode several solid blocks at once while the calling thread writes the files in archive order
// and runs the callbacks; the files, the callbacks and the result are the same whatever the
// number of threads. When the result is not SZ_OK, the destination is left as it was
// (undoOnFailure).
// Returns SZ_OK, the decoder's error code, SZ_ERROR_MEM, SZ_ERROR_ARCHIVE for a refused name,
// or SZ_ERROR_FAIL when the archive cannot be opened, an output file cannot be created, written
// or closed, or what it would replace cannot be set aside.
SRes Extract7zToDirectory(CArchiveInput& input, const std::wstring& destination,
                          const ExtractFileCallback& onFile, const ExtractErrorCallback& onError,
                          const ExtractOptions& options = ExtractOptions());

// Whether an entry name stays inside the folder it is extracted into: not absolute, no drive
// or stream (':'), no ".." component (with either separator, and as Windows trims trailing dots
// and spaces from a component, no component of only dots and spaces with two dots or more).
bool IsEntryNameContained(const wchar_t* name);

// Decodes and checks every entry of the archive as an extraction does, and writes nothing.
SRes Test7zArchive(CArchiveInput& input, const ExtractOptions& options = ExtractOptions());
