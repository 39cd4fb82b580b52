/*
 * Supplies the extractor with independent seekable streams over one archive, each kept by the
 * input until the input is destroyed. The memory input wraps the same caller-owned bytes in a new
 * MemoryInStream for each request. The file input opens the archive file again for each stream and
 * closes every opened file in its destructor.
 */
#include "ArchiveInput.h"
#include "MemoryInStream.h"

CMemoryArchiveInput::CMemoryArchiveInput(const void* data, uint32_t size, bool correctSignature)
    : m_data(data), m_size(size), m_correctSignature(correctSignature)
{
}

CMemoryArchiveInput::~CMemoryArchiveInput() = default;

ISeekInStreamPtr CMemoryArchiveInput::NewStream()
{
    m_streams.emplace_back(new MemoryInStream(m_data, m_size, m_correctSignature));
    return m_streams.back()->Stream();
}

CFileArchiveInput::~CFileArchiveInput()
{
    for (const std::unique_ptr<CFileInStream>& stream : m_streams)
        File_Close(&stream->file);
}

ISeekInStreamPtr CFileArchiveInput::NewStream()
{
    std::unique_ptr<CFileInStream> stream(new CFileInStream);
    FileInStream_CreateVTable(stream.get());
    File_Construct(&stream->file);
    // On a failed open the unique_ptr frees the stream, which was never kept and so is never
    // closed.
    if (InFile_OpenW(&stream->file, m_path.c_str()) != 0)
        return nullptr;
    m_streams.push_back(std::move(stream));
    return &m_streams.back()->vt;
}
