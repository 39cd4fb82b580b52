/*
 * Implements the helpers that drive the script host and read its output back. Calls are encoded
 * onto the host's command line, results are picked out of its debug lines, and other commands run
 * with their console output captured in a temporary file.
 */
#include "ScriptApiSupport.h"

#include <windows.h>


namespace qeltest {

// Each UTF-8 byte becomes two uppercase hex digits after "x:"; for example L"A" gives "x:41", and
// the empty string gives "x:".
std::wstring Text(const std::wstring& text)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring token = L"x:";
    for (unsigned char byte : WideToUtf8(text)) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

Transcript RunCalls(const std::vector<ApiCall>& calls, const std::vector<std::wstring>& answers, const std::wstring& gate)
{
    // The tail is the quoted call.lua path, then each call's function name and quoted arguments,
    // with " ;" between calls. For two calls this looks like "<call.lua path>" Lua_RegAdd a b ;
    // Lua_RegQuery c.
    std::wstring tail = QuoteArgument(BinPath(L"call.lua"));
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i > 0)
            tail += L" ;";
        tail += L" " + calls[i].function;
        for (const std::wstring& arg : calls[i].args)
            tail += L" " + QuoteArgument(arg);
    }
    LaunchRequest request;
    request.program = BinPath(L"qelscripthost.exe");
    request.arguments = tail;
    request.answers = answers;
    request.gate = gate;
    request.listen = false;
    request.timeoutSeconds = 120;
    return Launch(request);
}

namespace {

std::wstring LoggedValue(const Transcript& t, const std::wstring& key)
{
    const std::wstring prefix = L"xm " + key + L"=";
    // Returns the text after the first debug line that starts with "xm <key>=". The "=" keeps key
    // 1.1 from matching a line for 11.1 or 1.10.
    for (const std::wstring& line : t.debugLines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return L"<none>";
}

}  // namespace

std::wstring Result(const Transcript& t, int call, int k)
{
    return LoggedValue(t, std::to_wstring(call) + L"." + std::to_wstring(k));
}

int ResultCount(const Transcript& t, int call)
{
    const std::wstring n = LoggedValue(t, std::to_wstring(call) + L".n");
    // Gives -1 when no count was logged; otherwise the logged text is parsed as an integer.
    return n == L"<none>" ? -1 : std::stoi(n);
}

std::string RunCapture(const std::wstring& commandLine, unsigned long* exitCode)
{
    TempDir dir;
    const std::wstring outputPath = dir.File(L"output.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // Stays ~0 when the output file cannot be created, because nothing is run in that case.
    unsigned long code = ~0ul;
    {
        const qel::CFileHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (output)
            code = RunAndWait(commandLine, 60000, output.Get());
    }
    if (exitCode != nullptr)
        *exitCode = code;
    std::string text;
    ReadTextFile(outputPath, text);
    return text;
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace qeltest
