/*
 * Runs the script engine's file functions through RunCalls and checks both the results and the
 * file system afterwards. RunCalls runs a list of named calls in a separate process and returns a
 * Transcript of results, debug lines, message boxes and exit state. Result(t, n) gives the nth
 * call's value as "type:value" text, with n counting from 1. HeldFile keeps a file open so that
 * deletes of it fail. ReleaseAtPrompt watches for the prompt windows on a thread of its own and
 * opens a named gate that the launcher waits on before answering each prompt, which lets a test
 * free the file between two prompts. Some tests call qel::DeleteDirectories directly in this
 * process.
 */
#include "ScriptApiSupport.h"

#include "utility/qelscriptengine/FileApi.h"
#include "utility/qelscriptengine/QELScriptEngine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qeltest;

namespace {

// Booleans come back as their type name, a colon, then the value. In the same form, strings read
// "string:..." and a missing value reads "nil:nil".
const std::wstring kTrueResult = L"boolean:true";
const std::wstring kFalseResult = L"boolean:false";

// ReadTextFile's success is not checked, so a file that can't be read gives whatever text it
// leaves behind.
std::string Read(const std::wstring& path)
{
    std::string text;
    ReadTextFile(path, text);
    return text;
}

// An ASSERT inside a void helper only returns from the helper, not from the calling test; the test
// is still marked failed and the last error code is printed.
void MakeDirectory(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError(); }

// Holds a file open without sharing deletion, as a running program holds its own files.
class HeldFile
{
public:
    // Shares reading only, so any other open for writing or deleting fails while the handle lives.
    // IsHeld is false when the file did not exist.
    explicit HeldFile(const std::wstring& path)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    bool IsHeld() const { return m_handle.IsValid(); }
    // Closes the handle before scope end. It is called both from the watcher thread and by the
    // test after the watcher is gone.
    void Release() { m_handle.Reset(); }

private:
    qel::CFileHandle m_handle;
};

// Lets go of the held file once the given prompt (counting from 1) is on the screen, before the
// launcher answers it: the launcher answers each prompt only once this has opened its gate.
// 0 keeps the file held.
class ReleaseAtPrompt
{
public:
    // The process id in the event name keeps parallel test processes on separate gates. FALSE for
    // manual reset makes the event auto-reset, so each SetEvent lets one wait through. Members are
    // built in declaration order, so m_stop is already false and m_gate already open when the
    // thread starts Watch.
    ReleaseAtPrompt(HeldFile& file, int prompt)
        : m_file(file), m_prompt(prompt), m_gateName(L"Local\\qeltest.gate." + std::to_wstring(GetCurrentProcessId())),
          m_gate(CreateEventW(nullptr, FALSE, FALSE, m_gateName.c_str())), m_thread([this] { Watch(); })
    {
    }
    // The watcher sees m_stop within one 20 ms round and the join then returns; prompts that
    // appear after this are no longer gated.
    ~ReleaseAtPrompt()
    {
        m_stop = true;
        m_thread.join();
    }
    // Passed to RunCalls so the launcher opens the same named event.
    const std::wstring& Gate() const { return m_gateName; }

private:
    // EnumWindows callback. It adds each visible window whose class and title match the expected
    // dialog to the set, and returns TRUE so the enumeration goes on. Longer names are cut to 15
    // characters, so they never match.
    static BOOL CALLBACK Collect(HWND window, LPARAM param)
    {
        wchar_t cls[16] = {};
        wchar_t title[16] = {};
        GetClassNameW(window, cls, 16);
        GetWindowTextW(window, title, 16);
        if (wcscmp(cls, L"#32770") == 0 && wcscmp(title, L"提示") == 0 && IsWindowVisible(window))
            reinterpret_cast<std::set<HWND>*>(param)->insert(window);
        return TRUE;
    }

