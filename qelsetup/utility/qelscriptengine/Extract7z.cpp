#include "Extract7z.h"
#include "ArchiveInput.h"
#include "ExtractTransaction.h"
#include "FolderFeed.h"

#include "../base/DebugOutput.h"
#include "../base/Handles.h"

#include <7z.h>
#include <7zCrc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

using namespace qel;

namespace {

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

// An archive opened from a stream through a read-ahead buffer: its database and, per folder,
// its last entry.
class COpenedArchive
{
public:
    COpenedArchive() { SzArEx_Init(&db); }
    ~COpenedArchive()
    {
        SzArEx_Free(&db, CrtAllocator());
        free(m_lookBuffer);
    }
    COpenedArchive(const COpenedArchive&) = delete;
    COpenedArchive& operator=(const COpenedArchive&) = delete;

    // Opens the archive through the input's first stream.
    SRes Open(CArchiveInput& input)
    {
        const ISeekInStreamPtr stream = input.NewStream();
        if (stream == nullptr)
            return SZ_ERROR_FAIL;
        CrcGenerateTable();
        m_lookBuffer = static_cast<Byte*>(malloc(kArchiveLookAheadBytes));
        if (m_lookBuffer == nullptr)
            return SZ_ERROR_MEM;
        LookToRead2_CreateVTable(&m_look, False);
        m_look.buf = m_lookBuffer;
        m_look.bufSize = kArchiveLookAheadBytes;
        m_look.realStream = stream;
        LookToRead2_INIT(&m_look);
        const SRes status = SzArEx_Open(&db, &m_look.vt, CrtAllocator(), CrtAllocator());
        if (status != SZ_OK)
            return status;
        m_lastEntry.assign(db.db.NumFolders, kNoFolder);
        for (UInt32 i = 0; i < db.NumFiles; ++i)
            if (db.FileToFolder[i] != kNoFolder)
                m_lastEntry[db.FileToFolder[i]] = i;
        return SZ_OK;
    }

    // Starts decoding the folders on as many threads as options allow.
    SRes StartFeed(CArchiveInput& input, const ExtractOptions& options, std::unique_ptr<CFolderFeed>& feed) const
    {
        if (db.db.NumFolders == 0)
            return SZ_OK;
        feed.reset(new CFolderFeed(db, input, DecodingThreads(db, options.decodingThreads)));
        return feed->Start() ? SZ_OK : SZ_ERROR_MEM;
    }

    // Entry i (with bytes) has been used: its folder's buffer shrinks or, after its last entry,
    // goes, and the folder's decoding tells how it ended.
    SRes Consumed(CFolderFeed& feed, UInt32 i) const
    {
        const UInt32 folder = db.FileToFolder[i];
        if (m_lastEntry[folder] == i)
            return feed.Release(folder);
        feed.Written(i);
        return SZ_OK;
    }

    CSzArEx db;

private:
    CLookToRead2 m_look{};
    Byte* m_lookBuffer = nullptr;
    std::vector<UInt32> m_lastEntry;  // per folder, its last entry
};

void ReportStats(const ExtractOptions& options, const CFolderFeed* feed, double writerSeconds)
{
    if (options.stats == nullptr)
        return;
    ExtractStats& stats = *options.stats;
    stats = ExtractStats();
    stats.writerSeconds = writerSeconds;
    if (feed == nullptr)
        return;
    const FolderFeedStats decoding = feed->Stats();
    stats.decodingThreads = decoding.threads;
    stats.decoderSeconds = decoding.decoderSeconds;
    stats.boundaryWaitSeconds = feed->BoundaryWaitSeconds();
    stats.boundaryWaits = feed->BoundaryWaits();
}

// Reports a failed system call on path: the call and the path, then the three-line report.
void ReportFailure(const wchar_t* call, const wchar_t* path, int line)
{
    XM_LOG_LINE(L"%ls %ls failed!", call, path);
    DebugFailure(L"", QEL_WIDEN(__FILE__), line);
}

// One extraction: the archive database, the folder feed and the output side.
class CExtractRun
{
public:
    CExtractRun(const std::wstring& destination, const ExtractFileCallback& onFile, const ExtractErrorCallback& onError,
                const ExtractOptions& options)
        : m_destination(destination), m_onFile(onFile), m_onError(onError), m_options(options), m_db(m_archive.db)
    {
    }
    ~CExtractRun()
    {
        m_feed.reset();
        free(m_path);
        free(m_name);
    }
    CExtractRun(const CExtractRun&) = delete;
    CExtractRun& operator=(const CExtractRun&) = delete;

    SRes Run(CArchiveInput& input)
    {
        const double writerStart = ThreadProcessorSeconds();
        SRes status = m_archive.Open(input);
        if (status == SZ_OK && m_options.undoOnFailure)
            m_transaction.reset(new CExtractTransaction(m_destination));
        if (status == SZ_OK)
            status = CheckNames();
        if (status == SZ_OK)
            status = m_archive.StartFeed(input, m_options, m_feed);
        if (status == SZ_OK && m_transaction && !m_transaction->SetAsideOldEntries())
            status = SZ_ERROR_FAIL;
        for (UInt32 i = 0; status == SZ_OK && i < m_db.NumFiles; ++i) {
            status = ExtractEntry(i);
            if (status == SZ_OK && m_db.FileToFolder[i] != kNoFolder)
                status = m_archive.Consumed(*m_feed, i);
        }
        if (m_feed)
            m_feed->Stop();
        ReportStats(m_options, m_feed.get(), ThreadProcessorSeconds() - writerStart);
        m_feed.reset();
        if (m_transaction && status == SZ_OK)
            m_transaction->Commit();
        else if (m_transaction)
            m_transaction->RollBack();
        return status;
    }

private:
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
                XM_LOG_LINE(L"Extract7zToDirectory: entry %u \"%ls\" would leave the destination; archive refused",
                       static_cast<unsigned>(i), m_name);
                return SZ_ERROR_ARCHIVE;
            }
            if (m_destination.size() + 1 + wcslen(m_name) > kMaxOutputPathChars) {
                XM_LOG_LINE(L"Extract7zToDirectory: entry %u \"%ls\" makes a path longer than %u characters under %ls; archive refused",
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

    COpenedArchive m_archive;
    const CSzArEx& m_db;
    std::unique_ptr<CFolderFeed> m_feed;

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

SRes Extract7zToDirectory(CArchiveInput& input, const std::wstring& destination,
                          const ExtractFileCallback& onFile, const ExtractErrorCallback& onError,
                          const ExtractOptions& options)
{
    CExtractRun run(destination, onFile, onError, options);
    return run.Run(input);
}

SRes Test7zArchive(CArchiveInput& input, const ExtractOptions& options)
{
    const double start = ThreadProcessorSeconds();
    COpenedArchive archive;
    std::unique_ptr<CFolderFeed> feed;
    SRes status = archive.Open(input);
    if (status == SZ_OK)
        status = archive.StartFeed(input, options, feed);
    for (UInt32 i = 0; status == SZ_OK && i < archive.db.NumFiles; ++i) {
        if (archive.db.FileToFolder[i] == kNoFolder)
            continue;
        const Byte* data = nullptr;
        status = feed->WaitForEntry(i, data);
        if (status == SZ_OK)
            status = archive.Consumed(*feed, i);
    }
    if (feed)
        feed->Stop();
    ReportStats(options, feed.get(), ThreadProcessorSeconds() - start);
    return status;
}
