/*
 * Helpers that let tests run programs and read back what they did. Launch turns a LaunchRequest
 * into a qeltest_launcher command line and sets the request's environment for the run with
 * EnvironmentScope. It then waits for the launcher and parses its transcript file into debug
 * lines, message boxes, listener messages and the exit state. TempDir, the file helpers and
 * RemoveTree give each test its own folder. DebugCapture reads the DBWIN shared buffer on a thread
 * so in-process tests can collect their own debug output.
 */
#include "TestSupport.h"

#include "utility/base/Handles.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qeltest {

// GetModuleFileNameW returns the count written; the folder is everything before the last slash or
// backslash.
std::wstring BinDir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::wstring BinPath(const std::wstring& name) { return BinDir() + L"\\" + name; }

// Each variable's old value is saved before it is overwritten. A first call with no buffer gives
// the size including the terminator. The second call returns the length without it, so length <
// size marks a successful read, and the string is trimmed to that length.
EnvironmentScope::EnvironmentScope(const Environment& variables)
{
    for (const auto& variable : variables) {
        const wchar_t* name = variable.first.c_str();
        Saved saved{variable.first, std::wstring(), false};
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            saved.value.resize(size);
            const DWORD length = GetEnvironmentVariableW(name, &saved.value[0], size);
            saved.value.resize(length < size ? length : 0);
            saved.existed = length < size;
        }
        m_saved.push_back(std::move(saved));
        SetEnvironmentVariableW(name, variable.second.c_str());
    }
}

// Restores in reverse order, so a name listed twice ends with the value it had before the scope
// began; nullptr removes variables that did not exist.
EnvironmentScope::~EnvironmentScope()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        SetEnvironmentVariableW(it->name.c_str(), it->existed ? it->value.c_str() : nullptr);
}

// With output given, handles are inherited, and output becomes stdout and stderr while stdin stays
// this process's. The copy in line is needed because CreateProcessW may write into its
// command-line buffer. The thread handle is closed at once because only the process is waited on.
qel::CHandle StartProcess(const std::wstring& commandLine, const std::wstring& folder, HANDLE output)
{
    STARTUPINFOW si = {sizeof si};
    if (output != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = output;
        si.hStdError = output;
    }
    PROCESS_INFORMATION pi = {};
    std::wstring line = commandLine;
    const BOOL inherit = output != nullptr ? TRUE : FALSE;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, inherit, output != nullptr ? CREATE_NO_WINDOW : 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return qel::CHandle();
    CloseHandle(pi.hThread);
    return qel::CHandle(pi.hProcess);
}

// 0xFFFFFFFF doubles as the failure answer, so a program that itself exits with that code looks
// like a failure.
DWORD RunAndWait(const std::wstring& commandLine, DWORD timeoutMs, HANDLE output)
{
    const qel::CHandle process = StartProcess(commandLine, std::wstring(), output);
    if (!process || WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0)
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.Get(), &code);
    return code;
}

bool Transcript::HasLine(const std::wstring& line) const { return IndexOf(line) >= 0; }

int Transcript::IndexOf(const std::wstring& line) const
{
    for (size_t i = 0; i < debugLines.size(); ++i)
        if (debugLines[i] == line)
            return static_cast<int>(i);
    return -1;
}

// The search begins at after + 1, so the default -1 starts at the first line; a line shorter than
// the prefix never matches.
int IndexStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix, int after)
{
    for (size_t i = static_cast<size_t>(after + 1); i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(i);
    return -1;
}

int Transcript::IndexStartingWith(const std::wstring& prefix, int after) const
{
    return qeltest::IndexStartingWith(debugLines, prefix, after);
}

int Transcript::CountMessages(unsigned message) const
{
    int count = 0;
    for (const ListenerMessage& m : messages)
        count += m.message == message ? 1 : 0;
    return count;
}

namespace {

// Turns \r, \n and \t back into control characters and any other escaped character, such as \\,
// into itself; a lone trailing backslash is kept.
std::wstring Unescape(const std::wstring& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const wchar_t next = text[++i];
        out += next == L'r' ? L'\r' : next == L'n' ? L'\n' : next == L't' ? L'\t' : next;
    }
    return out;
}

// Always returns at least one field: "a\tb\t" gives "a", "b" and an empty last field.
std::vector<std::wstring> SplitTabs(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = text.find(L'\t', start);
        fields.push_back(text.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos)
            return fields;
        start = tab + 1;
    }
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }


}  // namespace

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// Any failure in creating the link object or loading the file gives an empty target and leaves
// arguments untouched; both strings are cut at MAX_PATH characters.
std::wstring ReadShortcut(const std::wstring& link, std::wstring* arguments)
{
    qel::CComPtr<IShellLinkW> shellLink;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.PutVoid())))
        return L"";
    qel::CComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.PutVoid())) || FAILED(file->Load(link.c_str(), STGM_READ)))
        return L"";
    wchar_t target[MAX_PATH] = {};
    shellLink->GetPath(target, MAX_PATH, nullptr, 0);
    if (arguments != nullptr) {
        wchar_t args[MAX_PATH] = {};
        shellLink->GetArguments(args, MAX_PATH);
        *arguments = args;
    }
    return target;
}

