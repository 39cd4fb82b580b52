#pragma once

#include <7zFile.h>
#include <7zTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MemoryInStream;

// The archive an extraction reads. Every thread that reads it gets a stream of its own, so that
// several solid blocks can be read and decoded at once.
class CArchiveInput
{
public:
    virtual ~CArchiveInput() = default;
    // A new stream at the archive's start, valid while this input lives; nullptr when the
    // archive cannot be opened once more.
    virtual ISeekInStreamPtr NewStream() = 0;
};

// An archive in memory that the caller keeps alive (see MemoryInStream).
class CMemoryArchiveInput : public CArchiveInput
{
public:
    CMemoryArchiveInput(const void* data, uint32_t size, bool correctSignature);
    ~CMemoryArchiveInput() override;
    ISeekInStreamPtr NewStream() override;

private:
    const void* m_data;
    uint32_t m_size;
    bool m_correctSignature;
    std::vector<std::unique_ptr<MemoryInStream>> m_streams;
};

// An archive file, opened for reading (shared with other readers) once per stream.
class CFileArchiveInput : public CArchiveInput
{
public:
    explicit CFileArchiveInput(const std::wstring& path) : m_path(path) {}
    ~CFileArchiveInput() override;
    ISeekInStreamPtr NewStream() override;

private:
    std::wstring m_path;
    std::vector<std::unique_ptr<CFileInStream>> m_streams;
};
