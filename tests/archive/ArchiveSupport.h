#pragma once

#include "support/TestSupport.h"

#include "utility/qelscriptengine/ExtractTransaction.h"
#include "utility/qelscriptengine/MemoryInStream.h"
#include "utility/qelscriptengine/QELScriptEngine.h"

#include <7z.h>
#include <7zCrc.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// Shared by the archive tests: fixture paths, running Lua in the engine, reading trees back.
namespace archivetest {

// 2021-03-04 05:06:07 UTC, the time make_archives.py gives every fixture entry.
const ULONGLONG kFixtureTime = 132593079670000000ULL;
const wchar_t kChineseName[] = L"\x4E2D\x6587\x6587\x4EF6.txt";

// The fixtures folder made by make_archives.py, as a Windows path through drive Z:.
inline std::wstring Fixture(const std::wstring& name)
{
    std::wstring path = L"Z:" + qeltest::Utf8ToWide(QEL_ARCHIVE_FIXTURES) + L"/" + name;
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

inline lua_State* State() { return qel::QELScriptEngine::Instance().GetState(); }

inline void SetGlobalText(const char* name, const std::wstring& value)
{
    lua_pushstring(State(), qeltest::WideToUtf8(value).c_str());
    lua_setglobal(State(), name);
}

inline bool RunLua(const std::string& source)
{
    return qel::QELScriptEngine::Instance().RunChunk(source.data(), source.size(), "=archive test");
}

inline std::string GlobalText(const char* name)
{
    lua_getglobal(State(), name);
    const char* text = lua_tostring(State(), -1);
    std::string value = text != nullptr ? text : "(nil)";
    lua_pop(State(), 1);
    return value;
}

inline bool ReadBytes(const std::wstring& path, std::string& bytes)
{
    const qel::CFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return false;
    bytes.assign(GetFileSize(file.Get(), nullptr), '\0');
    DWORD read = 0;
    return bytes.empty() ||
           (ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
}

// Every entry under root by relative path: directories as "<dir>", files as their bytes.
inline void ListTree(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& out)
{
    WIN32_FIND_DATAW found;
    const std::wstring base = relative.empty() ? root : root + L"\\" + relative;
    const qel::CFindHandle find(FindFirstFileW((base + L"\\*").c_str(), &found));
    if (!find)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[child] = "<dir>";
            ListTree(root, child, out);
        } else {
            ReadBytes(root + L"\\" + child, out[child]);
        }
    } while (FindNextFileW(find.Get(), &found));
}

inline std::map<std::wstring, std::string> Tree(const std::wstring& root)
{
    std::map<std::wstring, std::string> out;
    ListTree(root, L"", out);
    return out;
}

// Runs Lua_UnCompress7z(SOURCE, DEST, <arguments>) with the globals set; the result lands in
// the global result and every onFile path in the global files (joined by '|').
inline bool UnCompress(const std::wstring& source, const std::wstring& destination, const std::string& tail = ", true",
                const std::string& prelude = "")
{
    SetGlobalText("SOURCE", source);
    SetGlobalText("DEST", destination);
    const std::string chunk = "files = {}\n"
                              "function on_file(path) files[#files + 1] = path end\n" +
                              prelude + "result = tostring(Lua_UnCompress7z(SOURCE, DEST" + tail + "))\n"
                              "files = table.concat(files, '|')\n";
    EXPECT_TRUE(RunLua(chunk));
    return GlobalText("result") == "true";
}

// The paths on_file was told, in order.
inline std::vector<std::wstring> ToldFiles()
{
    std::vector<std::wstring> told;
    const std::wstring files = qeltest::Utf8ToWide(GlobalText("files"));
    for (size_t start = 0, bar; start < files.size(); start = bar + 1) {
        bar = files.find(L'|', start);
        if (bar == std::wstring::npos)
            bar = files.size();
        told.push_back(files.substr(start, bar - start));
    }
    return told;
}

// What a tree holds, entry by entry: bytes (directories "<dir>"), attributes and last-write time.
struct EntryState {
    std::string bytes;
    DWORD attributes = 0;
    ULONGLONG written = 0;
    bool operator==(const EntryState& o) const { return bytes == o.bytes && attributes == o.attributes && written == o.written; }
};

inline void PrintTo(const EntryState& e, std::ostream* os)
{
    *os << "{" << (e.bytes.size() > 40 ? e.bytes.substr(0, 40) + "..." : e.bytes) << ", attributes " << e.attributes
        << ", written " << e.written << "}";
}

inline std::map<std::wstring, EntryState> States(const std::wstring& root)
{
    std::map<std::wstring, EntryState> states;
    for (const auto& entry : Tree(root)) {
        EntryState& state = states[entry.first];
        state.bytes = entry.second;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        GetFileAttributesExW((root + L"\\" + entry.first).c_str(), GetFileExInfoStandard, &data);
        state.attributes = data.dwFileAttributes;
        if (entry.second != "<dir>")  // a folder's time follows what happens inside it
            state.written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    }
    return states;
}

// The backup folders an extraction into root made beside it ("~<name>.backup.<process>.<n>"),
// once the removal of a successful one's backup, which runs in the background, has ended.
inline std::vector<std::wstring> BackupFoldersBeside(const std::wstring& root)
{
    FinishBackupRemoval();
    const size_t cut = root.find_last_of(L'\\');
    const std::wstring parent = root.substr(0, cut);
    const std::wstring prefix = L"~" + root.substr(cut + 1) + L".backup.";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const qel::CFindHandle find(FindFirstFileW((parent + L"\\*").c_str(), &found));
    if (!find)
        return names;
    do {
        if (wcsncmp(found.cFileName, prefix.c_str(), prefix.size()) == 0)
            names.push_back(parent + L"\\" + found.cFileName);
    } while (FindNextFileW(find.Get(), &found));
    return names;
}

inline void* Alloc(ISzAllocPtr, size_t size) { return size != 0 ? malloc(size) : nullptr; }
inline void Free(ISzAllocPtr, void* address) { free(address); }
const ISzAlloc kAlloc = {Alloc, Free};

// An archive opened over its bytes, as the extraction opens it.
class OpenArchive
{
public:
    explicit OpenArchive(const std::string& bytes) : m_stream(bytes.data(), static_cast<uint32_t>(bytes.size()), false)
    {
        CrcGenerateTable();
        LookToRead2_CreateVTable(&m_look, False);
        m_look.buf = m_buffer;
        m_look.bufSize = sizeof m_buffer;
        m_look.realStream = m_stream.Stream();
        LookToRead2_INIT(&m_look);
        SzArEx_Init(&m_db);
        m_status = SzArEx_Open(&m_db, &m_look.vt, &kAlloc, &kAlloc);
    }
    ~OpenArchive() { SzArEx_Free(&m_db, &kAlloc); }
    SRes Status() const { return m_status; }
    const CSzArEx& Db() const { return m_db; }
    ILookInStreamPtr In() { return &m_look.vt; }

private:
    MemoryInStream m_stream;
    Byte m_buffer[1 << 16];
    CLookToRead2 m_look{};
    CSzArEx m_db;
    SRes m_status;
};

// A fixture's bytes, with a byte in the middle of one folder's (solid block's) packed bytes
// changed, or as they are for folder -1.
inline std::string DamagedArchive(const wchar_t* name, int folder)
{
    std::string bytes;
    EXPECT_TRUE(ReadBytes(Fixture(name), bytes));
    if (folder < 0)
        return bytes;
    OpenArchive opened(bytes);
    EXPECT_EQ(SZ_OK, opened.Status());
    const CSzAr& db = opened.Db().db;
    EXPECT_LT(static_cast<UInt32>(folder), db.NumFolders);
    const UInt32 stream = db.FoStartPackStreamIndex[folder];
    const UInt64 start = opened.Db().dataPos + db.PackPositions[stream];
    bytes[static_cast<size_t>(start + (db.PackPositions[stream + 1] - db.PackPositions[stream]) / 2)] ^= 0x55;
    return bytes;
}

// Another process holds a file: opened with no sharing (nobody may open, rename or delete it),
// or, with Hold::AsImage, by running it (a copy of a real program), as the system holds a
// program or library in use: it may then be renamed but not deleted.
enum class Hold { Exclusive, AsImage };

class HeldFile
{
public:
    explicit HeldFile(const std::wstring& path, Hold how = Hold::Exclusive)
    {
        static unsigned holders = 0;
        const std::wstring eventName = L"qeltest_holdfile_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++holders);
        const qel::CHandle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        std::wstring program = qeltest::BinPath(L"qeltest_holdfile.exe");
        std::wstring held = path;
        if (how == Hold::AsImage) {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!CopyFileW(program.c_str(), path.c_str(), FALSE))
                return;
            program = path;
            held = path + L".lock";  // the copy holds its own image; it needs some file to open
            m_lock = held;
        }
        m_process =
            qeltest::StartProcess(qeltest::QuoteArgument(program) + L" " + qeltest::QuoteArgument(held) + L" " + eventName);
        if (ready && m_process) {
            HANDLE waits[2] = {ready.Get(), m_process.Get()};
            m_held = WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
        }
    }
    ~HeldFile() { Release(); }
    bool IsHeld() const { return m_held; }
    bool IsRunning() const { return m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }
    void Release()
    {
        if (!m_process)
            return;
        TerminateProcess(m_process.Get(), 0);
        WaitForSingleObject(m_process.Get(), 60000);
        m_process.Reset();
        if (!m_lock.empty())
            DeleteFileW(m_lock.c_str());
    }

private:
    qel::CHandle m_process;
    bool m_held = false;
    std::wstring m_lock;
};

}  // namespace archivetest
