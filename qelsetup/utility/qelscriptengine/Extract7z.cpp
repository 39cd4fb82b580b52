#include "Extract7z.h"
#include "FolderDecoder.h"

#include "../base/DebugOutput.h"
#include "../base/Handles.h"

#include <7z.h>
#include <7zCrc.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace qel;

namespace {

void* AllocBlock(ISzAllocPtr, size_t size) { return size != 0 ? malloc(size) : nullptr; }
void FreeBlock(ISzAllocPtr, void* address) { free(address); }
const ISzAlloc kCrtAlloc = {AllocBlock, FreeBlock};

constexpr size_t kLookBufferBytes = 1 << 18;
// How much the decoder decodes before it tells the writer what is ready.
constexpr size_t kDecodeStepBytes = 1 << 18;
// A path the later steps of an install expand into their MAX_PATH buffers, its end included.
constexpr size_t kMaxOutputPathChars = MAX_PATH - 1;
constexpr DWORD kWritePieceBytes = 0x400000;
constexpr UInt32 kNoFolder = static_cast<UInt32>(-1);
// 7-Zip keeps the POSIX mode in the high 16 bits of the attributes and marks that with this bit;
// only the low bits are Windows attributes then.
constexpr UInt32 kUnixExtensionBit = 0x8000;
constexpr UInt32 kWindowsAttributesWithUnixExtension = 0x3FFF;

// Grows buffer to hold at least chars characters; its old contents are not kept.
bool Reserve(wchar_t*& buffer, size_t& capacity, size_t chars)
{
    if (chars <= capacity)
        return true;
    free(buffer);
    buffer = static_cast<wchar_t*>(malloc(chars * sizeof(wchar_t)));
    capacity = buffer != nullptr ? chars : 0;
    return buffer != nullptr;
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// A component that Windows would read as "..": only dots and spaces, at least two dots.
bool IsParentComponent(const wchar_t* begin, const wchar_t* end)
{
    int dots = 0;
    for (const wchar_t* c = begin; c != end; ++c) {
        if (*c == L'.')
            ++dots;
        else if (*c != L' ')
            return false;
    }
    return dots >= 2;
}

// Decodes the archive's folders one after another on a thread of its own, while the calling
// thread writes the files whose bytes are ready, runs the callbacks and creates the folders.
// A folder's buffer is the decoder's output and dictionary; the decoder tells how far it is
// final, checks each file's checksum as soon as the file's bytes are final, and moves on to the
// next folder only when the writer has released the one before, so that one folder's bytes are
// held at a time.
class CFolderFeed : private IFolderProgress
{
public:
    CFolderFeed(const CSzArEx& db, ILookInStreamPtr in) : m_db(db), m_in(in) {}
    ~CFolderFeed()
    {
        Stop();
        FreeBlock(nullptr, m_buffer);
    }
    CFolderFeed(const CFolderFeed&) = delete;
    CFolderFeed& operator=(const CFolderFeed&) = delete;

    bool Start()
    {
        try {
            m_thread = std::thread([this] { Run(); });
            return true;
        } catch (const std::system_error&) {
            XM_LOG(L"Extract7zToDirectory: the decoding thread could not be started\r\n");
            return false;
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Waits until entry i's bytes are decoded and checked. Returns SZ_OK with data pointing
    // at them, or the status that ended the decoding before it got there.
    SRes WaitForEntry(UInt32 i, const Byte*& data)
    {
        const UInt32 folder = m_db.FileToFolder[i];
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_folder == folder && i < m_readyEnd) {
                data = m_buffer + static_cast<size_t>(m_db.UnpackPositions[i] - m_db.UnpackPositions[m_db.FolderToFile[folder]]);
                return SZ_OK;
            }
            if (m_status != SZ_OK)
                return m_status;
            if (m_ended)
                return SZ_ERROR_FAIL;
            m_changed.wait(lock);
        }
    }

    // The writer is done with the bytes of folder.
    void Release(UInt32 folder)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_folder == folder)
                m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void Run()
    {
        for (UInt32 folder = 0; folder < m_db.db.NumFolders; ++folder) {
            if (m_db.FolderToFile[folder] == m_db.FolderToFile[folder + 1])
                continue;
            if (!WaitForRelease())
                return;
            const SRes status = DecodeFolder(folder);
            if (status != SZ_OK) {
                Publish(status, false);
                return;
            }
        }
        Publish(SZ_OK, true);
    }

    // Frees the previous folder's buffer once the writer is done with it; false when stopped.
    bool WaitForRelease()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop || m_folder == kNoFolder || m_released; });
        if (m_stop)
            return false;
        FreeBlock(nullptr, m_buffer);
        m_buffer = nullptr;
        m_folder = kNoFolder;
        return true;
    }

    SRes DecodeFolder(UInt32 folder)
    {
        const UInt64 size = SzAr_GetFolderUnpackSize(&m_db.db, folder);
        if (static_cast<size_t>(size) != size)
            return SZ_ERROR_MEM;
        Byte* buffer = static_cast<Byte*>(AllocBlock(nullptr, static_cast<size_t>(size)));
        if (buffer == nullptr && size != 0)
            return SZ_ERROR_MEM;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_folder = folder;
            m_buffer = buffer;
            m_released = false;
            m_readyEnd = m_db.FolderToFile[folder];
        }
        m_decoding = folder;
        m_decodingSize = static_cast<size_t>(size);
        m_nextEntry = m_db.FolderToFile[folder];
        m_failure = SZ_OK;
        SRes status = DecodeFolderInSteps(m_db.db, folder, m_in, m_db.dataPos, buffer, m_decodingSize, &kCrtAlloc,
                                          kDecodeStepBytes, *this);
        if (status == SZ_ERROR_PROGRESS && m_failure != SZ_OK)
            status = m_failure;
        if (status == SZ_OK && m_nextEntry != m_db.FolderToFile[folder + 1])
            status = SZ_ERROR_FAIL;
        return status;
    }

    // Checks the entries whose bytes became final and tells the writer.
    bool OnFinalBytes(size_t finalBytes) override
    {
        const UInt32 end = m_db.FolderToFile[m_decoding + 1];
        const UInt64 folderStart = m_db.UnpackPositions[m_db.FolderToFile[m_decoding]];
        for (; m_nextEntry < end; ++m_nextEntry) {
            const UInt32 i = m_nextEntry;
            if (m_db.FileToFolder[i] != m_decoding)
                continue;
            const UInt64 from = m_db.UnpackPositions[i] - folderStart;
            const UInt64 to = m_db.UnpackPositions[i + 1] - folderStart;
            if (to > m_decodingSize) {
                m_failure = SZ_ERROR_FAIL;
                break;
            }
            if (to > finalBytes)
                break;
            if (SzBitWithVals_Check(&m_db.CRCs, i) &&
                CrcCalc(m_buffer + static_cast<size_t>(from), static_cast<size_t>(to - from)) != m_db.CRCs.Vals[i]) {
                m_failure = SZ_ERROR_CRC;
                break;
            }
        }
        bool stop;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readyEnd = m_nextEntry;
            stop = m_stop;
        }
        m_changed.notify_all();
        return !stop && m_failure == SZ_OK;
    }

    void Publish(SRes status, bool ended)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_status = status;
            m_ended = ended;
        }
        m_changed.notify_all();
    }

    const CSzArEx& m_db;
    ILookInStreamPtr m_in;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Shared, under m_mutex. m_buffer is written by the decoder only while the writer cannot
    // be reading it: after the writer released it, or before the folder is announced.
    UInt32 m_folder = kNoFolder;
    Byte* m_buffer = nullptr;
    UInt32 m_readyEnd = 0;  // entries of m_folder before this one are ready
    bool m_released = false;
    SRes m_status = SZ_OK;
    bool m_ended = false;
    bool m_stop = false;

    // The decoder thread's own.
    UInt32 m_decoding = kNoFolder;
    size_t m_decodingSize = 0;
    UInt32 m_nextEntry = 0;
    SRes m_failure = SZ_OK;
};

