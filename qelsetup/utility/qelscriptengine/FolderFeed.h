#pragma once

#include <7z.h>

class CArchiveInput;

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the decoding side of one extraction cost, for whoever measures it.
struct FolderFeedStats {
    unsigned threads = 0;
    double decoderSeconds = 0;  // processor time of the decoding threads together
};

// The C runtime's heap as the decoder takes an allocator, and the read-ahead of every reader of an
// archive, the one that opens it and each decoding thread.
const ISzAlloc* CrtAllocator();
constexpr size_t kArchiveLookAheadBytes = 1 << 18;

// The calling thread's processor time so far (user and kernel), in seconds.
double ThreadProcessorSeconds();

// How many folders of db to decode at once: requested, or with 0 one per processor; at most one
// per folder that holds files, and only as many as free memory holds beside the archive, each
// with the largest folder, and 32 MB to spare. At least one.
unsigned DecodingThreads(const CSzArEx& db, unsigned requested);

// Decodes the folders (solid blocks) of an opened archive on threads of their own, several
// folders at once, while one consumer takes the entries in archive order. Folders are started in
// archive order, each as soon as a thread is free and it fits in memory: the folders being
// decoded or not yet consumed take at most threads x the largest folder + a few megabytes. Each
// file's checksum is checked as soon as its bytes are final, and the consumer may take a file
// while the rest of its folder is still being decoded. A folder that fails stops the folders
// after it at once; the consumer meets the failure when it reaches that folder, so it sees the
// same entries and the same result whatever the number of threads.
class CFolderFeed
{
public:
    // db: the archive opened from input, where each thread gets a stream of its own.
    CFolderFeed(const CSzArEx& db, CArchiveInput& input, unsigned threads);
    ~CFolderFeed();
    CFolderFeed(const CFolderFeed&) = delete;
    CFolderFeed& operator=(const CFolderFeed&) = delete;

    bool Start();
    // Stops every decoding thread (within one decoding step) and waits for them.
    void Stop();

    // Waits until entry i's bytes are decoded and checked. Returns SZ_OK with data pointing at
    // them, or the status that ended the decoding of its folder before it got there.
    SRes WaitForEntry(UInt32 i, const Byte*& data);
    // Entry i has been consumed: once its folder is complete, the whole pages before its end go
    // back to the system, a few megabytes at a time.
    void Written(UInt32 i);
    // The consumer is done with folder: waits until its decoding has ended, frees its buffer,
    // and returns how the decoding ended (the folder's own checksum is checked at its end).
    SRes Release(UInt32 folder);

    unsigned Threads() const { return static_cast<unsigned>(m_workers.size()); }
    // The time the consumer waited for the first entry of a folder, in all, and how often.
    double BoundaryWaitSeconds() const { return m_boundaryWait; }
    unsigned BoundaryWaits() const { return m_boundaryWaits; }
    FolderFeedStats Stats() const;

private:
    class CWorker;
    struct Slot;

    void Run(CWorker& worker);
    bool Claim(UInt32& folder, Slot*& slot);
    SRes Decode(CWorker& worker, UInt32 folder, Slot& slot);
    bool OnFinalBytes(CWorker& worker, size_t finalBytes);
    bool ShouldStop(UInt32 folder) const;
    Slot* Find(UInt32 folder);
    UInt64 Live() const;
    UInt64 Offset(UInt32 i) const;

    const CSzArEx& m_db;
    CArchiveInput& m_input;
    UInt64 m_budget = 0;
    std::vector<std::unique_ptr<CWorker>> m_workers;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex (a slot's buffer contents follow its readyEnd and its end).
    std::vector<Slot> m_slots;
    UInt32 m_nextFolder = 0;       // the next folder to start
    UInt32 m_stopFrom;             // folders from here on are not decoded (one before failed)
    bool m_stop = false;

    double m_boundaryWait = 0;  // the consumer's own
    unsigned m_boundaryWaits = 0;
};
