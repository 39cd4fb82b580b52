/*
 * Reads a zip archive held in memory as the skin package. Open finds the end-of-directory record,
 * walks the central directory once and keeps a list of entries. Read later looks an entry up by
 * name, checks its local header and declared sizes, copies or inflates its bytes and verifies them
 * against the stored CRC. The package keeps only a pointer to the caller's buffer, so that buffer
 * must stay alive and unchanged from Open until Close or the next Open. Find, Contains and Read
 * work on the list Open built, and find nothing before a successful Open.
 */
#include "UIPackage.h"

#include "utility/base/DebugOutput.h"
#include "utility/base/TextConvert.h"

#include <zlib.h>

#include <algorithm>
#include <cwctype>

namespace qelui {
namespace {

// The zip record signatures, each compared with a little-endian read of a record's first four
// bytes, and the fixed sizes of those records.
constexpr uint32_t kEndOfDirectorySig = 0x06054b50;
constexpr uint32_t kDirectoryEntrySig = 0x02014b50;
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
// The zip comment length is a 16-bit field, so the end-of-directory record starts at most this
// many bytes before the last fixed-size record position.
constexpr size_t kMaxCommentSize = 0xFFFF;
// Deflate cannot expand more than about 1032:1; a declared size beyond that is a lie, and no
// skin entry comes near this cap.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Read refuses any entry declaring more than 64 MB, whatever its method.
constexpr uint32_t kMaxEntrySize = 64u * 1024 * 1024;

// Zip fields are little-endian; these assemble them byte by byte, so alignment and host byte order
// do not matter.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Lower-cases and turns backslashes into slashes, so "Img\Btn.png" and "img/btn.png" compare
// equal.
std::wstring NormalizeName(const std::wstring& name)
{
    std::wstring out = name;
    for (wchar_t& c : out)
        c = (c == L'\\') ? L'/' : static_cast<wchar_t>(std::towlower(c));
    return out;
}

bool Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize)
{
    z_stream zs = {};
    // Negative window bits select a raw deflate stream with no zlib header, which is how zip
    // stores method 8.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    uint8_t spare = 0;   // an empty entry still needs somewhere to point
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = inSize;
    zs.next_out = outSize != 0 ? out : &spare;
    zs.avail_out = outSize;
    // A single call with Z_FINISH: data that needs more than outSize bytes cannot reach the stream
    // end, and data that ends early fails the total_out test, so only an exact match succeeds.
    const int status = inflate(&zs, Z_FINISH);
    const bool whole = status == Z_STREAM_END && zs.total_out == outSize;
    inflateEnd(&zs);
    return whole;
}

}  // namespace

bool CSkinPackage::Open(const void* data, size_t size, const wchar_t* password)
{
    // Clearing first means a failed Open leaves an empty package rather than the previous one.
    Close();
    if (password != nullptr && password[0] != L'\0') {
        XM_LOG(L"skin package: encrypted packages are not supported");
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < kEndOfDirectorySize) {
        XM_LOG(L"skin package: %u bytes are too few for a zip", static_cast<unsigned>(size));
        return false;
    }

    // The end-of-directory record is the last one; a comment of up to 64 KB may follow it.
    size_t eocd = size - kEndOfDirectorySize;
    // The search runs backwards no lower than the largest comment allows: for a 100 000-byte file
    // from 99 978 down to 34 443, for a 100-byte file down to 0.
    const size_t lowest = size - kEndOfDirectorySize > kMaxCommentSize
                              ? size - kEndOfDirectorySize - kMaxCommentSize : 0;
    while (Read32(bytes + eocd) != kEndOfDirectorySig) {
        if (eocd == lowest) {
            XM_LOG(L"skin package: no end of central directory (not a zip)");
            return false;
        }
        --eocd;
    }
    // Entry count, directory size and directory offset sit at offsets 10, 12 and 16 of the end
    // record.
    const uint16_t count = Read16(bytes + eocd + 10);
    const uint32_t dirSize = Read32(bytes + eocd + 12);
    const uint32_t dirOffset = Read32(bytes + eocd + 16);
    // Added in 64 bits so a huge offset cannot wrap; the directory must end at or before the end
    // record.
    if (static_cast<uint64_t>(dirOffset) + dirSize > eocd) {
        XM_LOG(L"skin package: central directory at %u (+%u) lies past its end at %u",
               dirOffset, dirSize, static_cast<unsigned>(eocd));
        return false;
    }

    std::vector<Entry> entries;
    entries.reserve(count);
    size_t at = dirOffset;
    const size_t dirEnd = static_cast<size_t>(dirOffset) + dirSize;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + kDirectoryEntrySize > dirEnd || Read32(bytes + at) != kDirectoryEntrySig) {
            XM_LOG(L"skin package: central directory entry %u is damaged", i);
            return false;
        }
        const uint8_t* h = bytes + at;
        const uint16_t nameLength = Read16(h + 28);
        // An entry is 46 fixed bytes plus its name, extra field and comment, whose lengths sit at
        // 28, 30 and 32.
        const size_t next = at + kDirectoryEntrySize + nameLength + Read16(h + 30) + Read16(h + 32);
        if (next > dirEnd) {
            XM_LOG(L"skin package: central directory entry %u runs past the directory", i);
            return false;
        }
        Entry e;
        e.method = Read16(h + 10);
        e.crc32 = Read32(h + 16);
        e.compressedSize = Read32(h + 20);
        e.size = Read32(h + 24);
        e.localHeaderOffset = Read32(h + 42);
        e.name = qel::Utf8ToWide(reinterpret_cast<const char*>(h + kDirectoryEntrySize), nameLength);
        // Bit 0 of the flags marks encryption; the 0xFFFF method makes Read refuse the entry with
        // its method message.
        if ((Read16(h + 8) & 1) != 0)
            e.method = 0xFFFF;   // encrypted: listed, never read
        entries.push_back(std::move(e));
        at = next;
    }
    // Members change only after every entry has parsed, so a damaged directory never leaves a
    // partial list.
    m_data = bytes;
    m_size = size;
    m_entries = std::move(entries);
    return true;
}