// Reports a failed system call on path: the call and the path, then the three-line report.
void ReportFailure(const wchar_t* call, const wchar_t* path, int line)
{
    XM_LOG(L"%ls %ls failed!\r\n", call, path);
    DebugFailure(L"", QEL_WIDEN(__FILE__), line);
}

// One extraction: the archive database, the folder feed and the output side.
class CExtractRun
{
public:
    CExtractRun(const std::wstring& destination, const ExtractFileCallback& onFile, const ExtractErrorCallback& onError)
        : m_destination(destination), m_onFile(onFile), m_onError(onError)
    {
        SzArEx_Init(&m_db);
    }
    ~CExtractRun()
    {
        m_feed.reset();
        SzArEx_Free(&m_db, &kCrtAlloc);
        free(m_lookBuffer);
        free(m_path);
        free(m_name);
    }
    CExtractRun(const CExtractRun&) = delete;
    CExtractRun& operator=(const CExtractRun&) = delete;

    SRes Run(ISeekInStreamPtr stream)
    {
        SRes status = Open(stream);
        if (status == SZ_OK)
            status = CheckNames();
        if (status == SZ_OK && m_db.db.NumFolders != 0) {
            FindLastEntries();
            m_feed.reset(new CFolderFeed(m_db, &m_look.vt));
            if (!m_feed->Start())
                status = SZ_ERROR_MEM;
        }
        for (UInt32 i = 0; status == SZ_OK && i < m_db.NumFiles; ++i) {
            status = ExtractEntry(i);
            const UInt32 folder = m_db.FileToFolder[i];
            if (folder != kNoFolder && m_lastEntry[folder] == i)
                m_feed->Release(folder);
        }
        return status;
    }

private:
    SRes Open(ISeekInStreamPtr stream)
    {
        CrcGenerateTable();
        m_lookBuffer = static_cast<Byte*>(malloc(kLookBufferBytes));
        if (m_lookBuffer == nullptr)
            return SZ_ERROR_MEM;
        LookToRead2_CreateVTable(&m_look, False);
        m_look.buf = m_lookBuffer;
        m_look.bufSize = kLookBufferBytes;
        m_look.realStream = stream;
        LookToRead2_INIT(&m_look);
        return SzArEx_Open(&m_db, &m_look.vt, &kCrtAlloc, &kCrtAlloc);
    }