// The transcript is line based. A debug line is escaped text; a box is a hexadecimal style, title
// and text separated by tabs; an answer fills in the latest box. A message line holds three
// numbers, and an exit line sets exited with its decimal code. Lines of any other kind are
// ignored.
Transcript ParseTranscript(const std::wstring& text)
{
    Transcript t;
    t.raw = text;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (StartsWith(line, L"debug: ")) {
            t.debugLines.push_back(Unescape(line.substr(7)));
        } else if (StartsWith(line, L"msgbox: ")) {
            const std::vector<std::wstring> f = SplitTabs(line.substr(8));
            MessageBoxRecord box;
            box.style = wcstoul(f[0].c_str(), nullptr, 16);
            box.title = f.size() > 1 ? Unescape(f[1]) : L"";
            box.text = f.size() > 2 ? Unescape(f[2]) : L"";
            t.boxes.push_back(box);
        } else if (StartsWith(line, L"answer: ")) {
            // An answer with no box before it is dropped.
            if (!t.boxes.empty())
                t.boxes.back().answer = _wtoi(line.c_str() + 8);
        } else if (StartsWith(line, L"message: ")) {
            ListenerMessage m;
            swscanf(line.c_str() + 9, L"%u %lu %ld", &m.message, &m.wParam, &m.lParam);
            t.messages.push_back(m);
        } else if (line == L"timeout") {
            t.timedOut = true;
        } else if (StartsWith(line, L"exit: ")) {
            t.exited = true;
            t.exitCode = wcstoul(line.c_str() + 6, nullptr, 10);
        }
    }
    return t;
}

// Launcher options come first and the program path last; command, when set, replaces both the
// arguments and the program. The arguments are quoted as one argument, so the launcher receives
// the whole tail as a single value.
std::wstring LauncherCommandLine(const LaunchRequest& request, const std::wstring& transcriptPath)
{
    std::wstring commandLine = QuoteArgument(BinPath(L"qeltest_launcher.exe")) + L" --transcript " + QuoteArgument(transcriptPath);
    commandLine += L" --timeout " + std::to_wstring(request.timeoutSeconds);
    if (request.listen)
        commandLine += L" --listen";
    if (!request.answers.empty()) {
        std::wstring list;
        for (const std::wstring& answer : request.answers)
            list += (list.empty() ? L"" : L",") + answer;
        commandLine += L" --answers " + list;
    }
    if (!request.gate.empty())
        commandLine += L" --gate " + QuoteArgument(request.gate);
    if (!request.folder.empty())
        commandLine += L" --folder " + QuoteArgument(request.folder);
    if (!request.command.empty())
        return commandLine + L" --command " + QuoteArgument(request.command);
    if (!request.arguments.empty())
        commandLine += L" --args " + QuoteArgument(request.arguments);
    return commandLine + L" " + QuoteArgument(request.program);
}

// The environment scope lasts until Launch returns and so covers the whole launcher run. That run
// is waited on without limit, since the request's timeout goes to the launcher as --timeout. If
// the launcher cannot start, an empty Transcript with exited false comes back.
Transcript Launch(const LaunchRequest& request)
{
    TempDir dir;
    const std::wstring transcriptPath = dir.File(L"transcript.txt");
    const std::wstring commandLine = LauncherCommandLine(request, transcriptPath);

    const EnvironmentScope environment(request.environment);
    Transcript transcript;
    if (RunAndWait(commandLine, INFINITE) != 0xFFFFFFFF) {
        std::string utf8;
        ReadTextFile(transcriptPath, utf8);
        transcript = ParseTranscript(Utf8ToWide(utf8));
    }
    return transcript;
}

// The name joins the process id with a counter shared by all TempDirs in the process, so folders
// differ within a run and between test programs running side by side.
TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"qeltest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

// RemoveTree sets each entry to normal attributes first, so read-only files can be deleted too.
TempDir::~TempDir() { RemoveTree(m_path); }

// Writes the bytes unchanged in binary mode; true only when every byte was written and the close
// succeeded.
bool WriteTextFile(const std::wstring& path, const std::string& utf8)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr)
        return false;
    const bool written = fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
    return fclose(f) == 0 && written;
}

