#include "Extract7z.h"
#include "ExtractTransaction.h"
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
// How far beyond the largest folder the next folder's decoding may reach into memory while the
// writer still holds the one before.
constexpr UInt64 kDecodeAheadBytes = 4 << 20;
// Written bytes of a complete folder go back to the system in pieces of at least this size.
constexpr size_t kGiveBackBytes = 1 << 20;
constexpr size_t kPageBytes = 4096;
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

// One folder's bytes as the decoder and the writer share them. The buffer is the decoder's
// output and dictionary until the folder is complete; after that the writer gives back, page by
// page, what it has written.
struct FolderSlot {
    UInt32 folder = kNoFolder;
    Byte* buffer = nullptr;
    size_t size = 0;
    UInt32 readyEnd = 0;      // the folder's entries before this one are ready
    bool complete = false;    // decoded and checked to the end
    size_t givenBack = 0;     // leading bytes already returned to the system
    size_t Live() const { return folder == kNoFolder ? 0 : size - givenBack; }
};

// Decodes the archive's folders one after another on a thread of its own, while the calling
// thread writes the files whose bytes are ready, runs the callbacks and creates the folders.
// The decoder tells how far a folder is final and checks each file's checksum as soon as the
// file's bytes are final. It starts the next folder while the writer is still on the one before
// only when both fit in the largest folder's size plus kDecodeAheadBytes, so that peak memory
// stays near the archive plus its largest folder.
class CFolderFeed : private IFolderProgress
{
public:
    CFolderFeed(const CSzArEx& db, ILookInStreamPtr in) : m_db(db), m_in(in)
    {
        for (UInt32 folder = 0; folder < db.db.NumFolders; ++folder) {
            const UInt64 size = SzAr_GetFolderUnpackSize(&db.db, folder);
            m_budget = size > m_budget ? size : m_budget;
        }
        m_budget += kDecodeAheadBytes;
    }
    ~CFolderFeed()
    {
        Stop();
        for (FolderSlot& slot : m_slots)
            FreeFolderBuffer(slot.buffer);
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
            const FolderSlot* slot = Find(folder);
            if (slot != nullptr && i < slot->readyEnd) {
                data = slot->buffer + Offset(i);
                return SZ_OK;
            }
            if (m_status != SZ_OK)
                return m_status;
            if (m_ended)
                return SZ_ERROR_FAIL;
            m_changed.wait(lock);
        }
    }

    // Entry i has been written: once its folder is complete, the whole pages before its end go
    // back to the system, a few megabytes at a time.
    void Written(UInt32 i)
    {
        const UInt32 folder = m_db.FileToFolder[i];
        Byte* start = nullptr;
        size_t from = 0, to = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            FolderSlot* slot = Find(folder);
            if (slot == nullptr || !slot->complete)
                return;
            to = static_cast<size_t>(Offset(i) + SzArEx_GetFileSize(&m_db, i)) & ~(kPageBytes - 1);
            if (to < slot->givenBack + kGiveBackBytes)
                return;
            start = slot->buffer;
            from = slot->givenBack;
        }
        if (!VirtualFree(start + from, to - from, MEM_DECOMMIT)) {
            XM_LOG(L"VirtualFree(MEM_DECOMMIT) of folder %u failed!\r\n", static_cast<unsigned>(folder));
            XM_FAILURE_TAILS();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (FolderSlot* slot = Find(folder))
                slot->givenBack = to;
        }
        m_changed.notify_all();
    }

    // The writer is done with folder; its buffer is freed once the decoder is done with it too.
    void Release(UInt32 folder)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        FolderSlot* slot = Find(folder);
        m_changed.wait(lock, [&] { return slot == nullptr || slot->complete || m_status != SZ_OK || m_stop; });
        if (slot == nullptr || !slot->complete)
            return;
        FreeFolderBuffer(slot->buffer);
        *slot = FolderSlot();
        lock.unlock();
        m_changed.notify_all();
    }

    // After the last entry: the decoder's own end, which may still find the archive damaged.
    SRes Finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended || m_status != SZ_OK; });
        return m_status;
    }