    void FindLastEntries()
    {
        m_lastEntry.assign(m_db.db.NumFolders, kNoFolder);
        for (UInt32 i = 0; i < m_db.NumFiles; ++i)
            if (m_db.FileToFolder[i] != kNoFolder)
                m_lastEntry[m_db.FileToFolder[i]] = i;
    }

    // Reads entry i's name into m_name (grown as needed); false when memory runs out.
    bool ReadName(UInt32 i)
    {
        const size_t chars = SzArEx_GetFileNameUtf16(&m_db, i, nullptr);
        if (!Reserve(m_name, m_nameCapacity, chars))
            return false;
        SzArEx_GetFileNameUtf16(&m_db, i, reinterpret_cast<UInt16*>(m_name));
        m_name[chars - 1] = L'\0';
        return true;
    }

    // Every name must stay inside the destination, and every path must fit the buffers that
    // later steps of an install expand it into; otherwise nothing is written.
    SRes CheckNames()
    {
        for (UInt32 i = 0; i < m_db.NumFiles; ++i) {
            if (!ReadName(i))
                return SZ_ERROR_MEM;
            if (!IsEntryNameContained(m_name)) {
                XM_LOG(L"Extract7zToDirectory: entry %u \"%ls\" would leave the destination; archive refused\r\n",
                       static_cast<unsigned>(i), m_name);
                return SZ_ERROR_ARCHIVE;
            }
            if (m_destination.size() + 1 + wcslen(m_name) > kMaxOutputPathChars) {
                XM_LOG(L"Extract7zToDirectory: entry %u \"%ls\" makes a path longer than %u characters under %ls; archive refused\r\n",
                       static_cast<unsigned>(i), m_name, static_cast<unsigned>(kMaxOutputPathChars), m_destination.c_str());
                return SZ_ERROR_ARCHIVE;
            }
        }
        return SZ_OK;
    }

