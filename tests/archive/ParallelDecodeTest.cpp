// Several solid blocks decoded at once: the files, the callbacks, the debug lines and the result
// are those of one decoding thread, and a stop reaches every decoder at once.
#include "ArchiveSupport.h"

#include "utility/qelscriptengine/ArchiveInput.h"
#include "utility/qelscriptengine/Extract7z.h"
#include "utility/base/Handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace archivetest;
using qeltest::TempDir;

namespace {

// What one extraction did, in the order it did it.
struct Outcome {
    SRes status = SZ_OK;
    // Compared as whole vectors across thread counts, so both the order and the text of the calls
    // must match.
    std::vector<std::wstring> calls;  // "file <relative path>" and "error <relative path> <code>"
    // Debug output captured during the extraction only.
    std::vector<std::wstring> lines;
    std::map<std::wstring, EntryState> tree;
};

// Extracts into a fresh temp folder "app" with the given number of decoding threads. When `held`
// is set, that file is first written with "old", given a fixed write time and held open, so
// writing over it fails and onError answers `answer`. Callbacks are recorded with paths relative
// to the destination, so runs in different temp folders compare equal.
Outcome Extract(const std::string& archive, const wchar_t* held, int answer, unsigned threads)
{
    TempDir out;
    const std::wstring destination = out.File(L"app");
    CreateDirectoryW(destination.c_str(), nullptr);
    std::unique_ptr<HeldFile> holder;
    if (held != nullptr) {
        const std::wstring path = destination + L"\\" + held;
        EXPECT_TRUE(qeltest::WriteTextFile(path, "old"));
        // A fixed time, so that the held file's state is the same in every run and the trees of
        // different thread counts can compare equal.
        const FILETIME older = {0x2A5F3C00, 0x01C9E1F2};
        const qel::CFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(file && SetFileTime(file.Get(), nullptr, nullptr, &older));
        holder.reset(new HeldFile(path));
        EXPECT_TRUE(holder->IsHeld());
    }
    Outcome outcome;
    // Strips the destination and its backslash: "C:\\...\\app\\sub\\a.txt" becomes "sub\\a.txt".
    const auto relative = [&](const std::wstring& path) { return path.substr(destination.size() + 1); };
    const ExtractFileCallback onFile = [&](const std::wstring& path) { outcome.calls.push_back(L"file " + relative(path)); };
    const ExtractErrorCallback onError = [&](const std::wstring& path, DWORD error) {
        outcome.calls.push_back(L"error " + relative(path) + L" " + std::to_wstring(error));
        return answer;
    };
    ExtractOptions options;
    options.decodingThreads = threads;
    ExtractStats stats;
    options.stats = &stats;
    CMemoryArchiveInput input(archive.data(), static_cast<uint32_t>(archive.size()), false);
    {
        // The capture ends with this block, before the holder is released and the tree is read, so
        // only the extraction's own lines are kept.
        qeltest::DebugCapture capture;
        outcome.status = Extract7zToDirectory(input, destination, onFile, onError, options);
        outcome.lines = capture.Lines();
    }
    // Released before States so the held file can be opened and read.
    holder.reset();
    outcome.tree = States(destination);
    // The stats must report exactly the thread count asked for.
    EXPECT_EQ(threads, stats.decodingThreads);
    return outcome;
}

struct ThreadsCase {
    const char* name;
    const wchar_t* archive;
    int damagedFolder;
    const wchar_t* held;  // held open without sharing; onError answers `answer`
    int answer;
    bool succeeds;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class DecodingThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(DecodingThreads, OneTwoAndFourGiveTheSameFilesCallbacksLinesAndResult)
{
    const ThreadsCase& c = GetParam();
    // The one-thread run is the reference that the runs with 2 and 4 threads must match field by
    // field.
    const std::string archive = DamagedArchive(c.archive, c.damagedFolder);
    const Outcome one = Extract(archive, c.held, c.answer, 1);
    EXPECT_EQ(c.succeeds, one.status == SZ_OK) << one.status;
    EXPECT_FALSE(one.calls.empty());
    for (unsigned threads : {2u, 4u}) {
        const Outcome many = Extract(archive, c.held, c.answer, threads);
        EXPECT_EQ(one.status, many.status) << threads << " threads";
        EXPECT_EQ(one.calls, many.calls) << threads << " threads";
        EXPECT_EQ(one.lines, many.lines) << threads << " threads";
        EXPECT_EQ(one.tree, many.tree) << threads << " threads";
    }
}

// The `succeeds` column pins the meaning of the answers: answering 1 lets the extraction succeed,
// and answering 2 makes it fail.
INSTANTIATE_TEST_SUITE_P(ParallelDecoding, DecodingThreads, ::testing::Values(
    ThreadsCase{"FourBlocks", L"blocks4.7z", -1, nullptr, 0, true},
    ThreadsCase{"OneBlockPerFileWithASkippedFile", L"nonsolid.7z", -1, L"readme.txt", 1, true},
    ThreadsCase{"DamagedThirdBlock", L"blocks4.7z", 2, nullptr, 0, false},
    ThreadsCase{"AbortInTheSecondBlock", L"blocks4.7z", -1, L"part2.bin", 2, false}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.name); });

// An archive in memory whose streams are held back, each after its first read from a folder
// after the first, until the archive is let go: the decoders of those folders have started and
// wait, while the first folder's decoder and the writer go on.
class GatedArchive : public CArchiveInput
{
public:
    // Records, for each folder, the span of archive bytes from its first pack stream to the first
    // pack stream of the next folder, shifted by dataPos. Reads that start inside a span count for
    // that folder. `bytes` is kept by reference and must outlive the archive.
    explicit GatedArchive(const std::string& bytes) : m_bytes(bytes)
    {
        OpenArchive opened(bytes);
        const CSzAr& db = opened.Db().db;
        for (UInt32 folder = 0; folder < db.NumFolders; ++folder)
            m_folders.push_back({opened.Db().dataPos + db.PackPositions[db.FoStartPackStreamIndex[folder]],
                                 opened.Db().dataPos + db.PackPositions[db.FoStartPackStreamIndex[folder + 1]], 0, false});
    }

