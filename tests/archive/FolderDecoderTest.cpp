/*
 * Checks the stepwise folder decoder against a whole decode of the same folder. For each folder of
 * each fixture, SzAr_DecodeFolder first fills `expected`. DecodeFolderInSteps then decodes into a
 * fresh buffer at several step sizes while CheckingProgress checks every report, and
 * StopAfterFirst shows that a refusing progress ends the decode with SZ_ERROR_PROGRESS. A separate
 * test shows a PPMd folder is refused before any report.
 */
#include "ArchiveSupport.h"

#include "utility/qelscriptengine/FolderDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace archivetest;

namespace {

// Every report must only cover bytes that already hold their final value and keep it: each
// newly reported range is compared with a whole decode at once, and the whole output again at
// the end.
class CheckingProgress : public IFolderProgress
{
public:
    CheckingProgress(const std::string& expected, const Byte* out) : m_expected(expected), m_out(out) {}
    bool OnFinalBytes(size_t finalBytes) override
    {
        ++calls;
        // A report that shrinks or passes the folder's size counts as a fault and is not compared;
        // m_reported stays put, so the next report is still checked from the last good point.
        if (finalBytes < m_reported || finalBytes > m_expected.size()) {
            ++faults;
            return true;
        }
        // Only the newly reported span is compared: after reports of 100 and then 250, the second
        // call compares bytes 100 to 249.
        if (memcmp(m_out + m_reported, m_expected.data() + m_reported, finalBytes - m_reported) != 0)
            ++faults;
        m_reported = finalBytes;
        return true;
    }
    size_t Reported() const { return m_reported; }
    int calls = 0;
    int faults = 0;

private:
    // Held by reference: the caller's expected string must outlive this object.
    const std::string& m_expected;
    const Byte* m_out;
    size_t m_reported = 0;
};

class StopAfterFirst : public IFolderProgress
{
public:
    // The first call makes calls 1, and 1 < 1 is false, so the very first report asks the decoder
    // to stop.
    bool OnFinalBytes(size_t) override { return ++calls < 1; }
    int calls = 0;
};

class FolderDecoding : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(FolderDecoding, StepsOfAnySizeReportOnlyFinalBytesAndEndWithTheWholeFolder)
{
    std::string bytes;
    ASSERT_TRUE(ReadBytes(Fixture(GetParam()), bytes));
    OpenArchive archive(bytes);
    ASSERT_EQ(SZ_OK, archive.Status());
    const CSzArEx& db = archive.Db();
    ASSERT_GT(db.db.NumFolders, 0u);
    for (UInt32 folder = 0; folder < db.db.NumFolders; ++folder) {
        const size_t size = static_cast<size_t>(SzAr_GetFolderUnpackSize(&db.db, folder));
        std::string expected(size, '\0');
        ASSERT_EQ(SZ_OK, SzAr_DecodeFolder(&db.db, folder, archive.In(), db.dataPos, reinterpret_cast<Byte*>(&expected[0]), size, &kAlloc));
        // Steps of 1 and 7 bytes hit every alignment; 4093 is not a power of two; 1 << 18 is
        // larger than the smaller folders.
        for (size_t step : {size_t(1), size_t(7), size_t(4093), size_t(1) << 18}) {
            if (step < 16 && size > 200000)
                continue;  // a byte at a time only where it stays quick
            std::string out(size, '\0');
            Byte* data = reinterpret_cast<Byte*>(&out[0]);
            CheckingProgress progress(expected, data);
            EXPECT_EQ(SZ_OK, DecodeFolderInSteps(db.db, folder, archive.In(), db.dataPos, data, size, &kAlloc, step, progress))
                << "step " << step;
            EXPECT_EQ(0, progress.faults) << "step " << step;
            EXPECT_EQ(size, progress.Reported()) << "step " << step;
            // A loose lower bound on reports: size 10000 at step 4093 demands 10000 / 4093 / 2 = 1
            // call, and a step larger than the folder demands none.
            EXPECT_GE(progress.calls, static_cast<int>(size / step / 2)) << "step " << step;
            EXPECT_TRUE(out == expected) << "step " << step;
        }
        StopAfterFirst stop;
        std::string out(size, '\0');
        // The progress refuses the first report, so the decoder must end with SZ_ERROR_PROGRESS
        // and must not ask again.
        EXPECT_EQ(SZ_ERROR_PROGRESS,
                  DecodeFolderInSteps(db.db, folder, archive.In(), db.dataPos, reinterpret_cast<Byte*>(&out[0]), size, &kAlloc, 4096, stop));
        EXPECT_EQ(1, stop.calls);
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, FolderDecoding,
                         ::testing::Values(L"lzma.7z", L"lzma2.7z", L"bcj.7z", L"bcj2.7z", L"arm.7z", L"copy.7z",
                                           L"bcj2_smalldict.7z", L"bcj_smalldict.7z", L"overlap.7z"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             std::string name = qeltest::WideToUtf8(info.param);
                             // The test name is the file name without its last three characters,
                             // so "bcj2_smalldict.7z" gives "bcj2_smalldict".
                             return name.substr(0, name.size() - 3);
                         });

TEST(FolderDecoding, OtherMethodsAreRefused)
{
    std::string bytes;
    ASSERT_TRUE(ReadBytes(Fixture(L"ppmd.7z"), bytes));
    OpenArchive archive(bytes);
    ASSERT_EQ(SZ_OK, archive.Status());
    const size_t size = static_cast<size_t>(SzAr_GetFolderUnpackSize(&archive.Db().db, 0));
    std::string out(size, '\0');
    StopAfterFirst progress;
    // A PPMd folder must be refused as unsupported before anything is decoded, so no progress call
    // is made.
    EXPECT_EQ(SZ_ERROR_UNSUPPORTED, DecodeFolderInSteps(archive.Db().db, 0, archive.In(), archive.Db().dataPos,
                                                        reinterpret_cast<Byte*>(&out[0]), size, &kAlloc, 4096, progress));
    EXPECT_EQ(0, progress.calls);
}

}  // namespace