void CSkinPackage::Close()
{
    m_data = nullptr;
    m_size = 0;
    m_entries.clear();
}

// A linear search that ignores case and slash direction; when two entries normalise to the same
// name, the first in directory order wins.
const CSkinPackage::Entry* CSkinPackage::Find(const std::wstring& name) const
{
    const std::wstring wanted = NormalizeName(name);
    for (const Entry& e : m_entries) {
        if (NormalizeName(e.name) == wanted)
            return &e;
    }
    return nullptr;
}

bool CSkinPackage::Contains(const std::wstring& name) const
{
    return Find(name) != nullptr;
}

bool CSkinPackage::Read(const std::wstring& name, std::vector<uint8_t>& out) const
{
    out.clear();
    const Entry* e = Find(name);
    if (e == nullptr) {
        XM_LOG(L"skin package: no entry %ls", name.c_str());
        return false;
    }
    const uint64_t header = e->localHeaderOffset;
    // The offset comes from the directory, so the header's bounds and its own signature are
    // checked here.
    if (header + kLocalHeaderSize > m_size || Read32(m_data + header) != kLocalHeaderSig) {
        XM_LOG(L"skin package: the local header of %ls is missing or damaged", name.c_str());
        return false;
    }
    // The data follows the local header's own name and extra lengths at 26 and 28, which may
    // differ from the directory's.
    const uint64_t dataAt = header + kLocalHeaderSize + Read16(m_data + header + 26) +
                            Read16(m_data + header + 28);
    if (dataAt + e->compressedSize > m_size) {
        XM_LOG(L"skin package: the data of %ls runs past the end of the package", name.c_str());
        return false;
    }
    // Stored data must be exactly as long as declared; deflated data may be at most
    // kMaxDeflateRatio times one more than its compressed size, so 100 compressed bytes allow up
    // to 104 232.
    const bool sizeBelievable =
        e->size <= kMaxEntrySize &&
        (e->method == 0 ? e->size == e->compressedSize
                        : e->size <= (static_cast<uint64_t>(e->compressedSize) + 1) * kMaxDeflateRatio);
    if (e->method != 0 && e->method != 8) {
        XM_LOG(L"skin package: %ls uses method %u (only stored and deflated are read)",
               name.c_str(), e->method);
        return false;
    }
    if (!sizeBelievable) {
        XM_LOG(L"skin package: %ls declares %u bytes from %u compressed: refused",
               name.c_str(), e->size, e->compressedSize);
        return false;
    }

    // The buffer is sized from the declaration before decoding, which is why the size checks come
    // first.
    std::vector<uint8_t> bytes(e->size);
    const uint8_t* src = m_data + dataAt;
    if (e->method == 0) {
        std::copy(src, src + e->size, bytes.begin());
    } else if (!Inflate(src, e->compressedSize, bytes.data(), e->size)) {
        XM_LOG(L"skin package: %ls does not inflate to its declared %u bytes", name.c_str(), e->size);
        return false;
    }
    // zlib's running CRC starts from crc32(0, Z_NULL, 0) and is taken over the decoded bytes, not
    // the compressed ones.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    if (crc != e->crc32) {
        XM_LOG(L"skin package: %ls fails its CRC (%08lX, expected %08X)", name.c_str(), crc, e->crc32);
        return false;
    }
    // out is filled only after the CRC matches; on every failure it stays cleared from the top of
    // the method.
    out = std::move(bytes);
    return true;
}

}  // namespace qelui