// utf8 is cleared first, so a missing file leaves it empty as well as returning false.
bool ReadTextFile(const std::wstring& path, std::string& utf8)
{
    utf8.clear();
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        utf8.append(chunk, n);
    fclose(f);
    return true;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Empties subfolders before removing the folder itself; failures are ignored, so an entry that
// cannot be deleted stays behind with its parent folders.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    qel::CFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find.Get(), &data));
    }
    RemoveDirectoryW(path.c_str());
}

// --- DBWIN capture ---------------------------------------------------------------------------

struct DebugCapture::State {
    HANDLE readerLock = nullptr;
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE mapping = nullptr;
    const char* view = nullptr;
    // Polled by the reader at least every 100 ms, which bounds how long the destructor's join
    // waits.
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Guarded by lock because the reader thread appends while Lines() reads and erases.
    std::vector<std::wstring> lines;
    std::thread reader;
};

DebugCapture::DebugCapture() : m_state(new State)
{
    State& s = *m_state;
    // One reader of the channel at a time: test programs that run side by side in one prefix
    // would otherwise take each other's lines.
    s.readerLock = CreateMutexW(nullptr, FALSE, L"QelTestDebugCaptureReader");
    if (s.readerLock != nullptr)
        WaitForSingleObject(s.readerLock, INFINITE);
    // These are the names OutputDebugString writers use: a writer waits for DBWIN_BUFFER_READY,
    // writes its process id and text into the 4096-byte DBWIN_BUFFER, then sets DBWIN_DATA_READY.
    s.bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    s.dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    s.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
    if (s.mapping != nullptr)
        s.view = static_cast<const char*>(MapViewOfFile(s.mapping, FILE_MAP_READ, 0, 0, 4096));
    // Without all three objects, no thread starts, and Lines() then returns nothing after waiting
    // out its attempts.
    if (s.bufferReady == nullptr || s.dataReady == nullptr || s.view == nullptr)
        return;
    const DWORD self = GetCurrentProcessId();
    // The reader first signals the buffer free. After each data event it keeps only lines from
    // this process, converted with qel::AnsiToWide. It frees the buffer again whether the line was
    // kept or not, so other writers are not held up.
    s.reader = std::thread([&s, self] {
        SetEvent(s.bufferReady);
        while (!s.stop) {
            if (WaitForSingleObject(s.dataReady, 100) != WAIT_OBJECT_0)
                continue;
            const DWORD pid = *reinterpret_cast<const DWORD*>(s.view);
            if (pid == self) {
                const char* text = s.view + sizeof(DWORD);
                // strnlen stops at the buffer's end when a writer left no terminator.
                std::wstring wide = qel::AnsiToWide(text, strnlen(text, 4096 - sizeof(DWORD)));
                std::lock_guard<std::mutex> guard(s.lock);
                s.lines.push_back(std::move(wide));
            }
            SetEvent(s.bufferReady);
        }
    });
}

// The thread is stopped and joined before the view is unmapped, because the reader reads from it.
// The mutex is released last so the next capture can take the channel.
DebugCapture::~DebugCapture()
{
    m_state->stop = true;
    if (m_state->reader.joinable())
        m_state->reader.join();
    if (m_state->view != nullptr)
        UnmapViewOfFile(m_state->view);
    if (m_state->mapping != nullptr)
        CloseHandle(m_state->mapping);
    if (m_state->dataReady != nullptr)
        CloseHandle(m_state->dataReady);
    if (m_state->bufferReady != nullptr)
        CloseHandle(m_state->bufferReady);
    if (m_state->readerLock != nullptr) {
        ReleaseMutex(m_state->readerLock);
        CloseHandle(m_state->readerLock);
    }
    delete m_state;
}

// A marker line of our own marks the end: once the reader has it, every earlier line is in.
std::vector<std::wstring> DebugCapture::Lines()
{
    // The marker comes from this process, so the reader keeps it. Lines polls every 50 ms for up
    // to 200 tries, about ten seconds. Once the marker is seen, the lines before it are returned
    // and only the marker is erased, so those lines stay and a later call returns them again. If
    // the marker never arrives, all lines so far are returned.
    static const wchar_t kMarker[] = L"\x1fqeltest capture marker\x1f";
    OutputDebugStringW(kMarker);
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            std::vector<std::wstring>& lines = m_state->lines;
            for (size_t at = 0; at < lines.size(); ++at) {
                if (lines[at] == kMarker) {
                    std::vector<std::wstring> before(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(at));
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                    return before;
                }
            }
        }
        Sleep(50);
    }
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->lines;
}

}  // namespace qeltest
