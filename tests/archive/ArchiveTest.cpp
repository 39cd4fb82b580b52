/*
 * Tests Lua_UnCompress7z and Lua_ExtractResource through the script engine. Covered are each
 * compression method against the reference tree, the typing of arguments, the onError answers when
 * another process holds an output file, decoding that runs ahead of writing, and refusal of long
 * or escaping paths. Also covered are the payload resource's stored bytes and MemoryInStream's
 * reads and seeks. Most tests extract into a fresh OutputDir. They compare the files, attributes,
 * write times, captured debug lines and the paths reported to on_file.
 */
#include "ArchiveSupport.h"

#include "utility/base/ResourceLoader.h"
#include "utility/qelscriptengine/MemoryInStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace archivetest;
using qeltest::DebugCapture;
using qeltest::TempDir;

namespace {


// Exact match, so an expected line must include the trailing "\r\n" that captured lines keep.
bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    // compare(0, n, prefix) is 0 only when the line begins with prefix; a shorter line compares
    // unequal.
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.compare(0, prefix.size(), prefix) == 0; });
}

// Joins FILETIME's two 32-bit halves into one count comparable with kFixtureTime; if the call
// fails, the zeroed data gives 0.
ULONGLONG LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void ClearReadOnly(const std::wstring& root)
{
    // FILE_ATTRIBUTE_NORMAL on a file clears its read-only mark; entries are told apart by Tree's
    // "<dir>" marker.
    for (const auto& entry : Tree(root))
        SetFileAttributesW((root + L"\\" + entry.first).c_str(), entry.second == "<dir>" ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
}

// A temporary folder whose read-only files are made writable first, so it can be removed.
class OutputDir : public TempDir
{
public:
    // The derived destructor runs before TempDir's, so attributes are cleared before the folder
    // goes.
    ~OutputDir() { ClearReadOnly(Path()); }
};

// The parameter is a fixture base name; for example, "lzma2" becomes Fixture("lzma2.7z").
class Methods : public ::testing::TestWithParam<const char*> {};

TEST_P(Methods, UnpackTheWholeTreeWithTimesAttributesAndFileCallbacks)
{
    OutputDir out;
    // true makes SOURCE a file path, and on_file is passed as the per-file callback.
    ASSERT_TRUE(UnCompress(Fixture(qeltest::Utf8ToWide(GetParam()) + L".7z"), out.Path(), ", true, on_file"));
    EXPECT_EQ(Tree(Fixture(L"tree")), Tree(out.Path()));

    EXPECT_EQ(kFixtureTime, LastWriteTime(out.File(L"readme.txt")));
    EXPECT_EQ(kFixtureTime, LastWriteTime(out.File(kChineseName)));
    // The stored attributes are applied: readme.txt carries only the archive bit, and ro.txt also
    // carries read-only.
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesW(out.File(L"readme.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), GetFileAttributesW(out.File(L"ro.txt").c_str()));

    // Files only, the empty one included; never the directories.
    std::vector<std::wstring> told;
    std::wstring files = qeltest::Utf8ToWide(GlobalText("files"));
    // Unlike ToldFiles, the <= yields one empty path for an empty list instead of none.
    for (size_t start = 0, bar; start <= files.size(); start = bar + 1) {
        bar = files.find(L'|', start);
        if (bar == std::wstring::npos)
            bar = files.size();
        told.push_back(files.substr(start, bar - start));
    }
    // Both lists are sorted because order is not checked here; the Overlap tests check it.
    std::sort(told.begin(), told.end());
    std::vector<std::wstring> expected = {out.File(L"code.exe"), out.File(L"empty.bin"), out.File(L"readme.txt"),
                                          out.File(L"ro.txt"), out.File(L"sub\\deeper\\nested.txt"), out.File(kChineseName)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, told);
}

INSTANTIATE_TEST_SUITE_P(Archive, Methods, ::testing::Values("lzma", "lzma2", "bcj", "bcj2", "arm", "copy"));

class UnsupportedMethods : public ::testing::TestWithParam<const char*> {};

// The ppmd and aes fixtures use methods the extraction does not decode, so the call gives false
// and logs the failure line.
TEST_P(UnsupportedMethods, GiveFalse)
{
    OutputDir out;
    DebugCapture capture;
    EXPECT_FALSE(UnCompress(Fixture(qeltest::Utf8ToWide(GetParam()) + L".7z"), out.Path()));
    EXPECT_TRUE(HasLine(capture.Lines(), L"xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Archive, UnsupportedMethods, ::testing::Values("ppmd", "aes"));

// nodirs.7z holds only a/b/c.txt, so the folders a and a\b must be created from the file's own
// path.
TEST(Archive, AFileWithoutDirectoryEntriesGetsItsFolders)
{
    OutputDir out;
    ASSERT_TRUE(UnCompress(Fixture(L"nodirs.7z"), out.Path()));
    std::string bytes;
    EXPECT_TRUE(ReadBytes(out.File(L"a\\b\\c.txt"), bytes));
    EXPECT_EQ("c\n", bytes);
}

// readme.txt was read-only before the extraction but comes out with only the archive bit. The
// stored attributes therefore replace the old ones rather than adding to them.
TEST(Archive, ReplacesReadOnlyFilesAndSetsTheStoredReadOnlyMarkAgain)
{
    OutputDir out;
    for (const wchar_t* name : {L"readme.txt", L"ro.txt"}) {
        ASSERT_TRUE(qeltest::WriteTextFile(out.File(name), "old"));
        SetFileAttributesW(out.File(name).c_str(), FILE_ATTRIBUTE_READONLY);
    }
    ASSERT_TRUE(UnCompress(Fixture(L"lzma2.7z"), out.Path()));
    EXPECT_EQ(Tree(Fixture(L"tree")), Tree(out.Path()));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesW(out.File(L"readme.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), GetFileAttributesW(out.File(L"ro.txt").c_str()));
}

TEST(Archive, ADestinationThatDoesNotExistIsNeitherCreatedNorUsed)
{
    // A plain TempDir is used because nothing is expected to be written.
    TempDir out;
    const std::wstring missing = out.File(L"missing");
    DebugCapture capture;
    EXPECT_FALSE(UnCompress(Fixture(L"lzma2.7z"), missing));
    EXPECT_FALSE(qeltest::FileExists(missing));
    EXPECT_TRUE(HasLine(capture.Lines(), L"xm Fun:Lua_UnCompress7z, Description:" + missing + L" it's not exists!\r\n"));
}

// tail is the Lua text after DEST, result is the expected return, and line is a debug line that
// must appear.
struct ArgumentCase {
    const char* name;
    std::string tail;
    bool result;
    const wchar_t* line;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// Only the boolean true reads the source as a file; 1 or a string look for a resource of that name.
TEST_P(Arguments, SelectTheModeAndTheCallbacksByType)
{
    OutputDir out;
    DebugCapture capture;
    EXPECT_EQ(GetParam().result, UnCompress(Fixture(L"numbered.7z"), out.Path(), GetParam().tail));
    EXPECT_TRUE(HasLine(capture.Lines(), GetParam().line)) << GetParam().name;
}

// SixArgumentsFail passes SOURCE, DEST, true and three nils: six arguments. The payload test's
// five arguments (false, nil, nil) still succeed.
INSTANTIATE_TEST_SUITE_P(Archive, Arguments, ::testing::Values(
    ArgumentCase{"FileMode", ", true", true, L"xm UnCompress successful.\r\n"},
    ArgumentCase{"NumberOneIsResourceMode", ", 1", false, L"xm Fun:Lua_UnCompress7z ,LoadResource failed!\r\n"},
    ArgumentCase{"StringIsResourceMode", ", 'true'", false, L"xm Fun:Lua_UnCompress7z ,LoadResource failed!\r\n"},
    ArgumentCase{"SixArgumentsFail", ", true, nil, nil, nil", false, L"xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST(Archive, FewerThanTwoArgumentsFail)
{
    DebugCapture capture;
    // With one argument the call gives false before any archive is read.
    ASSERT_TRUE(RunLua("result = tostring(Lua_UnCompress7z('App.7z'))"));
    EXPECT_EQ("false", GlobalText("result"));
    EXPECT_TRUE(HasLine(capture.Lines(), L"xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"));
}

// The payload resource stores 'z' '7'; every use in the process must read a standard archive
// and leave the stored bytes as they were.
TEST(PayloadResource, EveryUseInAProcessSeesAStandardArchiveAndTheImageStaysAsStored)
{
    // Two extractions in one process: if the first use changed the resource bytes in place, the
    // second would fail.
    for (int use = 0; use < 2; ++use) {
        OutputDir out;
        DebugCapture capture;
        // false selects resource mode, and the two nils fill the callback slots, making five
        // arguments.
        EXPECT_TRUE(UnCompress(L"App.7z", out.Path(), ", false, nil, nil")) << "use " << use;
        EXPECT_EQ(Tree(Fixture(L"tree")), Tree(out.Path()));
        EXPECT_TRUE(HasLine(capture.Lines(), L"xm UnCompress App.7z to " + out.Path() + L" .\r\n"));
    }
    qel::CResourceBytes image;
    // Read back from the image after both uses to confirm the first four bytes are still the
    // stored ones.
    ASSERT_TRUE(qel::LoadOwnResource(L"_7Z", L"APP.7Z", image));
    EXPECT_EQ(0, memcmp(image.data, "z7\xBC\xAF", 4));
}

TEST(PayloadResource, ANumericIdentifierFindsTheResourceWithoutTheNameLine)
{
    OutputDir out;
    DebugCapture capture;
    EXPECT_TRUE(UnCompress(L"65543", out.Path(), ", false"));  // 65543 cut to 16 bits is 7
    EXPECT_EQ(Tree(Fixture(L"tree")), Tree(out.Path()));
    // No captured line may start with the name line that a string name logs.
    EXPECT_EQ(-1, qeltest::IndexStartingWith(capture.Lines(), L"xm UnCompress 65543"));
}

// The archive holds 1.txt, 2.txt, 3.txt in this order; one of them is held open by another process.
struct LockedCase {
    // Each case runs numbered.7z with one of 1.txt, 2.txt or 3.txt held by another process.
    const char* name;
    const wchar_t* locked;
    // An empty handler makes on_error run "return  end", which returns nothing.
    std::string handler;  // Lua expression for onError, or "nil"
    // When true, on_error releases the held file before answering, so a retry can succeed.
    bool releaseInHandler;
    bool result;
    int calls;
    std::vector<std::string> contents;  // of 1.txt, 2.txt, 3.txt afterwards
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

// Lets the C function registered for Lua reach this test's HeldFile; it is set only around the
// UnCompress call.
HeldFile* g_heldFile = nullptr;

// A lua_CFunction returning 0 results; the null check makes a call outside a test harmless.
int ReleaseHeldFile(lua_State*)
{
    if (g_heldFile != nullptr)
        g_heldFile->Release();
    return 0;
}

class LockedOutput : public ::testing::TestWithParam<LockedCase> {};

TEST_P(LockedOutput, AsksOnErrorAndFollowsItsAnswer)
{
    const LockedCase& c = GetParam();
    OutputDir out;
    for (const wchar_t* name : {L"1.txt", L"2.txt", L"3.txt"})
        ASSERT_TRUE(qeltest::WriteTextFile(out.File(name), "old"));
    HeldFile held(out.File(c.locked));
    // Without the hold the extraction would simply succeed, and the case would test nothing.
    ASSERT_TRUE(held.IsHeld());
    g_heldFile = &held;
    lua_register(State(), "release_held_file", ReleaseHeldFile);
    // For handler "0" with releaseInHandler, on_error counts the call, records the code, runs
    // release_held_file() and returns 0.
    const std::string prelude = "calls, codes = 0, {}\n"
                                "function on_error(path, code) calls = calls + 1; codes[#codes + 1] = code\n" +
                                std::string(c.releaseInHandler ? "  release_held_file()\n" : "") +
                                "  return " + c.handler + " end\n";
    // With handler "nil" the onError slot gets nil, so no handler is passed at all.
    const bool result = UnCompress(Fixture(L"numbered.7z"), out.Path(),
                                   std::string(", true, on_file, ") + (c.handler == "nil" ? "nil" : "on_error"), prelude);
    // Release returns at once if the handler already released the file.
    held.Release();
    g_heldFile = nullptr;
    EXPECT_EQ(c.result, result);
    // Joins the recorded codes into one string so GlobalText can read them.
    ASSERT_TRUE(RunLua("codes = table.concat(codes, ',')"));
    EXPECT_EQ(std::to_string(c.calls), GlobalText("calls"));
    if (c.calls > 0) {
        EXPECT_EQ("32", GlobalText("codes"));  // ERROR_SHARING_VIOLATION
    }
    const wchar_t* names[] = {L"1.txt", L"2.txt", L"3.txt"};
    for (int i = 0; i < 3; ++i) {
        std::string bytes;
        ReadBytes(out.File(names[i]), bytes);
        EXPECT_EQ(c.contents[i], bytes) << qeltest::WideToUtf8(names[i]);
    }
    // Neither success nor failure may leave backup folders once the background removal has ended.
    EXPECT_TRUE(BackupFoldersBeside(out.Path()).empty());
}

// 0 retries, 1 skips and 2 aborts; anything else counts as a retry. In RetryOnceOnly, 0 is
// returned but the file stays held, so the second failure is not asked again. The run fails, and
// the already replaced 1.txt is put back to "old".
INSTANTIATE_TEST_SUITE_P(Archive, LockedOutput, ::testing::Values(
    LockedCase{"RetryOnceSucceedsWhenReleased", L"2.txt", "0", true, true, 1, {"new 1\n", "new 2\n", "new 3\n"}},
    LockedCase{"RetryOnceOnlyThenFailsAndPutsBackWhatWasReplaced", L"2.txt", "0", false, false, 1, {"old", "old", "old"}},
    LockedCase{"NonNumberCountsAsRetry", L"2.txt", "'later'", true, true, 1, {"new 1\n", "new 2\n", "new 3\n"}},
    LockedCase{"NothingReturnedCountsAsRetry", L"2.txt", "", true, true, 1, {"new 1\n", "new 2\n", "new 3\n"}},
    LockedCase{"SkipKeepsTheOldFileAndGoesOn", L"2.txt", "1", false, true, 1, {"new 1\n", "old", "new 3\n"}},
    LockedCase{"SkipOfTheLastEntryStillSucceeds", L"3.txt", "1", false, true, 1, {"new 1\n", "new 2\n", "old"}},
    LockedCase{"AbortPutsBackTheFilesBefore", L"2.txt", "2", false, false, 1, {"old", "old", "old"}},
    LockedCase{"NoHandlerFailsAndPutsBackTheFilesBefore", L"2.txt", "nil", false, false, 0, {"old", "old", "old"}}),
    [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

// overlap.7z is one block: big1.bin, the empty folder between, empty.txt, big2.bin, small.txt
// and largest.bin, in this order; the writer meets each file while the block is still decoding.
const char* const kOverlapFiles[] = {"big1.bin", "empty.txt", "big2.bin", "small.txt", "largest.bin"};

// Reference bytes from overlap_tree; a missing file gives an empty string, since ReadBytes' result
// is ignored.
std::string OverlapContent(const char* name)
{
    std::string bytes;
    ReadBytes(Fixture(L"overlap_tree\\") + qeltest::Utf8ToWide(name), bytes);
    return bytes;
}

TEST(Overlap, FilesOfABlockAreWrittenAndToldInArchiveOrderWithEmptyEntriesBetween)
{
    OutputDir out;
    ASSERT_TRUE(UnCompress(Fixture(L"overlap.7z"), out.Path(), ", true, on_file"));
    std::map<std::wstring, std::string> tree = Tree(out.Path());
    std::vector<std::wstring> expected;
    for (const char* name : kOverlapFiles) {
        expected.push_back(out.File(qeltest::Utf8ToWide(name)));
        EXPECT_EQ(OverlapContent(name), tree[qeltest::Utf8ToWide(name)]) << name;
        EXPECT_EQ(kFixtureTime, LastWriteTime(out.File(qeltest::Utf8ToWide(name)))) << name;
    }
    // The reported paths must match kOverlapFiles in order; the empty folder between gets no
    // on_file call.
    EXPECT_EQ(expected, ToldFiles());
    EXPECT_EQ("<dir>", tree[L"between"]);
}

// blocks.7z holds the same tree split over several blocks, so the writer consumes block after
// block while later ones decode.
TEST(Overlap, ManySolidBlocksDecodeAheadOfTheWriter)
{
    OutputDir out;
    ASSERT_TRUE(UnCompress(Fixture(L"blocks.7z"), out.Path(), ", true, on_file"));
    EXPECT_EQ(Tree(Fixture(L"overlap_tree")), Tree(out.Path()));
    EXPECT_EQ(5u, ToldFiles().size());
}

struct OverlapLockCase {
    const char* name;
    const wchar_t* locked;
    // The Lua expression that on_error returns after releasing the held file.
    const char* answer;
    bool result;
    size_t told;  // how many of kOverlapFiles were written and told, in order; they stay when result
};

void PrintTo(const OverlapLockCase& c, std::ostream* os) { *os << c.name; }

class OverlapLocked : public ::testing::TestWithParam<OverlapLockCase> {};

// The handler runs on the calling thread while the block goes on decoding behind it.
TEST_P(OverlapLocked, TheAnswerHoldsWhileTheBlockDecodes)
{
    const OverlapLockCase& c = GetParam();
    OutputDir out;
    ASSERT_TRUE(qeltest::WriteTextFile(out.File(c.locked), "old"));
    HeldFile held(out.File(c.locked));
    ASSERT_TRUE(held.IsHeld());
    g_heldFile = &held;
    lua_register(State(), "release_held_file", ReleaseHeldFile);
    const std::string prelude = std::string("calls = 0\nfunction on_error(path, code) calls = calls + 1\n") +
                                "  release_held_file()\n  return " + c.answer + " end\n";
    const bool result = UnCompress(Fixture(L"overlap.7z"), out.Path(), ", true, on_file, on_error", prelude);
    held.Release();
    g_heldFile = nullptr;
    EXPECT_EQ(c.result, result);
    // Exactly one call: the retry after the release succeeds, or the abort ends the run.
    EXPECT_EQ("1", GlobalText("calls"));
    std::vector<std::wstring> expected;
    const std::map<std::wstring, std::string> tree = Tree(out.Path());
    for (size_t i = 0; i < c.told; ++i) {
        const std::wstring name = qeltest::Utf8ToWide(kOverlapFiles[i]);
        expected.push_back(out.File(name));
        // Contents are checked only on success, since an abort removes what was written.
        if (c.result) {
            EXPECT_EQ(OverlapContent(kOverlapFiles[i]), tree.count(name) ? tree.at(name) : "(missing)") << kOverlapFiles[i];
        }
    }
    EXPECT_EQ(expected, ToldFiles());
    if (!c.result) {
        const std::map<std::wstring, std::string> onlyTheOldFile = {{c.locked, "old"}};
        // In the big2.bin case, told is 2: big1.bin and empty.txt were written and reported, then
        // removed by the abort.
        EXPECT_EQ(onlyTheOldFile, tree) << "what the run wrote before the abort is gone, nothing after it was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, OverlapLocked, ::testing::Values(
    OverlapLockCase{"RetryOnTheFirstFileWhileTheRestDecodes", L"big1.bin", "0", true, 5},
    OverlapLockCase{"AbortInTheMiddleRemovesTheFilesBeforeAndWritesNothingAfter", L"big2.bin", "2", false, 2}),
    [](const ::testing::TestParamInfo<OverlapLockCase>& info) { return std::string(info.param.name); });

// Later steps of an install expand paths into MAX_PATH buffers: a path under the destination
// may take 259 characters, one more refuses the archive before anything is written.
TEST(Archive, PathsUpTo259CharactersFitAndLongerOnesRefuseTheArchive)
{
    for (size_t total : {size_t(259), size_t(260)}) {
        TempDir sandbox;
        const size_t nameChars = wcslen(L"\\a\\b\\c.txt");  // nodirs.7z holds only a/b/c.txt
        // total = sandbox path + 1 backslash + pad + 10; with a 40-character sandbox path and
        // total 259, pad is 259-10-40-1 = 208.
        const size_t pad = total - nameChars - sandbox.Path().size() - 1;
        // If the sandbox path were too long, the unsigned subtraction would wrap to a huge pad;
        // the bound stops the case there.
        ASSERT_LT(pad, 250u);
        const std::wstring destination = sandbox.File(std::wstring(pad, L'd'));
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        // Confirms the arithmetic before relying on the 259 and 260 limits.
        ASSERT_EQ(total, destination.size() + nameChars);
        DebugCapture capture;
        const bool result = UnCompress(Fixture(L"nodirs.7z"), destination);
        if (total == 259) {
            EXPECT_TRUE(result);
            EXPECT_TRUE(qeltest::FileExists(destination + L"\\a\\b\\c.txt"));
        } else {
            EXPECT_FALSE(result);
            // The refusal names the entry index and its archive path.
            EXPECT_TRUE(HasLineStarting(capture.Lines(), L"xm Extract7zToDirectory: entry 0 \"a/b/c.txt\" makes a path longer than 259"));
            EXPECT_TRUE(HasLine(capture.Lines(), L"xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"));
            const std::map<std::wstring, std::string> nothing;
            // The destination stays empty: the archive is refused before any entry is written.
            EXPECT_EQ(nothing, Tree(destination));
        }
    }
}

class EscapingNames : public ::testing::TestWithParam<const char*> {};

// Each escape_<kind>.7z holds a name that would resolve outside the destination.
TEST_P(EscapingNames, RefuseTheArchiveAndWriteNothing)
{
    TempDir sandbox;
    const std::wstring destination = sandbox.File(L"d");
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    EXPECT_FALSE(UnCompress(Fixture(L"escape_" + qeltest::Utf8ToWide(GetParam()) + L".7z"), destination));
    const std::map<std::wstring, std::string> expected = {{L"d", "<dir>"}};
    // The sandbox holds only the empty d, so nothing was written beside or above it.
    EXPECT_EQ(expected, Tree(sandbox.Path()));
    // Guards the drive and absolute cases from having written at the root of C:.
    EXPECT_FALSE(qeltest::FileExists(L"C:\\e.txt"));
}

INSTANTIATE_TEST_SUITE_P(Archive, EscapingNames, ::testing::Values("dotdot", "backslash", "drive", "absolute", "dotspace"));

TEST(MemoryInStream, AnswersReadsPastTheEndShortAndCorrectsOnlyTheFirstTwoBytes)
{
    const uint8_t stored[] = {'z', '7', 0xBC, 0xAF, 0x27};
    // The stream is built over stored with true; the reads below show its first two bytes come out
    // exchanged.
    MemoryInStream stream(stored, sizeof stored, true);
    ISeekInStreamPtr s = stream.Stream();
    uint8_t buffer[16];
    memset(buffer, 0xEE, sizeof buffer);
    size_t count = 1;
    ASSERT_EQ(SZ_OK, s->Read(s, buffer, &count));
    EXPECT_EQ(1u, count);
    // A one-byte read of 'z','7' yields '7', so the exchange is applied per byte position, not per
    // read.
    EXPECT_EQ('7', buffer[0]);
    count = sizeof buffer;
    ASSERT_EQ(SZ_OK, s->Read(s, buffer, &count));
    // 16 bytes are asked for and 4 remain: the read is short but still SZ_OK, and buffer[4] keeps
    // its fill.
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0, memcmp(buffer, "z\xBC\xAF\x27", 4));
    EXPECT_EQ(0xEE, buffer[4]);
    count = sizeof buffer;
    ASSERT_EQ(SZ_OK, s->Read(s, buffer, &count));
    // At the end a read gives SZ_OK with a count of 0, not an error.
    EXPECT_EQ(0u, count);

    Int64 position = 100;
    // Seeking past the end is accepted; the following read just gives 0 bytes.
    ASSERT_EQ(SZ_OK, s->Seek(s, &position, SZ_SEEK_SET));
    count = sizeof buffer;
    ASSERT_EQ(SZ_OK, s->Read(s, buffer, &count));
    EXPECT_EQ(0u, count);
    position = 0;
    ASSERT_EQ(SZ_OK, s->Seek(s, &position, SZ_SEEK_END));
    // SZ_SEEK_END with offset 0 reports the size, 5.
    EXPECT_EQ(5, position);
    position = -1;
    // A negative absolute position is rejected.
    EXPECT_NE(SZ_OK, s->Seek(s, &position, SZ_SEEK_SET));
    // The caller's array is untouched; the exchange happens only in the bytes copied out.
    EXPECT_EQ(0, memcmp(stored, "z7", 2));
}

// name is spliced into the Lua text as is, so string names carry their own quotes
// ("'SAMPLE.LUAC'") and numeric ids go bare ("7").
bool ExtractResource(const std::string& type, const std::string& name, const std::wstring& destination)
{
    SetGlobalText("DEST", destination);
    EXPECT_TRUE(RunLua("result = tostring(Lua_ExtractResource('" + type + "', " + name + ", DEST))"));
    return GlobalText("result") == "true";
}

std::string Bytes(const std::wstring& path)
{
    std::string bytes;
    EXPECT_TRUE(ReadBytes(path, bytes)) << qeltest::WideToUtf8(path);
    return bytes;
}

TEST(ExtractResource, WritesALuaResourceUnchanged)
{
    TempDir out;
    ASSERT_TRUE(ExtractResource("LUA", "'SAMPLE.LUAC'", out.File(L"Uninst.dar0")));
    qel::CResourceBytes image;
    ASSERT_TRUE(qel::LoadOwnResource(L"LUA", L"SAMPLE.LUAC", image));
    // A LUA resource is written byte for byte as the image holds it.
    EXPECT_EQ(std::string(static_cast<const char*>(image.data), image.size), Bytes(out.File(L"Uninst.dar0")));
}

TEST(ExtractResource, WritesThePayloadAsAStandardArchiveAndTheImageStaysAsStored)
{
    TempDir out;
    const std::wstring archive = out.File(L"payload.7z");
    ASSERT_TRUE(ExtractResource("_7Z", "'APP.7Z'", archive));
    // The payload is written as a standard archive, equal to the lzma2.7z fixture.
    EXPECT_EQ(Bytes(Fixture(L"lzma2.7z")), Bytes(archive));
    OutputDir unpacked;
    EXPECT_TRUE(UnCompress(archive, unpacked.Path()));
    // Extracting from the image afterwards shows that writing the payload out left the image
    // unchanged.
    EXPECT_TRUE(UnCompress(L"APP.7Z", unpacked.Path(), ", false"));  // the image is still as stored

    ASSERT_TRUE(ExtractResource("_7Z", "7", out.File(L"by_id.7z")));
    EXPECT_EQ(Bytes(Fixture(L"bcj2.7z")), Bytes(out.File(L"by_id.7z")));
}

TEST(ExtractResource, ATypeThatDiffersInCaseFindsTheResourceButExchangesNothing)
{
    TempDir out;
    // The lower-case type still finds the resource, but the written bytes equal the .swapped
    // fixture, not the standard archive.
    ASSERT_TRUE(ExtractResource("_7z", "'APP.7Z'", out.File(L"raw.bin")));
    EXPECT_EQ(Bytes(Fixture(L"lzma2.7z.swapped")), Bytes(out.File(L"raw.bin")));
}

struct ExtractFailure {
    const char* name;
    std::string type;
    std::string resource;
    std::wstring destination;  // relative to the temporary folder
    // The captured line to expect; "%DEST%" is replaced by the full destination path before the
    // match.
    std::wstring linePrefix;   // "%DEST%" stands for the destination
};

void PrintTo(const ExtractFailure& c, std::ostream* os) { *os << c.name; }

class ExtractFailures : public ::testing::TestWithParam<ExtractFailure> {};

TEST_P(ExtractFailures, GiveFalseWithTheirLine)
{
    const ExtractFailure& c = GetParam();
    TempDir out;
    const std::wstring destination = out.File(c.destination);
    DebugCapture capture;
    EXPECT_FALSE(ExtractResource(c.type, c.resource, destination));
    std::wstring line = c.linePrefix;
    const size_t at = line.find(L"%DEST%");
    if (at != std::wstring::npos)
        line.replace(at, 6, destination);
    EXPECT_TRUE(HasLine(capture.Lines(), line));
    // A failure leaves no file at the destination.
    EXPECT_FALSE(qeltest::FileExists(destination));
}

// The second case points into a folder that does not exist, so CreateFileW fails.
INSTANTIATE_TEST_SUITE_P(ExtractResource, ExtractFailures, ::testing::Values(
    ExtractFailure{"MissingResource", "LUA", "'NO.SUCH'", L"x.bin", L"xm Fun:Lua_ExtractResource ,LoadResource failed!\r\n"},
    ExtractFailure{"FolderDoesNotExist", "LUA", "'SAMPLE.LUAC'", L"missing\\x.bin",
                   L"xm Fun:Lua_ExtractResource ,CreateFileW %DEST% failed!\r\n"}),
    [](const ::testing::TestParamInfo<ExtractFailure>& info) { return std::string(info.param.name); });

}  // namespace