    ISeekInStreamPtr NewStream() override
    {
        // Each stream has its own position and its own per-folder flags. The unique_ptr keeps a
        // stream's address fixed while m_streams grows, so the returned pointer stays valid until
        // the archive is destroyed.
        m_streams.emplace_back(new Stream{{&GatedArchive::Read, &GatedArchive::Seek}, this, 0, {}});
        return &m_streams.back()->vt;
    }

    // Waits until every folder after the first has been read from; false after a minute.
    bool WaitUntilLaterFoldersStarted()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for with a predicate returns the predicate's value, which is false if a later
        // folder still has not been read after 60 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] {
            return std::all_of(m_folders.begin() + 1, m_folders.end(), [](const Folder& f) { return f.started; });
        });
    }
    void LetGo()
    {
        {
            // m_open is set under the mutex, so a Read checking it cannot miss the notify that
            // follows.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    size_t Folders() const { return m_folders.size(); }
    UInt64 PackedSize(size_t folder) const { return m_folders[folder].end - m_folders[folder].start; }
    UInt64 BytesRead(size_t folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_folders[folder].read;
    }

private:
    struct Folder {
        // `read` adds up each request that starts in the span, clipped at `end`; `started` is set
        // by the first such read.
        UInt64 start, end, read;
        bool started;
    };
    struct Stream {
        ISeekInStream vt;  // first member: the decoder hands back its address
        GatedArchive* owner;
        UInt64 position;
        std::vector<bool> readFrom;  // per folder
    };

    static SRes Read(ISeekInStreamPtr p, void* buffer, size_t* count)
    {
        // Recovers the Stream from the ISeekInStream pointer; this works because vt is its first
        // member.
        Stream& stream = *const_cast<Stream*>(reinterpret_cast<const Stream*>(p));
        GatedArchive& self = *stream.owner;
        const UInt64 at = stream.position;
        {
            std::unique_lock<std::mutex> lock(self.m_mutex);
            stream.readFrom.resize(self.m_folders.size());
            // Folder 0 is never gated, so the first block and the writer keep going while the
            // later decoders wait.
            for (size_t f = 1; f < self.m_folders.size(); ++f) {
                Folder& folder = self.m_folders[f];
                // Only the folder in which the read starts is counted. A read that starts in
                // folder 1 and runs on into folder 2 counts for folder 1 alone.
                if (at < folder.start || at >= folder.end)
                    continue;
                // The first read of this stream in the folder passes; any later one blocks until
                // LetGo. Each stream gets its own first read.
                if (stream.readFrom[f])
                    self.m_changed.wait(lock, [&self] { return self.m_open; });
                stream.readFrom[f] = true;
                folder.started = true;
                // For example, a request of 65536 bytes that starts 100 bytes before the folder's
                // end adds 100.
                folder.read += std::min<UInt64>(*count, folder.end - at);
                // Wakes WaitUntilLaterFoldersStarted so it can check the folders again.
                self.m_changed.notify_all();
            }
        }
        // The copy runs outside the lock. At or past the end of the archive n is 0, a read of no
        // bytes.
        const size_t n = at < self.m_bytes.size() ? static_cast<size_t>(std::min<UInt64>(*count, self.m_bytes.size() - at)) : 0;
        memcpy(buffer, self.m_bytes.data() + at, n);
        stream.position = at + n;
        *count = n;
        return SZ_OK;
    }

    static SRes Seek(ISeekInStreamPtr p, Int64* offset, ESzSeek origin)
    {
        Stream& stream = *const_cast<Stream*>(reinterpret_cast<const Stream*>(p));
        // The new position is base plus offset, and it is handed back through offset. For example,
        // SZ_SEEK_END with offset -10 on 5000 bytes gives 4990.
        const Int64 base = origin == SZ_SEEK_SET   ? 0
                           : origin == SZ_SEEK_CUR ? static_cast<Int64>(stream.position)
                                                   : static_cast<Int64>(stream.owner->m_bytes.size());
        stream.position = static_cast<UInt64>(base + *offset);
        *offset = static_cast<Int64>(stream.position);
        return SZ_OK;
    }

    const std::string& m_bytes;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Folder> m_folders;
    bool m_open = false;
};

// part1.bin is held, so writing the first block's first file fails. onError waits until the
// decoders of folders 1 to 3 have started, opens the gate and answers 2, which must end the
// extraction with SZ_ERROR_FAIL. No file may be reported. Each later folder must have read less
// than half of its packed bytes, which shows the stop reached those decoders.
TEST(ParallelDecoding, AnAbortInTheFirstBlockStopsTheDecodersOfTheLaterBlocksAndWritesNothingAfter)
{
    std::string bytes;
    ASSERT_TRUE(ReadBytes(Fixture(L"blocks4.7z"), bytes));
    GatedArchive archive(bytes);
    TempDir out;
    const std::wstring destination = out.File(L"app");
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    HeldFile held(destination + L"\\part1.bin");
    ASSERT_TRUE(held.IsHeld());

    std::vector<std::wstring> told;
    bool laterBlocksDecoding = false;
    const ExtractFileCallback onFile = [&](const std::wstring& path) { told.push_back(path); };
    const ExtractErrorCallback onError = [&](const std::wstring&, DWORD) {
        // Called while the later decoders are blocked on their second read. Opening the gate
        // before returning lets them go on, so they must notice the stop by themselves.
        laterBlocksDecoding = archive.WaitUntilLaterFoldersStarted();
        archive.LetGo();
        return 2;
    };
    ExtractOptions options;
    options.decodingThreads = 4;
    EXPECT_EQ(SZ_ERROR_FAIL, Extract7zToDirectory(archive, destination, onFile, onError, options));
    EXPECT_TRUE(laterBlocksDecoding);
    EXPECT_TRUE(told.empty());
    held.Release();
    // Only the held file is left, and it is empty, so nothing from any block was written.
    const std::map<std::wstring, std::string> onlyTheHeldFile = {{L"part1.bin", ""}};
    EXPECT_EQ(onlyTheHeldFile, Tree(destination));
    ASSERT_EQ(4u, archive.Folders());
    for (size_t folder = 1; folder < 4; ++folder)
        EXPECT_LT(archive.BytesRead(folder), archive.PackedSize(folder) / 2) << "folder " << folder << " went on decoding";
}

}  // namespace