private:
    static Byte* AllocateFolderBuffer(size_t size)
    {
        if (size == 0)
            return nullptr;
        void* buffer = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (buffer == nullptr) {
            XM_LOG(L"VirtualAlloc of %lu bytes failed!\r\n", static_cast<unsigned long>(size));
            XM_FAILURE_TAILS();
        }
        return static_cast<Byte*>(buffer);
    }

    static void FreeFolderBuffer(Byte* buffer)
    {
        if (buffer != nullptr && !VirtualFree(buffer, 0, MEM_RELEASE)) {
            XM_LOG(L"VirtualFree(MEM_RELEASE) failed!\r\n");
            XM_FAILURE_TAILS();
        }
    }

    FolderSlot* Find(UInt32 folder)
    {
        for (FolderSlot& slot : m_slots)
            if (slot.folder == folder)
                return &slot;
        return nullptr;
    }

    UInt64 Offset(UInt32 i) const
    {
        return m_db.UnpackPositions[i] - m_db.UnpackPositions[m_db.FolderToFile[m_db.FileToFolder[i]]];
    }

    void Run()
    {
        size_t next = 0;
        for (UInt32 folder = 0; folder < m_db.db.NumFolders; ++folder) {
            if (m_db.FolderToFile[folder] == m_db.FolderToFile[folder + 1])
                continue;
            FolderSlot& slot = m_slots[next++ % 2];
            const SRes status = DecodeFolder(folder, slot);
            if (status == SZ_ERROR_PROGRESS && m_failure == SZ_OK)
                return;  // stopped
            if (status != SZ_OK) {
                Publish(status, false);
                return;
            }
        }
        Publish(SZ_OK, true);
    }

    // Waits until the slot is free and the folder fits beside what the writer still holds.
    bool WaitForRoom(const FolderSlot& slot, UInt64 size)
    {
        const FolderSlot& other = &slot == &m_slots[0] ? m_slots[1] : m_slots[0];
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stop || (slot.folder == kNoFolder && other.Live() + size <= m_budget); });
        return !m_stop;
    }

    SRes DecodeFolder(UInt32 folder, FolderSlot& slot)
    {
        m_failure = SZ_OK;
        const UInt64 size = SzAr_GetFolderUnpackSize(&m_db.db, folder);
        if (static_cast<size_t>(size) != size)
            return SZ_ERROR_MEM;
        if (!WaitForRoom(slot, size))
            return SZ_ERROR_PROGRESS;
        Byte* buffer = AllocateFolderBuffer(static_cast<size_t>(size));
        if (buffer == nullptr && size != 0)
            return SZ_ERROR_MEM;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot = FolderSlot();
            slot.folder = folder;
            slot.buffer = buffer;
            slot.size = static_cast<size_t>(size);
            slot.readyEnd = m_db.FolderToFile[folder];
        }
        m_decoding = &slot;
        m_nextEntry = m_db.FolderToFile[folder];
        SRes status = DecodeFolderInSteps(m_db.db, folder, m_in, m_db.dataPos, buffer, slot.size, &kCrtAlloc,
                                          kDecodeStepBytes, *this);
        if (status == SZ_ERROR_PROGRESS && m_failure != SZ_OK)
            status = m_failure;
        if (status == SZ_OK && m_nextEntry != m_db.FolderToFile[folder + 1])
            status = SZ_ERROR_FAIL;
        if (status == SZ_OK) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.complete = true;
            }
            m_changed.notify_all();
        }
        return status;
    }

    // Checks the entries whose bytes became final and tells the writer.
    bool OnFinalBytes(size_t finalBytes) override
    {
        const UInt32 folder = m_decoding->folder;
        const UInt32 end = m_db.FolderToFile[folder + 1];
        for (; m_nextEntry < end; ++m_nextEntry) {
            const UInt32 i = m_nextEntry;
            if (m_db.FileToFolder[i] != folder)
                continue;
            const UInt64 from = Offset(i);
            const UInt64 to = from + SzArEx_GetFileSize(&m_db, i);
            if (to > m_decoding->size) {
                m_failure = SZ_ERROR_FAIL;
                break;
            }
            if (to > finalBytes)
                break;
            if (SzBitWithVals_Check(&m_db.CRCs, i) &&
                CrcCalc(m_decoding->buffer + static_cast<size_t>(from), static_cast<size_t>(to - from)) != m_db.CRCs.Vals[i]) {
                m_failure = SZ_ERROR_CRC;
                break;
            }
        }
        bool stop;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_decoding->readyEnd = m_nextEntry;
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
    UInt64 m_budget = 0;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Shared, under m_mutex (a slot's buffer contents follow its readyEnd and complete).
    FolderSlot m_slots[2];
    SRes m_status = SZ_OK;
    bool m_ended = false;
    bool m_stop = false;

    // The decoder thread's own.
    FolderSlot* m_decoding = nullptr;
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
    CExtractRun(const std::wstring& destination, const ExtractFileCallback& onFile, const ExtractErrorCallback& onError,
                const ExtractOptions& options)
        : m_destination(destination), m_onFile(onFile), m_onError(onError), m_options(options)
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
        if (status == SZ_OK && m_options.undoOnFailure)
            m_transaction.reset(new CExtractTransaction(m_destination));
        if (status == SZ_OK)
            status = CheckNames();
        if (status == SZ_OK && m_db.db.NumFolders != 0) {
            FindLastEntries();
            m_feed.reset(new CFolderFeed(m_db, &m_look.vt));
            if (!m_feed->Start())
                status = SZ_ERROR_MEM;
        }
        if (status == SZ_OK && m_transaction && !m_transaction->SetAsideOldEntries())
            status = SZ_ERROR_FAIL;
        for (UInt32 i = 0; status == SZ_OK && i < m_db.NumFiles; ++i) {
            status = ExtractEntry(i);
            const UInt32 folder = m_db.FileToFolder[i];
            if (status != SZ_OK || folder == kNoFolder)
                continue;
            if (m_lastEntry[folder] == i)
                m_feed->Release(folder);
            else
                m_feed->Written(i);
        }
        if (status == SZ_OK && m_feed)
            status = m_feed->Finish();
        m_feed.reset();
        if (m_transaction && status == SZ_OK)
            m_transaction->Commit();
        else if (m_transaction)
            m_transaction->RollBack();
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
    // later steps of an install expand it into; otherwise nothing is written. A transaction over
    // a destination that holds something learns the names, to know what is in the way.
    SRes CheckNames()
    {
        const bool tellNames = m_transaction && m_transaction->HasOldEntries();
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
            if (tellNames)
                m_transaction->AddEntryName(m_name, SzArEx_IsDir(&m_db, i) != 0);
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
    void CreateDirectoryChecked(const std::wstring& directory)
    {
        if (CreateDirectoryW(directory.c_str(), nullptr)) {
            if (m_transaction)
                m_transaction->DirectoryCreated(directory);
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ReportFailure(L"CreateDirectoryW", directory.c_str(), __LINE__);
        }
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

    HANDLE CreateOutput(DWORD disposition = CREATE_ALWAYS)
    {
        return CreateFileW(m_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // In a transaction a file in the way is set aside and a new one made in its place; one that
    // cannot be set aside (in use) is replaced in place, as without a transaction. Returns false
    // when what is in the way can be neither; otherwise file and error tell how the creation went.
    bool TryCreate(CFileHandle& file, DWORD& error, bool retry)
    {
        if (!m_transaction) {
            file.Reset(retry ? CreateOutput() : CreateOutputClearingReadOnly());
            error = GetLastError();
            return true;
        }
        file.Reset(CreateOutput(CREATE_NEW));
        error = GetLastError();
        if (file.IsValid()) {
            m_transaction->FileCreated(m_path, m_path + m_nameStart);
            return true;
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            file.Reset(CreateOutputClearingReadOnly());
            error = GetLastError();
            return true;
        }
        // An archive that holds a name twice: the second copy replaces the first.
        if (m_transaction->WasCreated(m_path + m_nameStart)) {
            file.Reset(CreateOutputClearingReadOnly());
            error = GetLastError();
            return true;
        }
        switch (m_transaction->SetAside(m_path + m_nameStart)) {
        case CExtractTransaction::Aside::Moved:
            file.Reset(CreateOutput(CREATE_NEW));
            error = GetLastError();
            if (file.IsValid())
                m_transaction->FileCreated(m_path, m_path + m_nameStart);
            return true;
        case CExtractTransaction::Aside::InPlace:
            file.Reset(CreateOutputClearingReadOnly());
            error = GetLastError();
            if (file.IsValid() && error != ERROR_ALREADY_EXISTS)
                m_transaction->FileCreated(m_path, m_path + m_nameStart);
            return true;
        case CExtractTransaction::Aside::Failed:
            break;
        }
        return false;
    }

    enum class Creation { Created, Skipped, Failed };

    Creation CreateWithPolicy(CFileHandle& file, bool& replaced)
    {
        DWORD error = 0;
        if (!TryCreate(file, error, false))
            return Creation::Failed;
        if (!file.IsValid() && error != 0) {
            if (!m_onError)
                return Creation::Failed;
            const int answer = m_onError(std::wstring(m_path, m_pathChars), error);
            if (answer == kExtractSkip)
                return Creation::Skipped;
            if (answer != kExtractRetry || !TryCreate(file, error, true))
                return Creation::Failed;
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
    const ExtractOptions& m_options;
    std::unique_ptr<CExtractTransaction> m_transaction;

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
                          const ExtractFileCallback& onFile, const ExtractErrorCallback& onError,
                          const ExtractOptions& options)
{
    CExtractRun run(destination, onFile, onError, options);
    return run.Run(stream);
}
