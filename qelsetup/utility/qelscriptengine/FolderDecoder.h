#pragma once

#include <7z.h>

#include <cstddef>

// Told, while a folder (solid block) is being decoded, how many of its leading bytes are final:
// they will not change any more and may be read while the rest is decoded. Returns false to
// stop the decoding.
class IFolderProgress
{
public:
    virtual bool OnFinalBytes(size_t finalBytes) = 0;

protected:
    ~IFolderProgress() = default;
};

// Decodes folder `folder` of db into out, which holds the folder's whole unpacked size, in steps
// of at most `step` output bytes, and tells progress after each step how far out is final.
// Accepts a folder of one coder (copy, LZMA, LZMA2), a main coder followed by the x86 or ARM
// branch converter, and the four-coder BCJ2 arrangement; anything else is SZ_ERROR_UNSUPPORTED.
// Returns SZ_OK, the decoder's error, SZ_ERROR_CRC when the folder's own checksum does not
// match, or SZ_ERROR_PROGRESS when progress asked to stop.
SRes DecodeFolderInSteps(const CSzAr& db, UInt32 folder, ILookInStreamPtr in, UInt64 dataPos, Byte* out, size_t outSize,
                         ISzAllocPtr alloc, size_t step, IFolderProgress& progress);
