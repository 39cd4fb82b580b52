/*
 * Runs the folders of an opened 7z archive on decoding threads and hands their entries to one
 * consumer in archive order. Each CWorker thread loops in Run: Claim takes the next folder that
 * holds files once a Slot is free and the memory budget allows, and Decode fills a committed
 * buffer through DecodeFolderInSteps. After each step, OnFinalBytes checks the CRCs of entries
 * that became final and advances the slot's readyEnd. The consumer calls WaitForEntry, Written and
 * Release; all shared state sits under m_mutex, and every change is announced on m_changed. Start
 * must follow construction, and the destructor runs Stop before any buffer is freed.
 */
#include "FolderFeed.h"
#include "ArchiveInput.h"
#include "FolderDecoder.h"

#include "../base/DebugOutput.h"

#include <7zCrc.h>

#include <windows.h>

#include <cstdlib>
#include <system_error>

using namespace qel;

namespace {

// The allocator handed to the decoder: a zero-size request gives null instead of whatever
// malloc(0) would return.
void* AllocBlock(ISzAllocPtr, size_t size) { return size != 0 ? malloc(size) : nullptr; }
void FreeBlock(ISzAllocPtr, void* address) { free(address); }
const ISzAlloc kCrtAlloc = {AllocBlock, FreeBlock};

// How much a thread decodes before it tells the consumer what is ready.
constexpr size_t kDecodeStepBytes = 1 << 18;
// How far beyond threads x the largest folder the next folder's decoding may reach into memory
// while the consumer still holds the ones before: enough for a thread done with a small folder to
// start a large one beside another large one still being decoded. With the program's own memory
// (about 20 MB) it stays within the 32 MB that peak memory may take beyond the archive and
// threads x the largest folder.
constexpr UInt64 kDecodeAheadBytes = 12 << 20;
// Consumed bytes of a complete folder go back to the system in pieces of at least this size.
constexpr size_t kGiveBackBytes = 1 << 20;
// Written rounds a consumed end down to a multiple of this, so MEM_DECOMMIT covers only whole
// pages of a folder buffer.
constexpr size_t kPageBytes = 4096;
// Marks a Slot that holds no folder; Find(kNoFolder) is how Claim locates a free slot.
constexpr UInt32 kNoFolder = static_cast<UInt32>(-1);

// A FILETIME counts 100-nanosecond units in two 32-bit halves; joined and divided by 1e7 they give
// seconds.
double Seconds(const FILETIME& time)
{
    return ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
}

// The memory DecodingThreads keeps free beside the archive and the folder buffers when it sizes
// the thread count.
constexpr UInt64 kSpareBytes = 32 << 20;

// Wall-clock seconds from the performance counter, used only to time the consumer's waits at the
// start of a folder.
double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Reserves and commits the whole unpacked size at once, so Written can later decommit consumed
// pages piece by piece and FreeFolderBuffer can release everything in one call. A size of zero
// gives null, which Decode accepts.
Byte* AllocateFolderBuffer(size_t size)
{
    if (size == 0)
        return nullptr;
    void* buffer = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (buffer == nullptr) {
        XM_LOG_LINE(L"VirtualAlloc of %lu bytes failed!", static_cast<unsigned long>(size));
        XM_FAILURE_TAILS();
    }
    return static_cast<Byte*>(buffer);
}

void FreeFolderBuffer(Byte* buffer)
{
    if (buffer != nullptr && !VirtualFree(buffer, 0, MEM_RELEASE)) {
        XM_LOG_LINE(L"VirtualFree(MEM_RELEASE) failed!");
        XM_FAILURE_TAILS();
    }
}

}  // namespace

const ISzAlloc* CrtAllocator() { return &kCrtAlloc; }

// Returns 0 when the times cannot be read, so Stats then counts nothing for that thread.
double ThreadProcessorSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    return Seconds(kernel) + Seconds(user);
}

