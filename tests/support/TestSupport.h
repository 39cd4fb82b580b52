#pragma once

#include "utility/base/Handles.h"
#include "utility/base/TextConvert.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qeltest {

// The folder of the running test program; the installers and harness tools are built beside it.
std::wstring BinDir();
std::wstring BinPath(const std::wstring& name);

using qel::Utf8ToWide;
using qel::WideToUtf8;

// Environment variables, name and value, set for the programs a test starts.
using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// Sets variables in this process's environment, which the programs it starts meanwhile inherit,
// and puts the earlier values back (or removes the variables again) when it ends.
class EnvironmentScope
{
public:
    explicit EnvironmentScope(const Environment& variables);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    struct Saved {
        std::wstring name;
        std::wstring value;
        bool existed;
    };
    std::vector<Saved> m_saved;
};

// Starts a command line (the program read from it as the system reads it) in folder, or in the
// test's current folder when folder is empty, and hands back its process; an empty handle when it
// could not be started. output, when given, becomes the program's standard output and error (the
// program then gets no console).
qel::CHandle StartProcess(const std::wstring& commandLine, const std::wstring& folder = std::wstring(),
                          HANDLE output = nullptr);

// Starts a command line and waits for it at most timeoutMs. The answer is the exit code, or
// 0xFFFFFFFF when the program could not be started or had not ended in time. output as for
// StartProcess.
DWORD RunAndWait(const std::wstring& commandLine, DWORD timeoutMs = 60000, HANDLE output = nullptr);

struct MessageBoxRecord {
    unsigned style = 0;
    std::wstring title;
    std::wstring text;
    int answer = 0;
};

struct ListenerMessage {
    unsigned message = 0;
    unsigned long wParam = 0;
    long lParam = 0;
};

// What qeltest_launcher saw of one run.
struct Transcript {
    std::vector<std::wstring> debugLines;
    std::vector<MessageBoxRecord> boxes;
    std::vector<ListenerMessage> messages;
    bool timedOut = false;
    bool exited = false;
    unsigned long exitCode = 0;
    std::wstring raw;

    bool HasLine(const std::wstring& line) const;
    // Index of the first debug line equal to line, or -1.
    int IndexOf(const std::wstring& line) const;
    // Index of the first debug line after line number `after` that starts with prefix, or -1.
    int IndexStartingWith(const std::wstring& prefix, int after = -1) const;
    int CountMessages(unsigned message) const;
};

// Index of the first of lines after line number `after` that starts with prefix, or -1.
int IndexStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix, int after = -1);

struct LaunchRequest {
    std::wstring program;             // full path
    std::wstring arguments;           // command tail, passed as it is
    std::wstring command;             // instead of program and arguments: a whole command line,
                                      // the program read from it by the system
    std::wstring folder;              // the program's current folder; empty: the test's
    std::vector<std::wstring> answers;  // buttons for the message boxes, in order ("ok", "retry", ...)
    std::wstring gate;                // an auto-reset event to be set once per box before it is answered
    bool listen = true;               // append /InstallListenWnd with the launcher's listener
    unsigned timeoutSeconds = 600;
    Environment environment;          // set for the run only
};

Transcript Launch(const LaunchRequest& request);
// The command line that runs request's program under qeltest_launcher with that transcript.
std::wstring LauncherCommandLine(const LaunchRequest& request, const std::wstring& transcriptPath);

// One argument as CommandLineToArgvW reads it back (quoted only when it has to be).
std::wstring QuoteArgument(const std::wstring& argument);

// The target of a shell link read through IShellLinkW (the caller has COM up), and its arguments.
std::wstring ReadShortcut(const std::wstring& link, std::wstring* arguments = nullptr);
Transcript ParseTranscript(const std::wstring& text);

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

bool WriteTextFile(const std::wstring& path, const std::string& utf8);
bool ReadTextFile(const std::wstring& path, std::string& utf8);
bool FileExists(const std::wstring& path);
void RemoveTree(const std::wstring& path);

// Collects the debug lines this process writes while it lives (the DBWIN channel that every
// program without a debugger writes to), so in-process tests can check exact lines.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // The lines written so far by this process, every one that was written before the call.
    std::vector<std::wstring> Lines();

private:
    struct State;
    State* m_state;
};

}  // namespace qeltest