    // m_path := destination '\' name, with '/' turned into '\'.
    bool BuildPath(UInt32 i)
    {
        if (!ReadName(i))
            return false;
        const size_t nameChars = wcslen(m_name);
        if (!Reserve(m_path, m_pathCapacity, m_destination.size() + 1 + nameChars + 1))
            return false;
        memcpy(m_path, m_destination.data(), m_destination.size() * sizeof(wchar_t));
        m_nameStart = m_destination.size() + 1;
        m_path[m_nameStart - 1] = L'\\';
        for (size_t c = 0; c <= nameChars; ++c)
            m_path[m_nameStart + c] = m_name[c] == L'/' ? L'\\' : m_name[c];
        m_pathChars = m_nameStart + nameChars;
        return true;
    }

    // An existing directory is fine; any other failure shows up again when a file inside it
    // cannot be created.
    static void CreateDirectoryChecked(const std::wstring& directory)
    {
        if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            ReportFailure(L"CreateDirectoryW", directory.c_str(), __LINE__);
    }

    // Each directory is made once per run; the folders above it were made with it.
    void MakeDirectory(const std::wstring& directory)
    {
        if (m_madeDirectories.count(directory) != 0)
            return;
        for (size_t at = m_nameStart; at < directory.size(); ++at) {
            if (directory[at] != L'\\')
                continue;
            std::wstring prefix = directory.substr(0, at);
            if (m_madeDirectories.insert(prefix).second)
                CreateDirectoryChecked(prefix);
        }
        CreateDirectoryChecked(directory);
        m_madeDirectories.insert(directory);
    }

    void MakeParentDirectories()
    {
        size_t last = m_pathChars;
        while (last > m_nameStart && m_path[last - 1] != L'\\')
            --last;
        if (last > m_nameStart)
            MakeDirectory(std::wstring(m_path, last - 1));
    }

    SRes ExtractEntry(UInt32 i)
    {
        if (!BuildPath(i))
            return SZ_ERROR_MEM;
        if (SzArEx_IsDir(&m_db, i)) {
            MakeDirectory(std::wstring(m_path, m_pathChars));
            return SZ_OK;
        }
        const Byte* data = nullptr;
        // An entry without a stream is empty and waits for nothing.
        if (m_db.FileToFolder[i] != kNoFolder) {
            const SRes status = m_feed->WaitForEntry(i, data);
            if (status != SZ_OK)
                return status;
        }
        MakeParentDirectories();
        return WriteEntry(i, data, static_cast<size_t>(SzArEx_GetFileSize(&m_db, i)));
    }