    // The set keeps a prompt counted once for as long as it stays on screen. Example: with
    // m_prompt 2, the first prompt only opens the gate, so the file is still held and a retry
    // fails. The second prompt releases the file first and then opens the gate.
    void Watch()
    {
        std::set<HWND> seen;
        while (!m_stop) {
            const size_t before = seen.size();
            EnumWindows(Collect, reinterpret_cast<LPARAM>(&seen));
            for (size_t prompt = before + 1; prompt <= seen.size(); ++prompt) {
                // The release comes before SetEvent, so the launcher's answer to this prompt
                // already finds the file free.
                if (m_prompt > 0 && static_cast<int>(prompt) >= m_prompt)
                    m_file.Release();
                SetEvent(m_gate.Get());
            }
            Sleep(20);
        }
    }

    HeldFile& m_file;
    int m_prompt;
    std::wstring m_gateName;
    qel::CHandle m_gate;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The second call on the now existing path must also be true, and it must not report creating the
// path again.
TEST(FileApi, CreateDirectoryMakesEveryMissingLevelAndAcceptsAnExistingOne)
{
    TempDir dir;
    const std::wstring deep = dir.File(L"a\\b\\c");
    const Transcript t = RunCalls({{L"Lua_CreateDirectory", {Text(deep)}}, {L"Lua_CreateDirectory", {Text(deep)}}});
    EXPECT_EQ(kTrueResult, Result(t, 1)) << t.raw;
    EXPECT_EQ(kTrueResult, Result(t, 2)) << t.raw;
    EXPECT_TRUE(IsDirectory(deep));
    int created = 0;
    // Counts exact lines, trailing CR LF included, so lines logged for the intermediate levels a
    // and a\b are not counted.
    for (const std::wstring& line : t.debugLines)
        created += line == L"xm Create Directory " + deep + L"!\r\n";
    EXPECT_EQ(1, created) << t.raw;
}

TEST(FileApi, CopyIntoAMissingFolderCreatesItAndKeepsTheSource)
{
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File(L"source.txt"), "payload"));
    const std::wstring target = dir.File(L"new\\folder\\copy.txt");
    const Transcript t = RunCalls({{L"Lua_CopyFile", {Text(dir.File(L"source.txt")), Text(target)}}});
    EXPECT_EQ(kTrueResult, Result(t, 1)) << t.raw;
    EXPECT_EQ("payload", Read(target));
    EXPECT_EQ("payload", Read(dir.File(L"source.txt")));
    EXPECT_TRUE(t.HasLine(L"xm Copy " + dir.File(L"source.txt") + L" to " + target + L" !")) << t.raw;
}

TEST(FileApi, MoveAndRenameReplaceAnExistingTarget)
{
    // Each function gets a fresh TempDir, so the second pass starts again from both files.
    for (const wchar_t* function : {L"Lua_MoveFile", L"Lua_RenameFile"}) {
        SCOPED_TRACE(function);
        TempDir dir;
        ASSERT_TRUE(WriteTextFile(dir.File(L"new.txt"), "new"));
        ASSERT_TRUE(WriteTextFile(dir.File(L"old.txt"), "old"));
        const Transcript t = RunCalls({{function, {Text(dir.File(L"new.txt")), Text(dir.File(L"old.txt"))}}});
        EXPECT_EQ(kTrueResult, Result(t, 1)) << t.raw;
        EXPECT_EQ("new", Read(dir.File(L"old.txt")));
        EXPECT_FALSE(FileExists(dir.File(L"new.txt")));
    }
}

TEST(FileApi, TransfersOfAMissingSourceFailWithTheFunctionsName)
{
    TempDir dir;
    const std::wstring missing = dir.File(L"missing.txt");
    for (const wchar_t* function : {L"Lua_CopyFile", L"Lua_MoveFile", L"Lua_RenameFile"}) {
        SCOPED_TRACE(function);
        const Transcript t = RunCalls({{function, {Text(missing), Text(dir.File(L"target.txt"))}}});
        EXPECT_EQ(kFalseResult, Result(t, 1)) << t.raw;
        // The expected debug line carries the function name as passed to RunCalls and the missing
        // path verbatim.
        EXPECT_TRUE(t.HasLine(L"xm Fun:" + std::wstring(function) + L", Description:" + missing + L" it's not exists!\r\n")) << t.raw;
        EXPECT_FALSE(FileExists(dir.File(L"target.txt")));
    }
}

