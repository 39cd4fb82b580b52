#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The skin package: a zip archive read in place from memory (a mapped resource). Entries are
// stored or deflated; sizes and CRC-32 are checked when an entry is read. Nothing is copied
// until an entry is asked for, and a damaged archive is a clean failure with a debug line.
namespace qelui {

class CSkinPackage
{
public:
    struct Entry {
        std::wstring name;         // as stored, '/' separated
        uint16_t method = 0;       // 0 stored, 8 deflated
        uint32_t crc32 = 0;
        uint32_t compressedSize = 0;
        uint32_t size = 0;
        uint32_t localHeaderOffset = 0;
    };

    // Reads the central directory of the zip in [data, data + size). The memory must stay
    // valid while the package is used. A password is refused (the skins are not encrypted).
    bool Open(const void* data, size_t size, const wchar_t* password = nullptr);
    void Close();
    bool IsOpen() const { return m_data != nullptr; }

    const std::vector<Entry>& Entries() const { return m_entries; }
    bool Contains(const std::wstring& name) const;

    // Reads an entry's bytes (names compare case-insensitively, '\' counts as '/').
    // False, with a debug line, for a missing entry or one whose data is damaged.
    bool Read(const std::wstring& name, std::vector<uint8_t>& out) const;

private:
    const Entry* Find(const std::wstring& name) const;

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<Entry> m_entries;
};

}  // namespace qelui