unsigned DecodingThreads(const CSzArEx& db, unsigned requested)
{
    UInt32 folders = 0;
    UInt64 largest = 0;
    // Counts only the folders that hold files, where FolderToFile of the folder and of the next
    // one differ, and finds the largest unpacked size among them.
    for (UInt32 folder = 0; folder < db.db.NumFolders; ++folder) {
        if (db.FolderToFile[folder] == db.FolderToFile[folder + 1])
            continue;
        ++folders;
        const UInt64 size = SzAr_GetFolderUnpackSize(&db.db, folder);
        largest = size > largest ? size : largest;
    }
    // Example: 8 processors and 3 folders with files give 3 threads. With no such folders the
    // count is 0, and the next test turns that into 1.
    UInt64 threads = requested != 0 ? requested : GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (threads > folders)
        threads = folders;
    // With one thread, or when every folder unpacks to nothing, there is no memory to check.
    if (threads <= 1 || largest == 0)
        return threads <= 1 ? 1 : static_cast<unsigned>(threads);
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory)) {
        XM_LOG_LINE(L"GlobalMemoryStatusEx failed!");
        XM_FAILURE_TAILS();
        return 1;
    }
    // The archive's end: the start of the packed data plus the position past the last pack stream,
    // counted as memory the archive takes.
    const UInt64 archive = db.dataPos + db.db.PackPositions[db.db.NumPackStreams];
    const UInt64 available = memory.ullAvailPhys < memory.ullAvailVirtual ? memory.ullAvailPhys : memory.ullAvailVirtual;
    // Example: 1000 MB available, a 100 MB archive, 32 MB to spare and a 200 MB largest folder
    // give (1000 - 100 - 32) / 200 = 4 threads, using integer division.
    const UInt64 fits = available > archive + kSpareBytes ? (available - archive - kSpareBytes) / largest : 0;
    if (fits < threads) {
        XM_LOG_LINE(L"Extract7zToDirectory: %u MB of free memory hold %u of %u decoding threads",
               static_cast<unsigned>(available >> 20), static_cast<unsigned>(fits > 1 ? fits : 1), static_cast<unsigned>(threads));
        threads = fits > 1 ? fits : 1;
    }
    return static_cast<unsigned>(threads);
}

// One folder's bytes as a decoding thread and the consumer share them. The buffer is the
// decoder's output and dictionary until the folder's decoding has ended; after that the consumer
// gives back, page by page, what it has consumed.
struct CFolderFeed::Slot {
    UInt32 folder = kNoFolder;
    Byte* buffer = nullptr;
    size_t size = 0;
    UInt32 readyEnd = 0;   // the folder's entries before this one are ready
    bool ended = false;    // decoded to the end and checked, or failed (status)
    SRes status = SZ_OK;
    size_t givenBack = 0;  // leading bytes already returned to the system
    // Bytes the slot still holds in memory: 0 for a free slot, otherwise the folder size less what
    // Written has decommitted. The sum over all slots is what Claim weighs against the budget.
    size_t Live() const { return folder == kNoFolder ? 0 : size - givenBack; }
};

// A decoding thread: its own stream of the archive and read-ahead, and what it knows about the
// folder it decodes.
class CFolderFeed::CWorker : private IFolderProgress
{
public:
    // Only the look-ahead vtable is set up here; the buffer and the stream come in Prepare, which
    // Start calls before the thread runs.
    explicit CWorker(CFolderFeed& feed) : m_feed(feed) { LookToRead2_CreateVTable(&m_look, False); }
    ~CWorker() { free(m_lookBuffer); }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Returns false when either the read-ahead buffer or the stream is missing; the destructor
    // frees the buffer in both cases.
    bool Prepare(ISeekInStreamPtr stream)
    {
        m_lookBuffer = static_cast<Byte*>(malloc(kArchiveLookAheadBytes));
        if (m_lookBuffer == nullptr || stream == nullptr)
            return false;
        m_look.buf = m_lookBuffer;
        m_look.bufSize = kArchiveLookAheadBytes;
        m_look.realStream = stream;
        LookToRead2_INIT(&m_look);
        return true;
    }

    ILookInStreamPtr Input() { return &m_look.vt; }
    IFolderProgress& Progress() { return *this; }

    // Decoding thread's own, while it decodes a folder.
    Slot* decoding = nullptr;
    // The first entry of the folder being decoded that is not yet checked. OnFinalBytes advances
    // it, and Decode compares it with the folder's end.
    UInt32 nextEntry = 0;
    // Why OnFinalBytes stopped the decoding (SZ_ERROR_FAIL or SZ_ERROR_CRC). Decode reports this
    // in place of SZ_ERROR_PROGRESS.
    SRes failure = SZ_OK;