TEST(FileApi, EveryDeleteOfAMissingPathIsTrueAndTouchesNothing)
{
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File(L"keep.txt"), "keep"));
    const std::wstring missing = dir.File(L"missing");
    const wchar_t* const functions[] = {L"Lua_DeleteFile", L"Lua_DeleteFileEx", L"Lua_DelFileRecursive",
                                        L"Lua_DelFileRecursiveEx", L"Lua_DeleteFileAfterReboot"};
    // All five deletes run in one process, so Result index i + 1 belongs to functions[i].
    std::vector<ApiCall> calls;
    for (const wchar_t* function : functions)
        calls.push_back({function, {Text(missing)}});
    const Transcript t = RunCalls(calls);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(kTrueResult, Result(t, static_cast<int>(i) + 1)) << functions[i] << "\n" << t.raw;
    EXPECT_TRUE(t.boxes.empty());
    EXPECT_EQ("keep", Read(dir.File(L"keep.txt")));
    // The exit code is not checked: when the value is absent altogether, the test has what it
    // wants, since "missing" is then not listed.
    unsigned long code = 0;
    const std::string pending = RunCapture(L"reg.exe query \"HKLM\\System\\CurrentControlSet\\Control\\Session Manager\" /v PendingFileRenameOperations", &code);
    EXPECT_EQ(std::string::npos, pending.find("missing")) << pending;
}

TEST(FileApi, DeleteFileAfterRebootSchedulesAnExistingFile)
{
    // Wine carries the deletion out at its next session start; what is ours is the request.
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File(L"later.txt"), "x"));
    const Transcript t = RunCalls({{L"Lua_DeleteFileAfterReboot", {Text(dir.File(L"later.txt"))}}});
    EXPECT_EQ(kTrueResult, Result(t, 1)) << t.raw;
    // The request shows up in the PendingFileRenameOperations value, so the test lists it with
    // reg.exe instead of rebooting.
    const std::string pending = RunCapture(L"reg.exe query \"HKLM\\System\\CurrentControlSet\\Control\\Session Manager\" /v PendingFileRenameOperations");
    EXPECT_NE(std::string::npos, pending.find("later.txt")) << pending;
}

struct HeldDeleteCase {
    const char* name;
    // The launcher's answers to successive prompts, in order.
    std::vector<std::wstring> answers;
    // The prompt number at which ReleaseAtPrompt frees the file; 0 never frees it.
    int releaseAtPrompt;
    // The number of message boxes the delete must show.
    size_t prompts;
    std::wstring result;  // "<none>": the process ended inside the call
    bool fileRemains;
};

