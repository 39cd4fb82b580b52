// qelbench_extract DEST: unpacks the payload resource into DEST through Lua_UnCompress7z in
// resource mode, as the install script does, and prints the result, the time the call took and
// the process's peak memory as the system reports it.
// qelbench_extract --decode-only [THREADS]: only decodes and checks every entry of the payload in
// memory, with THREADS decoding threads (default: one per processor), to tell the decoder's share
// of the time from the file system's.
// qelbench_extract --extract DEST [THREADS]: unpacks the payload into DEST and prints where the
// time went: the decoding threads' and the writing thread's processor time, and how often and how
// long the writer waited for the first file of a solid block.
// qelbench_extract --replace DEST backup|in-place: the same over what DEST holds, with what it
// replaces set aside until the end (as every install does), or replaced in place without a way
// back, to tell what the backup costs.
#include "utility/base/ResourceLoader.h"
#include "utility/base/TextConvert.h"
#include "utility/qelscriptengine/ArchiveInput.h"
#include "utility/qelscriptengine/Extract7z.h"
#include "utility/qelscriptengine/QELScriptEngine.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Seconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

void PrintPeakMemory()
{
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    printf(", peak working set %.1f MB, peak private %.1f MB\n", memory.PeakWorkingSetSize / 1048576.0,
           memory.PeakPagefileUsage / 1048576.0);
}

struct Measured {
    SRes status = SZ_OK;
    double seconds = 0;
    ExtractStats stats;
};

// Runs action(input, options) on the payload resource as the installer reads it; false when the
// program carries no payload.
template <class Action>
bool Measure(ExtractOptions options, Action action, Measured& measured)
{
    qel::CResourceBytes image;
    if (!qel::LoadOwnResource(L"_7Z", L"APP.7Z", image))
        return false;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    CMemoryArchiveInput input(image.data, image.size, true);
    options.stats = &measured.stats;
    measured.status = action(input, options);
    measured.seconds = Seconds(start);
    return true;
}

int DecodeOnly(unsigned threads)
{
    ExtractOptions options;
    options.decodingThreads = threads;
    Measured m;
    if (!Measure(options, [](CArchiveInput& input, const ExtractOptions& o) { return Test7zArchive(input, o); }, m))
        return 1;
    printf("decode %.3f s, %u thread(s), decoders' processor time %.2f s, status %d", m.seconds, m.stats.decodingThreads,
           m.stats.decoderSeconds, m.status);
    PrintPeakMemory();
    return m.status == SZ_OK ? 0 : 1;
}

int Extract(const wchar_t* destination, unsigned threads, bool backup)
{
    ExtractOptions options;
    options.decodingThreads = threads;
    options.undoOnFailure = backup;
    Measured m;
    const auto extract = [destination](CArchiveInput& input, const ExtractOptions& o) {
        return Extract7zToDirectory(input, destination, {}, {}, o);
    };
    if (!Measure(options, extract, m))
        return 1;
    printf("extract %.3f s, %u decoding thread(s), processor time: decoders %.2f s, writer %.2f s; "
           "writer waited %u time(s) for a block's first file, %.2f s in all, status %d",
           m.seconds, m.stats.decodingThreads, m.stats.decoderSeconds, m.stats.writerSeconds, m.stats.boundaryWaits,
           m.stats.boundaryWaitSeconds, m.status);
    PrintPeakMemory();
    return m.status == SZ_OK ? 0 : 1;
}

unsigned ThreadsArgument(int argc, wchar_t** argv, int at) { return argc > at ? wcstoul(argv[at], nullptr, 10) : 0; }

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && argc <= 3 && wcscmp(argv[1], L"--decode-only") == 0)
        return DecodeOnly(ThreadsArgument(argc, argv, 2));
    if (argc >= 3 && argc <= 4 && wcscmp(argv[1], L"--extract") == 0)
        return Extract(argv[2], ThreadsArgument(argc, argv, 3), true);
    if (argc == 4 && wcscmp(argv[1], L"--replace") == 0)
        return Extract(argv[2], 0, wcscmp(argv[3], L"backup") == 0);
    if (argc != 2) {
        fwprintf(stderr, L"usage: qelbench_extract DEST | --decode-only [THREADS] | --extract DEST [THREADS] | "
                         L"--replace DEST backup|in-place\n");
        return 2;
    }
    qel::QELScriptEngine& engine = qel::QELScriptEngine::Instance();
    lua_State* L = engine.GetState();
    lua_pushstring(L, qel::WideToUtf8(argv[1], wcslen(argv[1])).c_str());
    lua_setglobal(L, "DEST");
    const std::string chunk = "ok = Lua_UnCompress7z('App.7z', DEST, false, nil, function() return 2 end)\n"
                              "if not ok then os.exit(1) end\n";
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const bool ran = engine.RunChunk(chunk.data(), chunk.size(), "=bench");
    printf("extract %.3f s", Seconds(start));
    PrintPeakMemory();
    return ran ? 0 : 1;
}
