/*
 * Tests CSkinPackage, the zip reader the skin is loaded through. The tests use a three-entry
 * fixture built with CZipMaker (a stored, a deflated and an empty entry), the real skin zip, and
 * copies of the fixture damaged at fixed byte offsets of the zip format. The helpers write
 * little-endian 32-bit fields and find the central directory through the end record, taken as the
 * last 22 bytes because the fixture has no archive comment. Each damaged copy must either fail
 * Open or fail Read with empty output, write an "xm skin package:" debug line and raise peak
 * commit by less than 16 MiB.
 */
#include "UIPackage.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "support/ZipMaker.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <functional>

using qelui::CSkinPackage;

namespace {

const std::string kStored = "hello, stored entry";
// 20000 repeated bytes deflate to very little, which makes the entry's size ratio a meaningful
// test.
const std::string kDeflated = std::string(20000, 'x') + "end of the deflated entry";

std::vector<uint8_t> FixtureZip()
{
    qeltest::CZipMaker zip;
    zip.Add("a.txt", kStored, false);
    zip.Add("dir/b.txt", kDeflated, true);
    zip.Add("empty.txt", "", true);
    return zip.Finish();
}

std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Writes value little-endian, least significant byte first, as zip fields are stored.
void Patch32(std::vector<uint8_t>& zip, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        zip[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t DirectoryOffset(const std::vector<uint8_t>& zip)
{
    // Bytes 16 to 19 of the end record hold the central directory's offset.
    const size_t eocd = zip.size() - 22;
    return zip[eocd + 16] | (zip[eocd + 17] << 8) | (zip[eocd + 18] << 16) | (zip[eocd + 19] << 24);
}

// The second central directory entry (dir/b.txt): the first is 46 bytes + "a.txt".
size_t SecondEntry(const std::vector<uint8_t>& zip)
{
    return DirectoryOffset(zip) + 46 + 5;
}

// Peak commit only grows, so the difference across a case is nonzero only if that case set a new
// peak.
SIZE_T PeakCommit()
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return pmc.PeakPagefileUsage;
}

}  // namespace

TEST(SkinPackage, ReadsStoredDeflatedAndEmptyEntries)
{
    const std::vector<uint8_t> zip = FixtureZip();
    CSkinPackage package;
    ASSERT_TRUE(package.Open(zip.data(), zip.size()));
    ASSERT_EQ(package.Entries().size(), 3u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(package.Read(L"a.txt", out));
    EXPECT_EQ(AsText(out), kStored);
    // Names compare without case, and a backslash stands for a slash.
    ASSERT_TRUE(package.Read(L"DIR\\b.txt", out));
    EXPECT_EQ(AsText(out), kDeflated);
    ASSERT_TRUE(package.Read(L"empty.txt", out));
    // An empty entry reads successfully and yields no bytes.
    EXPECT_TRUE(out.empty());
}

TEST(SkinPackage, ReadsTheRealSkin)
{
    size_t size = 0;
    const uint8_t* data = uitest::SkinZip(size);
    ASSERT_NE(data, nullptr);
    CSkinPackage package;
    ASSERT_TRUE(package.Open(data, size));
    for (const wchar_t* name : {L"Layout/Layout.xml", L"font.xml"}) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(package.Read(name, out)) << name;
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(AsText(out).rfind("<?xml", 0), 0u) << name;
    }
    for (const CSkinPackage::Entry& e : package.Entries()) {
        std::vector<uint8_t> out;
        EXPECT_TRUE(package.Read(e.name, out)) << qeltest::WideToUtf8(e.name);
        // Every entry reads back at its declared size.
        EXPECT_EQ(out.size(), e.size);
    }
}

TEST(SkinPackage, DamagedPackagesFailCleanly)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool opens;              // the directory still reads; the entry does not
        const wchar_t* entry;
    };
    // Offsets: end record +16 is the directory offset and +10 the total entry count (set to 40 of
    // 3). In a directory entry, +42 is the local header offset, +24 the uncompressed size and +20
    // the compressed size. 30 + 5 skips a.txt's local header and name into its data; the further
    // 30 + 9 skips b.txt's header and name to its deflate data.
    const std::vector<Case> cases = {
        {"not a zip", [](auto& z) { z.assign(300, 0x5A); }, false, nullptr},
        {"too short for a zip", [](auto& z) { z.resize(12); }, false, nullptr},
        {"truncated to half", [](auto& z) { z.resize(z.size() / 2); }, false, nullptr},
        {"directory past the end", [](auto& z) { Patch32(z, z.size() - 22 + 16, static_cast<uint32_t>(z.size()) + 100); }, false, nullptr},
        {"directory entry count too high", [](auto& z) { z[z.size() - 22 + 10] = 40; }, false, nullptr},
        {"local header past the end", [](auto& z) { Patch32(z, SecondEntry(z) + 42, 0x7FFFFFF0); }, true, L"dir/b.txt"},
        {"bad CRC of a stored entry", [](auto& z) { z[30 + 5 + 3] ^= 0x20; }, true, L"a.txt"},
        {"damaged deflate data", [](auto& z) { for (size_t i = 0; i < 8; ++i) z[30 + 5 + kStored.size() + 30 + 9 + i] ^= 0xFF; }, true, L"dir/b.txt"},
        {"declared size far beyond the data", [](auto& z) { Patch32(z, SecondEntry(z) + 24, 0x7FFFFFF0); }, true, L"dir/b.txt"},
        {"declared size beyond the ratio", [](auto& z) { Patch32(z, SecondEntry(z) + 24, 60u * 1024 * 1024); }, true, L"dir/b.txt"},
        {"compressed size past the end", [](auto& z) { Patch32(z, SecondEntry(z) + 20, 0x7FFFFFF0); }, true, L"dir/b.txt"},
        {"entry missing", [](auto&) {}, true, L"Image/None.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> zip = FixtureZip();
        c.damage(zip);
        qeltest::DebugCapture capture;
        const SIZE_T peakBefore = PeakCommit();
        CSkinPackage package;
        const bool opened = package.Open(zip.data(), zip.size());
        EXPECT_EQ(opened, c.opens);
        if (opened) {
            std::vector<uint8_t> out;
            EXPECT_FALSE(package.Read(c.entry, out));
            EXPECT_TRUE(out.empty());
        }
        // A declared size must not be allocated up front; 16 MiB is far below 60 MiB and
        // 0x7FFFFFF0.
        EXPECT_LT(PeakCommit() - peakBefore, 16u * 1024 * 1024) << "no allocation for a declared size";
        bool reported = false;
        for (const std::wstring& line : capture.Lines())
            reported = reported || line.rfind(L"xm skin package:", 0) == 0;
        EXPECT_TRUE(reported) << "a debug line says why";
    }
}

TEST(SkinPackage, EncryptedPackageIsRefused)
{
    const std::vector<uint8_t> zip = FixtureZip();
    CSkinPackage package;
    // Open given a password fails even on this unencrypted fixture.
    EXPECT_FALSE(package.Open(zip.data(), zip.size(), L"secret"));
}