void PrintTo(const HeldDeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteHeldFile : public ::testing::TestWithParam<HeldDeleteCase> {};

TEST_P(DeleteHeldFile, PromptsUntilTheUserDecides)
{
    const HeldDeleteCase& c = GetParam();
    TempDir dir;
    const std::wstring path = dir.File(L"busy.dat");
    ASSERT_TRUE(WriteTextFile(path, "busy"));
    HeldFile held(path);
    ASSERT_TRUE(held.IsHeld());
    Transcript t;
    {
        // The watcher has its own scope, so its thread is joined before any check reads the
        // transcript.
        ReleaseAtPrompt release(held, c.releaseAtPrompt);
        t = RunCalls({{L"Lua_DeleteFile", {Text(path)}}}, c.answers, release.Gate());
    }
    held.Release();
    ASSERT_TRUE(t.exited) << t.raw;
    EXPECT_EQ(0u, t.exitCode);
    EXPECT_EQ(c.result, Result(t, 1)) << t.raw;
    EXPECT_EQ(c.fileRemains, FileExists(path));
    ASSERT_EQ(c.prompts, t.boxes.size()) << t.raw;
    const std::wstring text = L"无法删除\"" + path + L"\"，可能是被占用，请关闭占用程序后点击重试或者点击忽略在卸载完成之后手动删除！";
    for (const MessageBoxRecord& box : t.boxes) {
        EXPECT_EQ(L"提示", box.title);
        EXPECT_EQ(text, box.text);
        EXPECT_EQ(0x22u, box.style);
    }
    // Only the single ignore logs a failed delete. The retry cases end in a delete that succeeds,
    // and abort leaves no result at all.
    EXPECT_EQ(c.answers == std::vector<std::wstring>{L"ignore"}, t.HasLine(L"xm Delete " + path + L" failed!\r\n")) << t.raw;
}

// Trace of RetryWhileHeldPromptsAgain: prompt 1 only opens the gate, and retry fails because the
// file is still held. Prompt 2 frees the file, and the second retry deletes it. That gives two
// boxes and true.
INSTANTIATE_TEST_SUITE_P(
    FileApi, DeleteHeldFile,
    ::testing::Values(HeldDeleteCase{"RetryAfterRelease", {L"retry"}, 1, 1, L"boolean:true", false},
                      HeldDeleteCase{"RetryWhileHeldPromptsAgain", {L"retry", L"retry"}, 2, 2, L"boolean:true", false},
                      HeldDeleteCase{"Ignore", {L"ignore"}, 0, 1, L"boolean:true", true},
                      HeldDeleteCase{"AbortEndsTheProcess", {L"abort"}, 0, 1, L"<none>", true}),
    [](const ::testing::TestParamInfo<HeldDeleteCase>& info) { return std::string(info.param.name); });

// root\ro.txt (read-only), root\sub\ro2.txt (read-only), root\held\inner\busy.dat (held open),
// root\held\free.txt
void MakeTree(const std::wstring& root)
{
    MakeDirectory(root);
    MakeDirectory(root + L"\\sub");
    MakeDirectory(root + L"\\held");
    MakeDirectory(root + L"\\held\\inner");
    for (const wchar_t* name : {L"\\ro.txt", L"\\sub\\ro2.txt", L"\\held\\inner\\busy.dat", L"\\held\\free.txt"})
        ASSERT_TRUE(WriteTextFile(root + name, "x"));
    // The attributes are set after the files are written; the recursive delete has to clear them
    // itself to remove ro.txt and ro2.txt.
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((root + L"\\sub\\ro2.txt").c_str(), FILE_ATTRIBUTE_READONLY);
}

TEST(FileApi, RecursiveDeleteRemovesReadOnlyFilesAndKeepsWhatHoldsAHeldFile)
{
    TempDir dir;
    const std::wstring root = dir.File(L"tree");
    MakeTree(root);
    const std::wstring busy = root + L"\\held\\inner\\busy.dat";
    HeldFile held(busy);
    ASSERT_TRUE(held.IsHeld());
    // The walk goes on past the held file: free.txt, ro.txt and sub are removed. held\inner stays
    // because it is not empty, and the callback gets the held path with code 32.
    const Transcript t = RunCalls({{L"Lua_DelFileRecursiveEx", {Text(root), kLoggingCallback}}});
    EXPECT_EQ(kFalseResult, Result(t, 1)) << t.raw;  // something is left
    EXPECT_TRUE(t.HasLine(L"xm callback " + busy + L" 32")) << t.raw;
    EXPECT_TRUE(FileExists(busy));
    EXPECT_TRUE(IsDirectory(root + L"\\held\\inner"));
    EXPECT_FALSE(FileExists(root + L"\\held\\free.txt"));
    EXPECT_FALSE(FileExists(root + L"\\ro.txt"));
    EXPECT_FALSE(IsDirectory(root + L"\\sub"));

    held.Release();
    // Once the file is freed, the plain recursive delete must finish the tree that the first run
    // left behind.
    const Transcript again = RunCalls({{L"Lua_DelFileRecursive", {Text(root)}}});
    EXPECT_EQ(kTrueResult, Result(again, 1)) << again.raw;
    EXPECT_FALSE(IsDirectory(root));
}

TEST(FileApi, RecursiveDeleteOfOneFileLeavesAReadOnlyFileAndTellsTheCallback)
{
    TempDir dir;
    const std::wstring file = dir.File(L"ro.txt");
    ASSERT_TRUE(WriteTextFile(file, "x"));
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    const Transcript t = RunCalls({{L"Lua_DelFileRecursiveEx", {Text(file), kLoggingCallback}}});
    // Clears read-only right after the run, so TempDir can remove the file even if an expectation
    // below fails.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(kFalseResult, Result(t, 1)) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm Path is file!")) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm callback " + file + L" 5")) << t.raw;
    EXPECT_TRUE(FileExists(file));
}

TEST(FileApi, DeleteDirectoriesStepsOutOfTheCurrentDirectory)
{
    TempDir dir;
    const std::wstring root = dir.File(L"cwd");
    MakeDirectory(root);
    ASSERT_TRUE(WriteTextFile(root + L"\\f.txt", "x"));
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
    // Windows can't remove a directory that a process has as its current one, so the call has to
    // move out of root first. The check below requires it to end in root's parent.
    qel::DeleteDirectories(root);
    wchar_t now[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, now);
    // Restores the saved directory before the expectations, so a failure doesn't leave later tests
    // in the temp folder.
    SetCurrentDirectoryW(saved);
    EXPECT_FALSE(IsDirectory(root));
    EXPECT_EQ(dir.Path(), std::wstring(now));
}

// A folder whose name begins with two dots is a folder like any other: it is emptied and
// removed, and the walk never takes it for a step to the parent (the folder named like the
// parent with the rest of the name appended stays untouched).
TEST(FileApi, RecursiveDeleteTakesANameStartingWithTwoDotsAsAFolder)
{
    TempDir dir;
    const std::wstring root = dir.File(L"tree");
    MakeDirectory(root);
    MakeDirectory(root + L"\\..x");
    ASSERT_TRUE(WriteTextFile(root + L"\\..x\\inner.txt", "x"));
    const std::wstring bystander = dir.Path() + L"x";
    MakeDirectory(bystander);
    ASSERT_TRUE(WriteTextFile(bystander + L"\\keep.txt", "keep"));

    qel::DeleteDirectories(root);
    // Reads the outcome before cleanup. The bystander sits beside TempDir rather than inside it,
    // so it has to be removed by hand.
    const bool kept = FileExists(bystander + L"\\keep.txt");
    DeleteFileW((bystander + L"\\keep.txt").c_str());
    RemoveDirectoryW(bystander.c_str());
    EXPECT_FALSE(IsDirectory(root));
    EXPECT_TRUE(kept);
}

// %WINDIR% given to PathFileExists stays literal and names no file. ExpandEnv expands only its
// last argument, so %SystemDrive%\x gives C:\x on a C: system drive. With no arguments it gives an
// empty string.
TEST(FileApi, PathFileExistsDoesNotExpandButExpandEnvTakesTheLastArgument)
{
    const Transcript t = RunCalls({{L"Lua_PathFileExists", {Text(L"%WINDIR%")}},
                                   {L"Lua_PathFileExists", {Text(L"C:\\windows")}},
                                   {L"Lua_ExpandEnv", {Text(L"%WINDIR%"), Text(L"%SystemDrive%\\x")}},
                                   {L"Lua_ExpandEnv", {}}});
    EXPECT_EQ(kFalseResult, Result(t, 1)) << t.raw;
    EXPECT_EQ(kTrueResult, Result(t, 2)) << t.raw;
    EXPECT_EQ(L"string:C:\\x", Result(t, 3)) << t.raw;
    EXPECT_EQ(L"string:", Result(t, 4)) << t.raw;
}

TEST(FileApi, TempFileNamesAreNewEmptyFilesAndUniqueNamesAreFree)
{
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File(L"taken.txt"), "x"));
    const Transcript t = RunCalls({{L"Lua_GetTempFileName", {Text(dir.Path()), Text(L"qel")}},
                                   {L"Lua_GetTempFileName", {Text(dir.Path()), Text(L"qel")}},
                                   {L"Lua_GetTempFileName", {Text(dir.File(L"missing")), Text(L"qel")}},
                                   {L"Lua_PathYetAnotherMakeUniqueName", {Text(dir.File(L"taken.txt"))}},
                                   {L"Lua_PathYetAnotherMakeUniqueName", {Text(dir.File(L"free.txt"))}},
                                   {L"Lua_GetTempPath", {}}});
    const std::wstring first = Result(t, 1);
    const std::wstring second = Result(t, 2);
    ASSERT_EQ(0u, first.find(L"string:" + dir.Path() + L"\\")) << t.raw;
    EXPECT_NE(first, second);
    for (const std::wstring& result : {first, second}) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        // substr(7) drops the seven characters of "string:" to leave the path.
        ASSERT_TRUE(GetFileAttributesExW(result.substr(7).c_str(), GetFileExInfoStandard, &data)) << result;
        EXPECT_EQ(0u, data.nFileSizeLow);
    }
    // A folder that does not exist yields no temp name, so the result is nil.
    EXPECT_EQ(L"nil:nil", Result(t, 3)) << t.raw;
    const std::wstring unique = Result(t, 4);
    EXPECT_NE(L"string:" + dir.File(L"taken.txt"), unique);
    // The unique name keeps the folder and the stem taken but differs from taken.txt and names no
    // existing file. A free name comes back unchanged.
    EXPECT_EQ(0u, unique.find(L"string:" + dir.Path() + L"\\taken")) << unique;
    EXPECT_FALSE(FileExists(unique.substr(7)));
    EXPECT_EQ(L"string:" + dir.File(L"free.txt"), Result(t, 5));
    wchar_t localAppData[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%LOCALAPPDATA%", localAppData, MAX_PATH);
    // The expected temp path is this process's expansion of %LOCALAPPDATA%, compared as written.
    EXPECT_EQ(L"string:" + std::wstring(localAppData), Result(t, 6));
}

