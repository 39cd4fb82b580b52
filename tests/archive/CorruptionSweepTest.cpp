#include "ArchiveSupport.h"

#include "utility/qelscriptengine/ArchiveInput.h"
#include "utility/qelscriptengine/Extract7z.h"

#include <gtest/gtest.h>

#include <random>

using namespace archivetest;

namespace {

std::string ArchiveBytes(const wchar_t* name)
{
    std::string bytes;
    EXPECT_TRUE(ReadBytes(Fixture(name), bytes));
    return bytes;
}

struct SweepCount {
    int cases = 0;
    int succeeded = 0;
};

// Extracts one damaged copy into sandbox\d. A damaged archive may only succeed when what it
// wrote is exactly the original tree (the damage hit bytes no reader uses); when it fails,
// nothing it wrote may stay; nothing may ever appear beside the destination.
void ExtractDamaged(const std::string& bytes, unsigned threads, const std::wstring& sandbox,
                    const std::map<std::wstring, std::string>& original, const std::string& what, SweepCount& count)
{
    const std::wstring destination = sandbox + L"\\d";
    CreateDirectoryW(destination.c_str(), nullptr);
    CMemoryArchiveInput input(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    ExtractOptions options;
    options.decodingThreads = threads;
    const SRes status = Extract7zToDirectory(input, destination, {}, {}, options);
    ++count.cases;
    std::map<std::wstring, std::string> written = Tree(destination);
    if (status == SZ_OK) {
        ++count.succeeded;
        EXPECT_EQ(original, written) << what << " succeeded with other contents";
    } else {
        EXPECT_TRUE(written.empty()) << what << " failed and left " << written.size() << " entries";
    }
    const std::map<std::wstring, std::string> beside = Tree(sandbox);
    for (const auto& entry : beside)
        ASSERT_TRUE(entry.first == L"d" || entry.first.compare(0, 2, L"d\\") == 0) << what << " wrote " << qeltest::WideToUtf8(entry.first);
    for (const auto& entry : written)
        SetFileAttributesW((destination + L"\\" + entry.first).c_str(), FILE_ATTRIBUTE_NORMAL);
    qeltest::RemoveTree(destination);
}

struct SweepCase {
    const char* name;
    const wchar_t* archive;
    unsigned threads;  // 0: as many as the machine gives
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class CorruptionSweep : public ::testing::TestWithParam<SweepCase> {};

// Seeded, so a failing case repeats: the seed and the damage are in the failure message.
TEST_P(CorruptionSweep, TruncatedOrFlippedArchivesNeverCrashNeverEscapeAndNeverLie)
{
    const std::string archive = ArchiveBytes(GetParam().archive);
    const unsigned threads = GetParam().threads;
    ASSERT_GT(archive.size(), 1000u);
    qeltest::TempDir sandbox;
    std::map<std::wstring, std::string> original = Tree(Fixture(L"tree"));

    const unsigned seed = 20261210;
    std::mt19937 random(seed);
    SweepCount count;
    // Truncations: every length near both ends (headers), a seeded sample in between.
    for (size_t length = 0; length < archive.size(); ++length) {
        const bool nearEnd = length < 64 || length + 600 > archive.size();
        if (!nearEnd && random() % 40 != 0)
            continue;
        ExtractDamaged(archive.substr(0, length), threads, sandbox.Path(), original, "truncated to " + std::to_string(length), count);
        if (HasFatalFailure())
            return;
    }
    // Byte flips: half into the start and end headers, half anywhere.
    for (int i = 0; i < 1500; ++i) {
        std::string damaged = archive;
        size_t at = random() % archive.size();
        if (i % 2 == 0)
            at = (i % 4 == 0) ? random() % 32 : archive.size() - 1 - random() % 600;
        const uint8_t mask = static_cast<uint8_t>(1 + random() % 255);
        damaged[at] = static_cast<char>(damaged[at] ^ mask);
        ExtractDamaged(damaged, threads, sandbox.Path(), original,
                       "seed " + std::to_string(seed) + ": byte " + std::to_string(at) + " ^ " + std::to_string(mask), count);
        if (HasFatalFailure())
            return;
    }
    RecordProperty("cases", count.cases);
    std::printf("%d damaged archives, %d of them still extracted the original tree\n", count.cases, count.succeeded);
}

// nonsolid.7z holds each file in a solid block of its own, decoded four at a time.
INSTANTIATE_TEST_SUITE_P(Archive, CorruptionSweep, ::testing::Values(
    SweepCase{"bcj", L"bcj.7z", 0}, SweepCase{"bcj2", L"bcj2.7z", 0}, SweepCase{"OneBlockPerFileOnFourThreads", L"nonsolid.7z", 4}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