    HANDLE CreateOutput()
    {
        return CreateFileW(m_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // A read-only file in the way is found by the failure it causes, so the usual case costs no
    // extra call: its mark is cleared and the creation tried again.
    HANDLE CreateOutputClearingReadOnly()
    {
        HANDLE file = CreateOutput();
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
            return file;
        const DWORD attributes = GetFileAttributesW(m_path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!SetFileAttributesW(m_path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
            ReportFailure(L"SetFileAttributesW", m_path, __LINE__);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return CreateOutput();
    }
    enum class Creation { Created, Skipped, Failed };

    Creation CreateWithPolicy(CFileHandle& file, bool& replaced)
    {
        file.Reset(CreateOutputClearingReadOnly());
        DWORD error = GetLastError();
        if (!file.IsValid() && error != 0) {
            if (!m_onError)
                return Creation::Failed;
            const int answer = m_onError(std::wstring(m_path, m_pathChars), error);
            if (answer == kExtractSkip)
                return Creation::Skipped;
            if (answer != kExtractRetry)
                return Creation::Failed;
            file.Reset(CreateOutput());
            error = GetLastError();
        }
        if (!file.IsValid())
            return Creation::Failed;
        replaced = error == ERROR_ALREADY_EXISTS;
        return Creation::Created;
    }

    SRes WriteEntry(UInt32 i, const Byte* data, size_t size)
    {
        CFileHandle file;
        bool replaced = false;
        switch (CreateWithPolicy(file, replaced)) {
        case Creation::Skipped:
            return SZ_OK;
        case Creation::Failed:
            return SZ_ERROR_FAIL;
        case Creation::Created:
            break;
        }
        while (size != 0) {
            const DWORD piece = size < kWritePieceBytes ? static_cast<DWORD>(size) : kWritePieceBytes;
            DWORD written = 0;
            if (!WriteFile(file.Get(), data, piece, &written, nullptr) || written != piece)
                return SZ_ERROR_FAIL;
            data += piece;
            size -= piece;
        }
        if (SzBitWithVals_Check(&m_db.MTime, i)) {
            const FILETIME modified = {m_db.MTime.Vals[i].Low, m_db.MTime.Vals[i].High};
            if (!SetFileTime(file.Get(), nullptr, nullptr, &modified))
                ReportFailure(L"SetFileTime", m_path, __LINE__);
        }
        if (!CloseHandle(file.Release()) && GetLastError() != 0)
            return SZ_ERROR_FAIL;
        if (SzBitWithVals_Check(&m_db.Attribs, i))
            ApplyAttributes(m_db.Attribs.Vals[i], replaced);
        if (m_onFile)
            m_onFile(std::wstring(m_path, m_pathChars));
        return SZ_OK;
    }

    // A new file already carries the archive bit and nothing else; only other attributes, or a
    // file that existed before, need the call.
    void ApplyAttributes(UInt32 stored, bool replaced)
    {
        DWORD attributes = stored;
        if ((stored & kUnixExtensionBit) != 0)
            attributes &= kWindowsAttributesWithUnixExtension;
        if (!replaced && attributes == FILE_ATTRIBUTE_ARCHIVE)
            return;
        if (!SetFileAttributesW(m_path, attributes))
            ReportFailure(L"SetFileAttributesW", m_path, __LINE__);
    }

    const std::wstring& m_destination;
    const ExtractFileCallback& m_onFile;
    const ExtractErrorCallback& m_onError;

    CSzArEx m_db;
    CLookToRead2 m_look{};
    Byte* m_lookBuffer = nullptr;
    std::unique_ptr<CFolderFeed> m_feed;
    std::vector<UInt32> m_lastEntry;  // per folder, its last entry

    wchar_t* m_name = nullptr;
    size_t m_nameCapacity = 0;
    wchar_t* m_path = nullptr;
    size_t m_pathCapacity = 0;
    size_t m_nameStart = 0;
    size_t m_pathChars = 0;
    std::unordered_set<std::wstring> m_madeDirectories;
};

}  // namespace

bool IsEntryNameContained(const wchar_t* name)
{
    if (name[0] == L'\0' || IsSeparator(name[0]) || wcschr(name, L':') != nullptr)
        return false;
    const wchar_t* begin = name;
    for (const wchar_t* c = name;; ++c) {
        if (*c == L'\0' || IsSeparator(*c)) {
            if (IsParentComponent(begin, c))
                return false;
            if (*c == L'\0')
                return true;
            begin = c + 1;
        }
    }
}

SRes Extract7zToDirectory(ISeekInStreamPtr stream, const std::wstring& destination,
                          const ExtractFileCallback& onFile, const ExtractErrorCallback& onError)
{
    CExtractRun run(destination, onFile, onError);
    return run.Run(stream);
}
