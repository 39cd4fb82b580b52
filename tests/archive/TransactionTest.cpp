// Extraction over an older tree is all or nothing: a failure leaves every old entry as it was,
// a success replaces what the archive holds, keeps the rest, and leaves no backup behind.
#include "ArchiveSupport.h"

#include "support/SystemState.h"

#include "utility/base/Handles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace archivetest;
using qeltest::TempDir;

namespace {

const FILETIME kOlderTime = {0x2A5F3C00, 0x01C9E1F2};  // 2009

// An older version of the fixture tree `tree` in root: every file with other bytes and an older
// time, every second one read-only and hidden; and what no archive holds: keep.txt at the top
// and user.dat in every folder.
void MakeOlderTree(const std::wstring& root, const std::wstring& tree)
{
    // keep.txt is in no archive, so every extraction must leave it exactly as it was.
    ASSERT_TRUE(qeltest::WriteTextFile(root + L"\\keep.txt", "kept\n"));
    int n = 0;
    // Tree marks directories with the value "<dir>". Each gets a user.dat that no archive holds.
    for (const auto& entry : Tree(Fixture(tree))) {
        const std::wstring path = root + L"\\" + entry.first;
        if (entry.second == "<dir>") {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
            ASSERT_TRUE(qeltest::WriteTextFile(path + L"\\user.dat", "user data\n"));
            continue;
        }
        ASSERT_TRUE(qeltest::WriteTextFile(path, "older " + qeltest::WideToUtf8(entry.first)));
        const qel::CFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file && SetFileTime(file.Get(), nullptr, nullptr, &kOlderTime));
        // n counts files only, so the first file, the third and so on become read-only and hidden.
        if (n++ % 2 == 0)
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    }
}

struct FailureCase {
    const char* name;
    const wchar_t* archive;
    const wchar_t* tree;
    const wchar_t* held;  // a file of the older tree held open without sharing, or nullptr
    int damagedFolder;    // -1: none
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AFailedExtraction : public ::testing::TestWithParam<FailureCase> {};

// Builds the older tree, records its states and writes a damaged or intact archive into the
// sandbox. When `held` is set, one old file is held open, so replacing it fails. The extraction
// must fail after files were already written. After the hold ends, every old entry must match its
// recorded state and no backup folder may be left.
TEST_P(AFailedExtraction, LeavesEveryOldEntryAsItWasAndNoBackup)
{
    const FailureCase& c = GetParam();
    TempDir sandbox;
    const std::wstring destination = sandbox.File(L"app");
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    MakeOlderTree(destination, c.tree);
    const std::map<std::wstring, EntryState> before = States(destination);
    const std::wstring archive = sandbox.File(L"archive.7z");
    ASSERT_TRUE(qeltest::WriteTextFile(archive, DamagedArchive(c.archive, c.damagedFolder)));
    std::unique_ptr<HeldFile> held;
    if (c.held != nullptr) {
        held.reset(new HeldFile(destination + L"\\" + c.held));
        ASSERT_TRUE(held->IsHeld());
    }

    // The error function passed as script text always answers 2, which makes the extraction fail.
    EXPECT_FALSE(UnCompress(archive, destination, ", true, on_file, function() return 2 end"));
    EXPECT_GE(ToldFiles().size(), 3u) << "files were written before the failure";
    // Released before States so the held file can be read and compared too.
    held.reset();
    EXPECT_EQ(before, States(destination));
    EXPECT_TRUE(BackupFoldersBeside(destination).empty());
}

// The first case fails on a held file with no damage. The second damages block 3 of blocks.7z over
// the overlap_tree layout.
INSTANTIATE_TEST_SUITE_P(ExtractTransaction, AFailedExtraction, ::testing::Values(
    FailureCase{"AbortAnsweredForTheLastFile", L"lzma2.7z", L"tree", kChineseName, -1},
    FailureCase{"DamagedLastBlock", L"blocks.7z", L"overlap_tree", nullptr, 3}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ExtractTransaction, OverAnOlderTreeReplacesWhatTheArchiveHoldsAndKeepsTheRest)
{
    TempDir sandbox;
    const std::wstring destination = sandbox.File(L"app");
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    MakeOlderTree(destination, L"tree");
    const std::map<std::wstring, EntryState> before = States(destination);

    // The archive holds the same names as the fixture tree, so every file of the older tree is
    // replaced.
    ASSERT_TRUE(UnCompress(Fixture(L"lzma2.7z"), destination));
    const std::map<std::wstring, std::string> archived = Tree(Fixture(L"tree"));
    const std::map<std::wstring, EntryState> after = States(destination);
    for (const auto& entry : before) {
        const auto found = after.find(entry.first);
        ASSERT_NE(after.end(), found) << qeltest::WideToUtf8(entry.first) << " is gone";
        const auto fromArchive = archived.find(entry.first);
        // keep.txt, user.dat and anything else the archive lacks must keep their whole state,
        // including time and attributes.
        if (fromArchive == archived.end()) {
            EXPECT_EQ(entry.second, found->second) << qeltest::WideToUtf8(entry.first) << " is not the archive's";
        } else {
            EXPECT_EQ(fromArchive->second, found->second.bytes) << qeltest::WideToUtf8(entry.first);
            // Directories are compared only by their "<dir>" marker; only files must carry the
            // fixture time.
            if (fromArchive->second != "<dir>") {
                EXPECT_EQ(kFixtureTime, found->second.written) << qeltest::WideToUtf8(entry.first);
            }
        }
    }
    // No entry may be added or lost; the archive's names all exist already in the older tree.
    EXPECT_EQ(before.size(), after.size());
    // The old read-only and hidden flags do not carry over; ro.txt keeps the read-only flag that
    // the archive gives it.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), after.at(L"code.exe").attributes) << "was read-only and hidden";
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), after.at(L"ro.txt").attributes);
    EXPECT_TRUE(BackupFoldersBeside(destination).empty());
}

