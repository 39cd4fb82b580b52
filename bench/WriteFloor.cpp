// qelbench_floor MANIFEST DEST [THREADS [times]]: the floor of an install's file system work. Creates
// under DEST the folders and files that MANIFEST lists, each file with its size, written from
// memory with CreateFileW, WriteFile and CloseHandle and nothing else, and prints the time it
// took. MANIFEST holds UTF-8 lines "D <relative path>" and "F <size> <relative path>" in the
// order of creation. With THREADS 2 the files are shared out between two threads, one after
// the other, to see how much of the work the system lets run side by side. With "times" each
// file also gets its last-write time (SetFileTime), as the extraction sets it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FileJob {
    std::wstring path;
    DWORD size;
};

std::wstring Widen(const std::string& text)
{
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(chars, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], chars);
    return wide;
}

bool WriteFiles(const std::vector<FileJob>& jobs, size_t first, size_t stride, const char* zeros, bool times)
{
    for (size_t i = first; i < jobs.size(); i += stride) {
        HANDLE file = CreateFileW(jobs[i].path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            fwprintf(stderr, L"CreateFileW %ls failed: %lu\n", jobs[i].path.c_str(), GetLastError());
            return false;
        }
        DWORD written = 0;
        const bool ok = jobs[i].size == 0 || (WriteFile(file, zeros, jobs[i].size, &written, nullptr) && written == jobs[i].size);
        if (times) {
            const FILETIME modified = {0x0C358000, 0x01D6DFD1};  // 2021-01-01 00:00 UTC
            SetFileTime(file, nullptr, nullptr, &modified);
        }
        CloseHandle(file);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3 || argc > 5) {
        fwprintf(stderr, L"usage: qelbench_floor MANIFEST DEST [THREADS [times]]\n");
        return 2;
    }
    const int threads = argc >= 4 ? _wtoi(argv[3]) : 1;
    const bool times = argc == 5 && wcscmp(argv[4], L"times") == 0;
    FILE* manifest = _wfopen(argv[1], L"rb");
    if (manifest == nullptr)
        return 2;
    const std::wstring destination = argv[2];
    std::vector<std::wstring> folders;
    std::vector<FileJob> files;
    DWORD largest = 0;
    char line[4096];
    while (fgets(line, sizeof line, manifest) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.size() > 2 && text[0] == 'D') {
            folders.push_back(destination + L"\\" + Widen(text.substr(2)));
        } else if (text.size() > 2 && text[0] == 'F') {
            char* end = nullptr;
            const DWORD size = strtoul(text.c_str() + 2, &end, 10);
            files.push_back({destination + L"\\" + Widen(std::string(end + 1)), size});
            largest = size > largest ? size : largest;
        }
    }
    fclose(manifest);
    std::vector<char> zeros(largest + 1);

    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    CreateDirectoryW(destination.c_str(), nullptr);
    for (const std::wstring& folder : folders)
        CreateDirectoryW(folder.c_str(), nullptr);
    bool ok = true;
    if (threads == 2) {
        bool second = true;
        std::thread helper([&] { second = WriteFiles(files, 1, 2, zeros.data(), times); });
        ok = WriteFiles(files, 0, 2, zeros.data(), times);
        helper.join();
        ok = ok && second;
    } else {
        ok = WriteFiles(files, 0, 1, zeros.data(), times);
    }
    QueryPerformanceCounter(&now);
    printf("floor %.3f s, %u folders, %u files, %d thread(s)%s\n", double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart),
           static_cast<unsigned>(folders.size()), static_cast<unsigned>(files.size()), threads == 2 ? 2 : 1, times ? ", with SetFileTime" : "");
    return ok ? 0 : 1;
}
