// qelbench_fuzz: feeds damaged and random inputs to the installer's readers and counts what goes
// wrong. Every case is made from (seed, case number) alone, so any case can be made again.
//
//   qelbench_fuzz archive SEED FIRST COUNT BASES_DIR SANDBOX   damaged copies of BASES_DIR\*.7z
//                                                              through Lua_UnCompress7z (file mode)
//   qelbench_fuzz cmdline SEED FIRST COUNT                     random and over-long command lines
//                                                              through the command-line parser and
//                                                              the single-instance guard's name
//   qelbench_fuzz skin SEED FIRST COUNT BASES_DIR              damaged copies of BASES_DIR\*.zip
//                                                              through the skin package reader, the
//                                                              layout builder and painting
//   qelbench_fuzz heapcheck                                    shows that the guarded heap catches
//                                                              an overrun (ends with a crash line)
//
// Prints "case N: ..." for every finding and ends with one line
//   "mode M first F cases C outside O heap H wrong W succeeded S seconds T"
// A fault prints "crash case N code X" and ends the process with code 3; when the heap's address
// space runs out the program prints "restart case N" and ends with code 4. The driver
// (fuzz-inputs.sh) starts it again after that case.
#include "FuzzCases.h"
#include "GuardedHeap.h"

#include "support/TestSupport.h"

#include "qelinstaller/AppInstance.h"
#include "qelinstaller/CommandLine.h"
#include "utility/base/Handles.h"
#include "utility/base/TextConvert.h"
#include "utility/qelscriptengine/FileApi.h"
#include "utility/qelscriptengine/QELScriptEngine.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

using fuzz::Below;
using fuzz::CaseRandom;
using fuzz::Figures;
using fuzz::Random;

