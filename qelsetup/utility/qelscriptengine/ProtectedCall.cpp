/*
 * Runs script functions under a message handler that turns any runtime error into a report and
 * ends the process. CallWithErrorHandler places ScriptErrorHandler under the function and its
 * arguments, so the handler runs while the failing call is still on the stack. The handler builds
 * the report from the error value and one line per stack level, shows it in a message box, calls
 * FinishBackupRemoval and exits with code 0.
 */
#include "ProtectedCall.h"
#include "ExtractTransaction.h"

#include "../base/TextConvert.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace qel {

namespace {

const wchar_t kErrorFeedbackRequest[] = L"请向我们反馈以上错误信息，以便我们改善产品质量！";
const wchar_t kErrorCaption[] = L":-( 杯具，脚本执行时发生错误";

void AppendFormatted(std::string& report, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so text longer than 1023 bytes is cut
    // to what the buffer holds; a negative result (format failure) appends nothing.
    if (written > 0)
        report.append(buffer, static_cast<size_t>(written) < sizeof buffer ? static_cast<size_t>(written) : sizeof buffer - 1);
}

}  // namespace

int CallWithErrorHandler(lua_State* L, int argumentCount, int resultCount)
{
    // base is the function's index: with 5 values on the stack and 2 arguments, the function sits
    // at 3, and the handler inserted there moves it to 4. After the call the handler is still at
    // 3, below the results.
    const int base = lua_gettop(L) - argumentCount;
    lua_pushcfunction(L, ScriptErrorHandler);
    lua_insert(L, base);
    const int status = lua_pcall(L, argumentCount, resultCount, base);
    lua_remove(L, base);
    return status;
}

int ScriptErrorHandler(lua_State* L)
{
    const char* message = lua_tolstring(L, -1, nullptr);
    std::string report = message != nullptr ? message : "(null)";
    report += "\n";
    AppendCallStack(L, 0, report);
    std::wstring text = AnsiToWide(report);
    text += kErrorFeedbackRequest;
    MessageBoxW(nullptr, text.c_str(), kErrorCaption, MB_ICONERROR);
    FinishBackupRemoval();
    // The process ends here, so this handler never returns a value to lua_pcall.
    ExitProcess(0);
}

void AppendCallStack(lua_State* L, int level, std::string& report)
{
    for (;; ++level) {
        lua_Debug ar;
        if (lua_getstack(L, level, &ar) == 0)
            return;
        lua_getinfo(L, "nSlu", &ar);
        const char* prefix = "--  | ";
        // Only the first level found gets the call-stack header and the arrow prefix.
        if (level == 0) {
            report += "      <call stack>\n";
            prefix = "-> | ";
        }
        if (ar.name != nullptr)
            AppendFormatted(report, "%s%s() : line %d [%s : line %d]\n", prefix, ar.name, ar.currentline, ar.source, ar.linedefined);
        else
            AppendFormatted(report, "%sunknown : line %d [%s : line %d]\n", prefix, ar.currentline, ar.source, ar.linedefined);
    }
}

}  // namespace qel
