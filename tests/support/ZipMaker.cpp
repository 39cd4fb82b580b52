/*
 * Builds a zip archive in memory. Add queues entries, and Finish writes a local header, name and
 * data for each in order, while it collects a matching central directory record that points back
 * at that header's offset. It then appends the directory and its end record. Deflated entries hold
 * raw DEFLATE at level 9, and the CRC and size always describe the uncompressed bytes.
 */
#include "ZipMaker.h"

#include <zlib.h>

namespace qeltest {

namespace {
// Little-endian, as every zip field is; only the low 16 bits of v are written.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The fields a local header and its central directory record share, from the flags (UTF-8
// names) to the name's length; no time, so the same entries give the same bytes.
struct EntryFields {
    uint16_t method;
    uint32_t crc;
    uint32_t storedSize;
    uint32_t size;
    uint32_t nameLength;
};

// Written identically into both headers, so the local and central copies always agree.
void PutEntryFields(std::vector<uint8_t>& out, const EntryFields& f)
{
    Put16(out, 0x0800);
    Put16(out, f.method);
    Put32(out, 0);
    Put32(out, f.crc);
    Put32(out, f.storedSize);
    Put32(out, f.size);
    Put16(out, f.nameLength);
}
}  // namespace

void CZipMaker::Add(const std::string& name, const std::string& data, bool deflate)
{
    m_items.push_back({name, data, deflate});
}

std::vector<uint8_t> CZipMaker::Finish() const
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> directory;
    for (const Item& item : m_items) {
        std::string stored = item.data;
        if (item.deflate) {
            z_stream zs = {};
            // Negative window bits give raw DEFLATE with no zlib wrapper, which is the form zip's
            // method 8 expects.
            deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound is the worst case, so a single Z_FINISH call completes the stream; 16
            // bytes spare on top.
            std::vector<uint8_t> buffer(deflateBound(&zs, static_cast<uLong>(item.data.size())) + 16);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(item.data.data()));
            zs.avail_in = static_cast<uInt>(item.data.size());
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, Z_FINISH);
            stored.assign(reinterpret_cast<char*>(buffer.data()), zs.total_out);
            deflateEnd(&zs);
        }
        // The CRC covers the uncompressed data, not the stored bytes.
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                   static_cast<uInt>(item.data.size()));
        // The local header's offset, which the central record points back at.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint16_t method = item.deflate ? 8 : 0;
        const EntryFields fields = {method, crc, static_cast<uint32_t>(stored.size()),
                                    static_cast<uint32_t>(item.data.size()), static_cast<uint32_t>(item.name.size())};
        Put32(out, 0x04034b50);
        Put16(out, 20);
        PutEntryFields(out, fields);
        Put16(out, 0);
        out.insert(out.end(), item.name.begin(), item.name.end());
        out.insert(out.end(), stored.begin(), stored.end());

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        PutEntryFields(directory, fields);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, offset);
        directory.insert(directory.end(), item.name.begin(), item.name.end());
    }
    // The directory follows the last entry's data; the end record gives its size and this offset.
    const uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // Entry counts on this disk and in total, written in 16 bits.
    Put16(out, static_cast<uint32_t>(m_items.size()));
    Put16(out, static_cast<uint32_t>(m_items.size()));
    Put32(out, static_cast<uint32_t>(directory.size()));
    Put32(out, dirOffset);
    Put16(out, 0);
    return out;
}

}  // namespace qeltest