namespace {

volatile long g_case = -1;
Figures g_figures;
const wchar_t* g_mode = L"";
long g_first = 0;
LARGE_INTEGER g_start;

void PrintSummary()
{
    LARGE_INTEGER end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&end);
    printf("mode %ls first %ld cases %ld outside %ld heap %lu wrong %ld succeeded %ld seconds %.1f\n",
           g_mode, g_first, g_figures.cases, g_figures.outside, guardedheap::Errors(), g_figures.findings,
           g_figures.succeeded, double(end.QuadPart - g_start.QuadPart) / double(frequency.QuadPart));
    fflush(stdout);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    // Where it happened, as module and offset, for addr2line on the module.
    const void* address = info->ExceptionRecord->ExceptionAddress;
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module))
        GetModuleFileNameW(module, name, MAX_PATH);
    printf("crash case %ld code 0x%08lX at %ls+0x%lX\n", g_case, info->ExceptionRecord->ExceptionCode, name,
           static_cast<unsigned long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
    PrintSummary();
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// An allocation that fails ends the installer as a fault would (std::bad_alloc is not caught);
// here it is a crash of the case, unless the guarded heap's own region ran out under earlier
// cases, in which case the case runs again in a fresh process.
void ReportOutOfMemory()
{
    if (guardedheap::Exhausted() && g_case != g_first) {
        printf("restart case %ld\n", g_case);
        PrintSummary();
        TerminateProcess(GetCurrentProcess(), 4);
    }
    printf("crash case %ld code out of memory\n", g_case);
    PrintSummary();
    TerminateProcess(GetCurrentProcess(), 3);
}

// Faults are reported at their first chance: a handler further up must not hide a bad access.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* info)
{
    switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case STATUS_HEAP_CORRUPTION:
    case STATUS_STACK_BUFFER_OVERRUN:
        return ReportCrash(info);
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
}

// ---- archives ----------------------------------------------------------------------------

void Put(std::string& bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

uint64_t Get(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The start header: bytes 12..31 hold the next header's offset, size and CRC; bytes 8..11 the
// CRC of those 20 bytes. Keeping the CRCs right lets the damage reach the parser behind them.
constexpr size_t kStartHeader = 32;

void FixNextHeaderCrc(std::string& bytes)
{
    const uint64_t offset = Get(bytes, 12, 8);
    const uint64_t size = Get(bytes, 20, 8);
    if (offset <= bytes.size() - kStartHeader && size <= bytes.size() - kStartHeader - offset)
        Put(bytes, 28, fuzz::Crc32(bytes.data() + kStartHeader + offset, static_cast<size_t>(size)), 4);
}

void FixStartHeaderCrc(std::string& bytes) { Put(bytes, 8, fuzz::Crc32(bytes.data() + 12, 20), 4); }

// A 7z NUMBER (the header's variable-length integer) of an extreme value, 1 to 9 bytes.
std::string ExtremeNumber(Random& random)
{
    switch (Below(random, 5)) {
    case 0: return std::string(1, '\x7F');
    case 1: return std::string("\xBF\xFF", 2);
    case 2: return std::string("\xEF\xFF\xFF\xFF", 4);
    case 3: return std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 9);
    default: return std::string(9, '\xFF');
    }
}

std::string Damage(const std::string& original, Random& random, std::string& what)
{
    std::string bytes = original;
    const size_t size = bytes.size();
    const bool headerReadable = size > kStartHeader && Get(bytes, 12, 8) < size - kStartHeader;
    const size_t headerAt = headerReadable ? kStartHeader + static_cast<size_t>(Get(bytes, 12, 8)) : size;
    switch (Below(random, 5)) {
    case 0: {  // truncation: half of them within the start header or the end header
        size_t length = Below(random, size);
        if (random() % 2 == 0)
            length = random() % 2 == 0 ? Below(random, 48) : headerAt + Below(random, size - headerAt + 1);
        bytes.resize(length < size ? length : size - 1);
        what = "truncated to " + std::to_string(bytes.size());
        return bytes;
    }
    case 1: {  // byte flips anywhere, CRCs left as they are
        const int flips = 1 + static_cast<int>(Below(random, 8));
        for (int i = 0; i < flips; ++i)
            bytes[Below(random, size)] ^= static_cast<char>(1 + Below(random, 255));
        what = std::to_string(flips) + " bytes flipped";
        return bytes;
    }
    case 2: {  // start-header fields set to extremes, its CRC made right
        const int field = static_cast<int>(Below(random, 3));
        const size_t at = 12 + 8 * field;
        const int width = field == 2 ? 4 : 8;
        Put(bytes, at, fuzz::Extreme(random, Get(bytes, at, width)), width);
        FixStartHeaderCrc(bytes);
        what = std::string("start header field ") + "012"[field] + " extreme";
        return bytes;
    }
    case 3: {  // a number of the end header set to an extreme, both CRCs made right
        if (headerAt >= size)
            return Damage(original, random, what);
        const size_t at = headerAt + Below(random, size - headerAt);
        const std::string number = ExtremeNumber(random);
        bytes.replace(at, std::min(number.size(), size - at), number.substr(0, size - at));
        FixNextHeaderCrc(bytes);
        FixStartHeaderCrc(bytes);
        what = "end header number at " + std::to_string(at) + " extreme";
        return bytes;
    }
    default: {  // byte flips in the end header, both CRCs made right
        if (headerAt >= size)
            return Damage(original, random, what);
        const int flips = 1 + static_cast<int>(Below(random, 4));
        for (int i = 0; i < flips; ++i)
            bytes[headerAt + Below(random, size - headerAt)] ^= static_cast<char>(1 + Below(random, 255));
        FixNextHeaderCrc(bytes);
        FixStartHeaderCrc(bytes);
        what = std::to_string(flips) + " end header bytes flipped, CRCs fixed";
        return bytes;
    }
    }
}

// Names of the entries of a folder (not recursive), for the look beside the destination.
std::set<std::wstring> Listing(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.insert(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

const char kExtractChunk[] =
    "function qelfuzz_extract(archive, destination)\n"
    "  return Lua_UnCompress7z(archive, destination, true, nil, function() return 1 end)\n"
    "end\n";

bool ExtractThroughScript(lua_State* L, const std::wstring& archive, const std::wstring& destination)
{
    lua_getglobal(L, "qelfuzz_extract");
    lua_pushstring(L, qel::WideToUtf8(archive.data(), archive.size()).c_str());
    lua_pushstring(L, qel::WideToUtf8(destination.data(), destination.size()).c_str());
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        printf("case %ld: script error %s\n", g_case, lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    const bool ok = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return ok;
}

int RunArchives(uint64_t seed, long first, long count, const std::wstring& basesDir, const std::wstring& sandbox, Figures& figures)
{
    const std::vector<std::string> bases = fuzz::ReadFilesMatching(basesDir, L"*.7z");
    if (bases.empty()) {
        fprintf(stderr, "no *.7z in %ls\n", basesDir.c_str());
        return 2;
    }
    qel::QELScriptEngine& engine = qel::QELScriptEngine::Instance();
    lua_State* L = engine.GetState();
    if (!engine.RunChunk(kExtractChunk, sizeof kExtractChunk - 1, "=fuzz"))
        return 2;
    const std::wstring archive = sandbox + L"\\in.7z";
    const std::wstring destination = sandbox + L"\\d";
    const std::wstring parent = sandbox.substr(0, sandbox.find_last_of(L'\\'));
    CreateDirectoryW(parent.c_str(), nullptr);
    CreateDirectoryW(sandbox.c_str(), nullptr);
    const std::set<std::wstring> expectedInSandbox = {L"in.7z", L"d"};
    std::set<std::wstring> parentBefore = Listing(parent);
    const std::set<std::wstring> rootBefore = Listing(L"C:");

    for (long number = first; number < first + count; ++number) {
        g_case = number;
        Random random = CaseRandom(seed, number);
        std::string what;
        const std::string& base = bases[static_cast<size_t>(number) % bases.size()];
        if (!qeltest::WriteTextFile(archive, Damage(base, random, what)) || !CreateDirectoryW(destination.c_str(), nullptr)) {
            printf("case %ld: the sandbox %ls cannot be prepared\n", number, sandbox.c_str());
            return 2;
        }
        const unsigned long heapBefore = guardedheap::Errors();
        if (ExtractThroughScript(L, archive, destination))
            ++figures.succeeded;
        ++figures.cases;
        if (guardedheap::Errors() != heapBefore)
            printf("case %ld (base %zu, %s): heap error\n", number, static_cast<size_t>(number) % bases.size(), what.c_str());
        std::set<std::wstring> beside = Listing(sandbox);
        for (const std::wstring& name : expectedInSandbox)
            beside.erase(name);
        const bool escaped = !beside.empty() || Listing(parent) != parentBefore || Listing(L"C:") != rootBefore;
        if (escaped) {
            ++figures.outside;
            printf("case %ld (base %zu, %s): files outside the destination\n", number, static_cast<size_t>(number) % bases.size(), what.c_str());
            for (const std::wstring& name : beside)
                qel::DeleteDirectories(sandbox + L"\\" + name);
        }
        qel::DeleteDirectories(destination);
        if (GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // What the installer's own recursive delete leaves behind is a finding too; the
            // folder is moved aside so the next case starts clean.
            ++figures.findings;
            printf("case %ld (base %zu, %s): the recursive delete leaves part of the destination\n", number,
                   static_cast<size_t>(number) % bases.size(), what.c_str());
            const std::wstring aside = parent + L"\\left-" + std::to_wstring(number);
            if (!MoveFileW(destination.c_str(), aside.c_str())) {
                printf("case %ld: %ls cannot be moved aside\n", number, destination.c_str());
                return 2;
            }
            parentBefore.insert(aside.substr(parent.size() + 1));
        }
        if (guardedheap::Exhausted()) {
            printf("restart case %ld\n", number + 1);
            return 4;
        }
    }
    return 0;
}

// ---- command lines and the instance guard's name ----------------------------------------

wchar_t RandomChar(Random& random)
{
    static const wchar_t kFavourites[] = L"//// \t\"\"=:-\\aZ0\r\n\x1D\x1E\x1F";
    switch (Below(random, 8)) {
    case 0: return static_cast<wchar_t>(Below(random, 0x20));
    case 1: return static_cast<wchar_t>(0xD800 + Below(random, 0x800));  // lone surrogates
    case 2: return static_cast<wchar_t>(Below(random, 0x10000));
    default: return kFavourites[Below(random, sizeof kFavourites / sizeof kFavourites[0] - 1)];
    }
}

std::wstring RandomText(Random& random, size_t length)
{
    std::wstring text;
    text.reserve(length);
    static const wchar_t* kSwitches[] = {L"/InstallSlience true", L"/InstallListenWnd 0x1A", L"/InstallSlience",
                                         L"/InstallListenWnd \"", L"/\"", L" /path:\"C:\\a b\\\""};
    while (text.size() < length) {
        if (Below(random, 16) == 0)
            text += kSwitches[Below(random, sizeof kSwitches / sizeof kSwitches[0])];
        else
            text += RandomChar(random);
    }
    text.resize(length);
    return text;
}

size_t RandomLength(Random& random)
{
    switch (Below(random, 10)) {
    case 0: return 32000 + Below(random, 1600);        // about the system's command-line limit
    case 1: return 32768 + Below(random, 32768);       // over it, up to twice
    case 2: return 250 + Below(random, 20);            // around the mutex name's limit
    default: return Below(random, 300);
    }
}

void CheckCommandLine(const std::wstring& line, long number, Figures& figures)
{
    qel::CCommandLine commandLine;
    const bool split = commandLine.Parse(line);
    const bool expected = line.find_first_not_of(L'/') != std::wstring::npos;
    std::wstring value = L"stale";
    const bool silent = commandLine.Lookup(L"InstallSlience", value);
    if (split != expected || (!silent && !value.empty()) || silent != commandLine.Has(L"InstallSlience")) {
        ++figures.findings;
        printf("case %ld: command line of %zu characters parsed wrongly\n", number, line.size());
    }
    commandLine.Lookup(L"InstallListenWnd", value);
}

void CheckInstanceName(Random& random, long number, Figures& figures)
{
    static const long long kIds[] = {0, 108, -1, 9223372036854775807LL, -9223372036854775807LL - 1};
    const std::wstring configured = Below(random, 3) == 0 ? std::wstring() : RandomText(random, RandomLength(random) % 600);
    const long long appId = Below(random, 2) == 0 ? kIds[Below(random, 5)] : static_cast<long long>(random());
    std::wstring name;
    const bool built = qel::BuildInstanceMutexName(configured, appId, name);
    const size_t expected = configured.empty()
        ? wcslen(L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}") + (appId != 0 ? std::to_wstring(appId).size() : 0)
        : wcslen(configured.c_str());  // a name is text: it ends at its first null
    if (built != (expected < qel::kMutexNameChars) || (built && name.size() != expected) || (!built && !name.empty())) {
        ++figures.findings;
        printf("case %ld: instance name of %zu characters built wrongly\n", number, expected);
    }
    HANDLE other = qel::CreateAppInstance(configured, appId);
    if (other != nullptr)
        CloseHandle(other);
}

int RunCommandLines(uint64_t seed, long first, long count, Figures& figures)
{
    for (long number = first; number < first + count; ++number) {
        g_case = number;
        Random random = CaseRandom(seed, number);
        const unsigned long heapBefore = guardedheap::Errors();
        CheckCommandLine(RandomText(random, RandomLength(random)), number, figures);
        CheckInstanceName(random, number, figures);
        ++figures.cases;
        if (guardedheap::Errors() != heapBefore)
            printf("case %ld: heap error\n", number);
        if (guardedheap::Exhausted()) {
            printf("restart case %ld\n", number + 1);
            return 4;
        }
    }
    return 0;
}

// The guarded heap's own check: a write into a block's alignment slack is counted when the block
// is freed, and a read one byte past the rounded end faults (the process ends as a crash).
int CheckGuardedHeap()
{
    // Through volatile pointers, so the compiler keeps accesses it can see are out of bounds.
    char* volatile block = static_cast<char*>(malloc(13));
    block[13] = 1;
    free(block);
    printf("slack write counted: %s\n", guardedheap::Errors() == 1 ? "yes" : "no");
    fflush(stdout);
    block = static_cast<char*>(malloc(13));
    const char past = block[16];
    printf("read past the end did not fault (%d)\n", past);
    return 1;
}

}  // namespace

namespace fuzz {

void SetCase(long number) { g_case = number; }

uint32_t Crc32(const char* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::vector<std::string> ReadFilesMatching(const std::wstring& folder, const wchar_t* pattern)
{
    std::vector<std::string> files;
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    qel::CFindHandle search(FindFirstFileW((folder + L"\\" + pattern).c_str(), &found));
    if (!search)
        return files;
    do
        names.insert(found.cFileName);
    while (FindNextFileW(search.Get(), &found));
    for (const std::wstring& name : names) {
        files.emplace_back();
        qeltest::ReadTextFile(folder + L"\\" + name, files.back());
    }
    return files;
}

uint64_t Extreme(Random& random, uint64_t around)
{
    static const uint64_t kValues[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                       0xFFFFFFFF, 0x100000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
    const uint64_t pick = Below(random, sizeof kValues / sizeof kValues[0] + 3);
    if (pick < sizeof kValues / sizeof kValues[0])
        return kValues[pick];
    return around + (pick % 3) - 1;  // just below, at or just above the true value
}

}  // namespace fuzz

int wmain(int argc, wchar_t** argv)
{
    QueryPerformanceCounter(&g_start);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    AddVectoredExceptionHandler(1, ReportFault);
    std::set_new_handler(ReportOutOfMemory);
    if (argc == 2 && wcscmp(argv[1], L"heapcheck") == 0)
        return CheckGuardedHeap();
    if (argc < 5) {
        fwprintf(stderr, L"usage: qelbench_fuzz archive|cmdline|skin SEED FIRST COUNT [BASES_DIR [SANDBOX]]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const uint64_t seed = _wcstoui64(argv[2], nullptr, 10);
    const long first = wcstol(argv[3], nullptr, 10);
    const long count = wcstol(argv[4], nullptr, 10);
    g_mode = argv[1];
    g_first = first;
    int status;
    if (mode == L"archive" && argc == 7)
        status = RunArchives(seed, first, count, argv[5], argv[6], g_figures);
    else if (mode == L"skin" && argc == 6)
        status = fuzz::RunSkins(seed, first, count, argv[5], g_figures);
    else if (mode == L"cmdline")
        status = RunCommandLines(seed, first, count, g_figures);
    else {
        fwprintf(stderr, L"unknown mode or arguments: %ls\n", mode.c_str());
        return 2;
    }
    PrintSummary();
    return status;
}