// A path argument whose expansion needs the whole 260-character buffer (259 characters and the
// terminator) fits; one more character does not, and the call fails without touching anything:
// a path that does not fit is not "nothing there" for the deletes.
TEST(FileApi, PathsThatDoNotFitThePathBufferFailCleanly)
{
    TempDir dir;
    const std::wstring base = dir.Path() + L"\\";
    // Example: with a 40-character base, fits adds 219 'f's to reach 259 characters, which fills
    // 260 with the terminator. tooLong adds 220 'g's to reach 260, one character too many.
    const std::wstring fits = base + std::wstring(259 - base.size(), L'f');
    const std::wstring tooLong = base + std::wstring(260 - base.size(), L'g');
    const Transcript t = RunCalls({{L"Lua_ExpandEnv", {Text(fits)}},
                                   {L"Lua_ExpandEnv", {Text(tooLong)}},
                                   {L"Lua_CreateDirectory", {Text(tooLong)}},
                                   {L"Lua_PathYetAnotherMakeUniqueName", {Text(tooLong + L"\\x.txt")}},
                                   {L"Lua_GetTempFileName", {Text(tooLong), Text(L"qel")}},
                                   {L"Lua_DeleteFile", {Text(tooLong)}},
                                   {L"Lua_DeleteFileEx", {Text(tooLong)}},
                                   {L"Lua_DelFileRecursive", {Text(tooLong)}},
                                   {L"Lua_DelFileRecursiveEx", {Text(tooLong)}},
                                   {L"Lua_DeleteFileAfterReboot", {Text(tooLong)}}});
    EXPECT_EQ(L"string:" + fits, Result(t, 1)) << t.raw;
    // An expansion that does not fit gives an empty string, not a cut-off path.
    EXPECT_EQ(L"string:", Result(t, 2)) << t.raw;
    EXPECT_EQ(kFalseResult, Result(t, 3)) << t.raw;
    EXPECT_EQ(L"string:", Result(t, 4)) << t.raw;
    EXPECT_EQ(L"nil:nil", Result(t, 5)) << t.raw;
    // All five deletes answer false here, while a missing path that fits makes each of them answer
    // true.
    for (int call = 6; call <= 10; ++call)
        EXPECT_EQ(kFalseResult, Result(t, call)) << call << "\n" << t.raw;
    EXPECT_TRUE(t.boxes.empty());
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    // No g-named entry appeared beside the temp folder, and no qel*.tmp file appeared in the
    // current directory.
    for (const std::wstring& pattern : {base + L"g*", std::wstring(current) + L"\\qel*.tmp"}) {
        WIN32_FIND_DATAW found = {};
        const qel::CFindHandle search(FindFirstFileW(pattern.c_str(), &found));
        EXPECT_FALSE(search.IsValid()) << WideToUtf8(pattern);
    }
}

}  // namespace