    std::thread thread;
    double processorSeconds = 0;

private:
    // Forwards the decoder's progress callback to the feed together with this worker, whose
    // decoding slot tells which folder it concerns.
    bool OnFinalBytes(size_t finalBytes) override { return m_feed.OnFinalBytes(*this, finalBytes); }

    CFolderFeed& m_feed;
    CLookToRead2 m_look{};
    Byte* m_lookBuffer = nullptr;
};

CFolderFeed::CFolderFeed(const CSzArEx& db, CArchiveInput& input, unsigned threads)
    : m_db(db), m_input(input), m_stopFrom(db.db.NumFolders)
{
    UInt64 largest = 0;
    // The budget uses the largest of all folders, including those without files, unlike
    // DecodingThreads.
    for (UInt32 folder = 0; folder < db.db.NumFolders; ++folder) {
        const UInt64 size = SzAr_GetFolderUnpackSize(&db.db, folder);
        largest = size > largest ? size : largest;
    }
    if (threads == 0)
        threads = 1;
    // Example: 2 threads and a 100 MB largest folder give a budget of 212 MB.
    m_budget = threads * largest + kDecodeAheadBytes;
    // There is one slot more than there are threads, so a thread can claim a new folder while the
    // consumer still holds a finished one.
    m_slots.resize(threads + 1);
    for (unsigned n = 0; n < threads; ++n)
        m_workers.emplace_back(new CWorker(*this));
}

CFolderFeed::~CFolderFeed()
{
    // Stop joins every thread before the buffers are freed, so no decoder is still writing into a
    // buffer when it is released.
    Stop();
    for (Slot& slot : m_slots)
        FreeFolderBuffer(slot.buffer);
}

bool CFolderFeed::Start()
{
    for (std::unique_ptr<CWorker>& worker : m_workers) {
        // On failure this returns early and leaves any threads already started running; the
        // destructor's Stop ends them.
        if (!worker->Prepare(m_input.NewStream())) {
            XM_LOG_LINE(L"Extract7zToDirectory: the archive cannot be read by a decoding thread");
            return false;
        }
        try {
            CWorker* w = worker.get();
            worker->thread = std::thread([this, w] { Run(*w); });
        } catch (const std::system_error&) {
            XM_LOG_LINE(L"Extract7zToDirectory: a decoding thread could not be started");
            return false;
        }
    }
    return true;
}

void CFolderFeed::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stop is set under the lock before the notify, so a thread between its check and its
        // wait cannot miss the wake-up. Decoders see the flag at their next OnFinalBytes through
        // ShouldStop.
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::unique_ptr<CWorker>& worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
}

FolderFeedStats CFolderFeed::Stats() const
{
    FolderFeedStats stats;
    stats.threads = Threads();
    for (const std::unique_ptr<CWorker>& worker : m_workers)
        stats.decoderSeconds += worker->processorSeconds;
    return stats;
}

UInt64 CFolderFeed::Offset(UInt32 i) const
{
    // The byte offset of entry i within its folder's unpacked output: its unpack position less
    // that of the folder's first entry.
    return m_db.UnpackPositions[i] - m_db.UnpackPositions[m_db.FolderToFile[m_db.FileToFolder[i]]];
}

CFolderFeed::Slot* CFolderFeed::Find(UInt32 folder)
{
    // A linear scan; with kNoFolder it finds a free slot.
    for (Slot& slot : m_slots)
        if (slot.folder == folder)
            return &slot;
    return nullptr;
}

UInt64 CFolderFeed::Live() const
{
    UInt64 live = 0;
    for (const Slot& slot : m_slots)
        live += slot.Live();
    return live;
}

// Callers hold m_mutex.
bool CFolderFeed::ShouldStop(UInt32 folder) const { return m_stop || folder >= m_stopFrom; }