TEST(ExtractTransaction, AFolderTheArchiveHoldsAsAFileGoesWithWhatItHeld)
{
    TempDir sandbox;
    const std::wstring destination = sandbox.File(L"app");
    // The empty suffix creates the destination first, and each folder is created before its child.
    // nested.txt is made a folder here, while the archive holds a file of that name.
    for (const wchar_t* folder : {L"", L"\\sub", L"\\sub\\deeper", L"\\sub\\deeper\\nested.txt", L"\\sub\\deeper\\nested.txt\\more"})
        ASSERT_TRUE(CreateDirectoryW((destination + folder).c_str(), nullptr));
    ASSERT_TRUE(qeltest::WriteTextFile(destination + L"\\sub\\deeper\\nested.txt\\more\\inner.txt", "inner\n"));
    ASSERT_TRUE(qeltest::WriteTextFile(destination + L"\\sub\\keep.txt", "kept\n"));
    qeltest::DebugCapture capture;

    ASSERT_TRUE(UnCompress(Fixture(L"lzma2.7z"), destination));
    EXPECT_TRUE(BackupFoldersBeside(destination).empty());
    std::map<std::wstring, std::string> expected = Tree(Fixture(L"tree"));
    expected[L"sub\\keep.txt"] = "kept\n";
    // The folder nested.txt and everything in it are gone, replaced by the archive's file;
    // sub\keep.txt stays.
    EXPECT_EQ(expected, Tree(destination));
    // A debug line starting with "xm file:" would mean a system call failed during the
    // replacement.
    EXPECT_EQ(-1, qeltest::IndexStartingWith(capture.Lines(), L"xm file:")) << "no system call failed";
}

TEST(ExtractTransaction, ANameTheArchiveHoldsTwiceEndsAsItsLastCopyAndTheOldFileGoes)
{
    TempDir sandbox;
    const std::wstring destination = sandbox.File(L"app");
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    ASSERT_TRUE(qeltest::WriteTextFile(destination + L"\\dup.txt", "older\n"));
    // duplicate.7z holds dup.txt twice; its second copy, "second\n", is the one that must remain.
    ASSERT_TRUE(UnCompress(Fixture(L"duplicate.7z"), destination));
    const std::map<std::wstring, std::string> expected = {{L"dup.txt", "second\n"}};
    EXPECT_EQ(expected, Tree(destination));
    EXPECT_TRUE(BackupFoldersBeside(destination).empty());
}

