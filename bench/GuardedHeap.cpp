// malloc, calloc, realloc and free of the fuzz program, in the way of a page heap. One region of
// address space is reserved at start; a block gets whole committed pages followed by one page that
// stays reserved (no access), and the block is placed so that it ends, rounded up to 16 bytes,
// exactly at that page. The bytes between the block's end and the page, and the unused start of
// its first page, carry a pattern that free checks. Freed pages are decommitted and the slot is
// reused only for a block of the same page count, newest last.
#include "GuardedHeap.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kAlign = 16;
constexpr size_t kMaxReusedPages = 4096;
constexpr unsigned char kPattern = 0xFD;
// Large blocks are seldom reused, so the region fills up; the program is asked to start again
// while this much is left, so that no case runs it dry half-way.
constexpr size_t kRestartMarginPages = (512u << 20) / kPage;

struct Slot {
    uint32_t size;         // bytes asked for; kFree when the slot holds no block
    uint32_t pages;        // committed pages before the guard page
    uint32_t offset;       // block start within its first page
    uint32_t nextFree;     // next free slot of the same page count (page index + 1, 0 = none)
};
constexpr uint32_t kFree = 0xFFFFFFFF;

char* g_base = nullptr;
size_t g_pages = 0;        // pages of the region
size_t g_used = 0;         // pages handed out so far (bump pointer)
Slot* g_slots = nullptr;   // one per page; meaningful at a slot's first page
uint32_t g_freeHeads[kMaxReusedPages + 1];
volatile LONG g_lock = 0;
unsigned long g_errors = 0;
bool g_exhausted = false;

struct Lock {
    Lock() { while (InterlockedExchange(&g_lock, 1) != 0) SwitchToThread(); }
    ~Lock() { InterlockedExchange(&g_lock, 0); }
};

void Report(const char* what, const void* block)
{
    ++g_errors;
    fprintf(stderr, "heap: %s at %p\n", what, block);
    fflush(stderr);
}

bool Init()
{
    if (g_base != nullptr)
        return true;
    // As much as the process can get (the program is large-address aware), down to 256 MB.
    for (size_t megabytes = 2560; megabytes >= 256 && g_base == nullptr; megabytes -= 256) {
        g_base = static_cast<char*>(VirtualAlloc(nullptr, megabytes << 20, MEM_RESERVE, PAGE_NOACCESS));
        g_pages = (megabytes << 20) / kPage;
    }
    if (g_base == nullptr)
        return false;
    g_slots = static_cast<Slot*>(VirtualAlloc(nullptr, g_pages * sizeof(Slot), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    return g_slots != nullptr;
}

size_t Rounded(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

uint32_t TakeSlot(size_t pages)
{
    if (pages <= kMaxReusedPages && g_freeHeads[pages] != 0) {
        const uint32_t first = g_freeHeads[pages] - 1;
        g_freeHeads[pages] = g_slots[first].nextFree;
        return first;
    }
    if (g_used + pages + 1 > g_pages) {
        g_exhausted = true;
        return kFree;
    }
    const uint32_t first = static_cast<uint32_t>(g_used);
    g_used += pages + 1;
    return first;
}

void* Allocate(size_t size)
{
    Lock lock;
    if (!Init() || size > 0x7FFF0000u)
        return nullptr;
    const size_t rounded = Rounded(size == 0 ? 1 : size);
    const size_t pages = (rounded + kPage - 1) / kPage;
    const uint32_t first = TakeSlot(pages);
    if (first == kFree)
        return nullptr;
    char* start = g_base + first * kPage;
    if (VirtualAlloc(start, pages * kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        if (pages <= kMaxReusedPages) {
            g_slots[first].nextFree = g_freeHeads[pages];
            g_freeHeads[pages] = first + 1;
        }
        return nullptr;
    }
    char* block = start + pages * kPage - rounded;
    memset(start, kPattern, block - start);
    memset(block + size, kPattern, rounded - size);
    const uint32_t page = static_cast<uint32_t>((block - g_base) / kPage);
    g_slots[page] = {static_cast<uint32_t>(size), static_cast<uint32_t>(pages), static_cast<uint32_t>(block - (g_base + page * kPage)), 0};
    if (page != first)
        g_slots[first].size = kFree - 1;  // the slot's first page holds no block start
    return block;
}

// The slot record of a block, or null (reported) when pointer is no live block.
Slot* SlotOf(void* pointer, const char* caller)
{
    char* p = static_cast<char*>(pointer);
    if (g_base == nullptr || p < g_base || p >= g_base + g_pages * kPage) {
        Report(caller[0] == 'f' ? "free of memory this heap did not hand out" : "realloc of memory this heap did not hand out", pointer);
        return nullptr;
    }
    Slot& slot = g_slots[(p - g_base) / kPage];
    if (slot.size == kFree || slot.size == kFree - 1 || slot.offset != static_cast<uint32_t>((p - g_base) % kPage)) {
        Report("free of something that is not a live block (double free?)", pointer);
        return nullptr;
    }
    return &slot;
}

bool PatternIntact(const char* from, const char* to)
{
    for (const char* c = from; c < to; ++c)
        if (static_cast<unsigned char>(*c) != kPattern)
            return false;
    return true;
}

void Release(void* pointer)
{
    Lock lock;
    Slot* slot = SlotOf(pointer, "free");
    if (slot == nullptr)
        return;
    char* block = static_cast<char*>(pointer);
    const size_t size = slot->size;
    const size_t pages = slot->pages;
    char* end = block + Rounded(size == 0 ? 1 : size);
    char* start = end - pages * kPage;
    if (!PatternIntact(block + size, end))
        Report("written past the end of a block", pointer);
    if (!PatternIntact(start, block))
        Report("written before the start of a block", pointer);
    slot->size = kFree;
    VirtualFree(start, pages * kPage, MEM_DECOMMIT);
    const uint32_t first = static_cast<uint32_t>((start - g_base) / kPage);
    if (pages <= kMaxReusedPages) {
        g_slots[first].nextFree = g_freeHeads[pages];
        g_freeHeads[pages] = first + 1;
    }
}

bool SizeOf(void* pointer, size_t& size)
{
    Lock lock;
    Slot* slot = SlotOf(pointer, "realloc");
    size = slot != nullptr ? slot->size : 0;
    return slot != nullptr;
}

}  // namespace

namespace guardedheap {

unsigned long Errors() { return g_errors; }
bool Exhausted() { return g_exhausted || (g_base != nullptr && g_pages - g_used < kRestartMarginPages); }

}  // namespace guardedheap

extern "C" {

void* malloc(size_t size) { return Allocate(size); }

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = Allocate(count * size);
    if (block != nullptr)
        memset(block, 0, count * size);
    return block;
}

void free(void* pointer)
{
    if (pointer != nullptr)
        Release(pointer);
}

void* realloc(void* pointer, size_t size)
{
    if (pointer == nullptr)
        return Allocate(size);
    if (size == 0) {
        Release(pointer);
        return nullptr;
    }
    size_t old;
    if (!SizeOf(pointer, old))
        return nullptr;
    void* block = Allocate(size);
    if (block == nullptr)
        return nullptr;
    memcpy(block, pointer, old < size ? old : size);
    Release(pointer);
    return block;
}

}  // extern "C"