// Takes the next folder, in archive order, once a slot is free and the folder fits beside what
// is decoded or not yet consumed. False when there is nothing left to decode.
bool CFolderFeed::Claim(UInt32& folder, Slot*& slot)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Folders without files are skipped and never decoded.
        while (m_nextFolder < m_db.db.NumFolders && m_db.FolderToFile[m_nextFolder] == m_db.FolderToFile[m_nextFolder + 1])
            ++m_nextFolder;
        if (m_nextFolder >= m_db.db.NumFolders || ShouldStop(m_nextFolder))
            return false;
        const UInt64 size = SzAr_GetFolderUnpackSize(&m_db.db, m_nextFolder);
        Slot* free = Find(kNoFolder);
        // Example: with a 212 MB budget, 150 MB live and a 70 MB folder, Claim waits until Written
        // or Release brings Live down to 142 MB or less.
        if (free != nullptr && Live() + size <= m_budget) {
            *free = Slot();
            free->folder = m_nextFolder;
            free->size = static_cast<size_t>(size);
            free->readyEnd = m_db.FolderToFile[m_nextFolder];
            folder = m_nextFolder++;
            slot = free;
            return true;
        }
        m_changed.wait(lock);
    }
}

void CFolderFeed::Run(CWorker& worker)
{
    UInt32 folder = 0;
    Slot* slot = nullptr;
    while (Claim(folder, slot)) {
        const SRes status = Decode(worker, folder, *slot);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stop that came from outside shows as SZ_ERROR_PROGRESS with no worker failure and
            // leaves m_stopFrom alone. Only the earliest failing folder lowers it, so later
            // folders stop while earlier ones still finish.
            slot->ended = true;
            slot->status = status;
            // A folder that failed on its own: the ones after it are of no use any more.
            if (status != SZ_OK && !(status == SZ_ERROR_PROGRESS && worker.failure == SZ_OK) && folder < m_stopFrom)
                m_stopFrom = folder + 1;
        }
        m_changed.notify_all();
    }
    // Read on the worker's own thread after its last folder, because the call measures the calling
    // thread.
    worker.processorSeconds = ThreadProcessorSeconds();
}

SRes CFolderFeed::Decode(CWorker& worker, UInt32 folder, Slot& slot)
{
    worker.failure = SZ_OK;
    const UInt64 size = SzAr_GetFolderUnpackSize(&m_db.db, folder);
    // A folder larger than size_t can hold is reported as out of memory.
    if (static_cast<size_t>(size) != size)
        return SZ_ERROR_MEM;
    Byte* buffer = AllocateFolderBuffer(static_cast<size_t>(size));
    if (buffer == nullptr && size != 0)
        return SZ_ERROR_MEM;
    {
        // The buffer is published under the lock because Written and Release read slot.buffer on
        // the consumer's thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.buffer = buffer;
    }
    worker.decoding = &slot;
    worker.nextEntry = m_db.FolderToFile[folder];
    SRes status = DecodeFolderInSteps(m_db.db, folder, worker.Input(), m_db.dataPos, buffer, slot.size, &kCrtAlloc,
                                      kDecodeStepBytes, worker.Progress());
    if (status == SZ_ERROR_PROGRESS && worker.failure != SZ_OK)
        status = worker.failure;
    // A clean end that left entries of the folder unchecked means those entries do not fit its
    // output, and it is reported as SZ_ERROR_FAIL.
    if (status == SZ_OK && worker.nextEntry != m_db.FolderToFile[folder + 1])
        status = SZ_ERROR_FAIL;
    return status;
}

// Checks the entries whose bytes became final and tells the consumer.
bool CFolderFeed::OnFinalBytes(CWorker& worker, size_t finalBytes)
{
    Slot& slot = *worker.decoding;
    const UInt32 folder = slot.folder;
    const UInt32 end = m_db.FolderToFile[folder + 1];
    // Entries are checked in order, and the loop stops at the first one not wholly final. readyEnd
    // therefore only grows and always marks a prefix of the folder's entries.
    for (; worker.nextEntry < end; ++worker.nextEntry) {
        const UInt32 i = worker.nextEntry;
        // Skips indices in the range that have no bytes in this folder.
        if (m_db.FileToFolder[i] != folder)
            continue;
        const UInt64 from = Offset(i);
        const UInt64 to = from + SzArEx_GetFileSize(&m_db, i);
        // An entry that reaches past the folder's unpacked size fails the folder instead of being
        // read beyond the buffer.
        if (to > slot.size) {
            worker.failure = SZ_ERROR_FAIL;
            break;
        }
        if (to > finalBytes)
            break;
        // Example: an entry at offset 200 KB with 100 KB ends at 300 KB, which is past a
        // finalBytes of 256 KB, so it waits for the next step. Once final, its CRC is computed
        // over buffer[from, to) if the archive stores one.
        if (SzBitWithVals_Check(&m_db.CRCs, i) &&
            CrcCalc(slot.buffer + static_cast<size_t>(from), static_cast<size_t>(to - from)) != m_db.CRCs.Vals[i]) {
            worker.failure = SZ_ERROR_CRC;
            break;
        }
    }
    bool stop;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.readyEnd = worker.nextEntry;
        stop = ShouldStop(folder);
    }
    m_changed.notify_all();
    // Returning false makes DecodeFolderInSteps end with SZ_ERROR_PROGRESS; Decode then puts
    // worker.failure in its place if one was set.
    return !stop && worker.failure == SZ_OK;
}