// Windows keeps the renames for the next restart in this REG_MULTI_SZ value as pairs of source and
// target; an empty target means delete.
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// The restart's list of renames and deletions, each entry's path; put back as it was at the end.
class PendingOperations
{
public:
    // Reads the value and remembers whether it existed, so the destructor can restore it exactly.
    // Writing it back needs write access to HKEY_LOCAL_MACHINE.
    PendingOperations() : m_before(Read(&m_existed)) {}
    ~PendingOperations()
    {
        qel::CRegKey key;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.Put());
        // A value that did not exist before is deleted rather than written back empty.
        if (!m_existed)
            RegDeleteValueW(key.Get(), kPendingValue);
        else
            RegSetValueExW(key.Get(), kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(m_before.data()),
                           static_cast<DWORD>(m_before.size() * sizeof(wchar_t)));
    }
    // The entries added since construction (deletions have an empty second half, left out).
    std::vector<std::wstring> Added() const
    {
        bool existed = false;
        const std::wstring now = Read(&existed);
        std::vector<std::wstring> entries;
        // New pairs are appended where the old list ended, so reading starts at the old data's
        // last null. If no old data existed, it starts at 0. For example, with now =
        // "A\0\0B\0\0\0", the loop takes "A", jumps 2 past its null to "B", and stops at the empty
        // string that ends the list.
        for (size_t at = m_before.size() > 1 ? m_before.size() - 1 : 0; at < now.size();) {
            const size_t end = now.find(L'\0', at);
            if (end == std::wstring::npos || end == at)
                break;
            entries.push_back(now.substr(at, end - at));
            at = end + 2;  // past the empty target of a deletion
        }
        return entries;
    }

private:
    static std::wstring Read(bool* existed)
    {
        const qeltest::RegValue value = qeltest::ReadRegValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue);
        *existed = value.found;
        // The byte count is halved into wide characters.
        std::wstring data(value.bytes.size() / sizeof(wchar_t), L'\0');
        if (!data.empty())
            memcpy(&data[0], value.bytes.data(), data.size() * sizeof(wchar_t));
        return data;
    }

    bool m_existed = false;
    std::wstring m_before;
};

// A program of the older tree still runs: it can be renamed but not deleted.
class AProgramInUse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp builds the older tree. It then holds code.exe as a loaded image, which can be
        // renamed but not deleted.
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        MakeOlderTree(destination, L"tree");
        running.reset(new HeldFile(destination + L"\\code.exe", Hold::AsImage));
        ASSERT_TRUE(running->IsHeld());
    }

    TempDir sandbox;
    // sandbox is declared first, so it already exists when this initializer calls File.
    const std::wstring destination = sandbox.File(L"app");
    std::unique_ptr<HeldFile> running;
};

TEST_F(AProgramInUse, IsReplacedAndItsOldImageGoesAtTheNextRestart)
{
    const PendingOperations pending;

    // code.exe cannot be deleted while loaded, so its old image has to be moved out of the way and
    // replaced.
    ASSERT_TRUE(UnCompress(Fixture(L"lzma2.7z"), destination));
    FinishBackupRemoval();
    std::string bytes;
    ASSERT_TRUE(ReadBytes(destination + L"\\code.exe", bytes));
    EXPECT_TRUE(bytes == Tree(Fixture(L"tree")).at(L"code.exe"));
    const std::vector<std::wstring> backups = BackupFoldersBeside(destination);
    // One hidden backup folder is left, and it holds only the old code.exe.
    ASSERT_EQ(1u, backups.size()) << "the folder stays until the restart";
    EXPECT_NE(0u, GetFileAttributesW(backups[0].c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const std::map<std::wstring, std::string> left = Tree(backups[0]);
    EXPECT_EQ(1u, left.size());
    EXPECT_EQ(1u, left.count(L"code.exe"));
    const std::vector<std::wstring> expected = {L"\\??\\" + backups[0] + L"\\code.exe", L"\\??\\" + backups[0]};
    EXPECT_EQ(expected, pending.Added()) << "the file, then its folder";

    // No restart happens in the test, so the image is released and the backup folder removed by
    // hand.
    running->Release();
    qeltest::RemoveTree(backups[0]);
}

TEST_F(AProgramInUse, IsPutBackWhenTheExtractionFails)
{
    const std::map<std::wstring, EntryState> before = States(destination);
    // Holding this file as well makes its replacement fail. The error function then answers 2, so
    // the whole extraction fails.
    HeldFile last(destination + L"\\" + kChineseName);
    ASSERT_TRUE(last.IsHeld());

    EXPECT_FALSE(UnCompress(Fixture(L"lzma2.7z"), destination, ", true, nil, function() return 2 end"));
    last.Release();
    // The renamed image must be back in place, so the tree matches its states from before the
    // extraction.
    EXPECT_EQ(before, States(destination));
    EXPECT_TRUE(BackupFoldersBeside(destination).empty());
    EXPECT_TRUE(running->IsRunning());
}

}  // namespace