SRes CFolderFeed::WaitForEntry(UInt32 i, const Byte*& data)
{
    const UInt32 folder = m_db.FileToFolder[i];
    // Only waits for a folder's first entry are timed, as they show how far decoding lags behind
    // the consumer at folder boundaries.
    const bool first = m_db.FolderToFile[folder] == i;
    double waitedSince = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Slot* slot = Find(folder);
        if (slot != nullptr && i < slot->readyEnd) {
            data = slot->buffer + Offset(i);
            if (waitedSince != 0) {
                m_boundaryWait += Now() - waitedSince;
                ++m_boundaryWaits;
            }
            return SZ_OK;
        }
        // The folder ended before i became ready. A clean status there still means i was never
        // checked, hence SZ_ERROR_FAIL.
        if (slot != nullptr && slot->ended)
            return slot->status != SZ_OK ? slot->status : SZ_ERROR_FAIL;
        // With no slot and a stop in force, the folder will never be claimed. With no slot and no
        // stop, the folder is not claimed yet, and the loop waits.
        if (slot == nullptr && ShouldStop(folder))
            return SZ_ERROR_FAIL;
        if (first && waitedSince == 0)
            waitedSince = Now();
        m_changed.wait(lock);
    }
}

void CFolderFeed::Written(UInt32 i)
{
    const UInt32 folder = m_db.FileToFolder[i];
    Byte* start = nullptr;
    size_t from = 0, to = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot* slot = Find(folder);
        // Only a folder that ended cleanly gives back pages, because during decoding the buffer is
        // still the decoder's dictionary.
        if (slot == nullptr || !slot->ended || slot->status != SZ_OK)
            return;
        // The entry's end, rounded down to a page boundary. Example: an end at 5,000,000 gives
        // 4,997,120, which is 1220 pages. With givenBack at 0 that is more than 1 MB, so [0,
        // 4,997,120) is decommitted.
        to = static_cast<size_t>(Offset(i) + SzArEx_GetFileSize(&m_db, i)) & ~(kPageBytes - 1);
        if (to < slot->givenBack + kGiveBackBytes)
            return;
        start = slot->buffer;
        from = slot->givenBack;
    }
    // Decommitted outside the lock. Only the consumer changes givenBack or clears an ended slot,
    // so neither moves in the meantime.
    if (!VirtualFree(start + from, to - from, MEM_DECOMMIT)) {
        XM_LOG_LINE(L"VirtualFree(MEM_DECOMMIT) of folder %u failed!", static_cast<unsigned>(folder));
        XM_FAILURE_TAILS();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Slot* slot = Find(folder))
            slot->givenBack = to;
    }
    m_changed.notify_all();
}

SRes CFolderFeed::Release(UInt32 folder)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot* slot = Find(folder);
    // Waits while the folder is still being decoded; m_stop also ends the wait, so a Release after
    // Stop returns instead of blocking.
    m_changed.wait(lock, [&] { return slot == nullptr || slot->ended || m_stop; });
    // SZ_ERROR_FAIL when the folder was never claimed, or when Stop ended the wait before the
    // decoding did.
    if (slot == nullptr || !slot->ended)
        return SZ_ERROR_FAIL;
    const SRes status = slot->status;
    FreeFolderBuffer(slot->buffer);
    *slot = Slot();
    lock.unlock();
    m_changed.notify_all();
    return status;
}
