#pragma once

#include <cstdarg>
#include <cstddef>

// The program's one log: every diagnostic is a single OutputDebugStringW line of at most
// 1,024 wide characters, "xm " followed by at most 1,020 characters of formatted text.
namespace qel {

constexpr size_t kDebugLineChars = 1024;
constexpr size_t kDebugTextChars = 1020;

// Whether the writer ends the line with "\r\n" itself; callers never append it to a format.
enum class LineEnd { None, CrLf };

// Formats "xm " + text (+ "\r\n" for LineEnd::CrLf) into line (kDebugLineChars). Text that does
// not fit is cut after kDebugTextChars characters, less the two the ending keeps for itself, and
// never inside a surrogate pair; a cut line keeps its ending. Returns false when it was cut.
bool FormatDebugLine(wchar_t (&line)[kDebugLineChars], LineEnd end, const wchar_t* format, va_list args);

void DebugLog(const wchar_t* format, ...);
// The same line ended with "\r\n".
void DebugLogLine(const wchar_t* format, ...);

// A fixed line written as it stands, without the "xm " prefix: only for lines whose readers
// look for them in that form.
void DebugLogUnprefixed(const wchar_t* line);

// A failed system call: three lines, message + "xm file:", message + "xm line:",
// message + "xm err:" with GetLastError() as it was when the report started.
void DebugFailure(const wchar_t* message, const wchar_t* file, int line);
// The same for a call that answers its error instead of setting it (registry, COM): the "err:"
// line shows error, and GetLastError() is error afterwards.
void DebugFailureCode(const wchar_t* message, unsigned long error, const wchar_t* file, int line);

}  // namespace qel

#define QEL_WIDEN2(x) L##x
#define QEL_WIDEN(x) QEL_WIDEN2(x)

#define XM_LOG(...) ::qel::DebugLog(__VA_ARGS__)
#define XM_LOG_LINE(...) ::qel::DebugLogLine(__VA_ARGS__)
#define XM_FAILURE(message) ::qel::DebugFailure((message), QEL_WIDEN(__FILE__), __LINE__)
#define XM_FAILURE_CODE(message, error) ::qel::DebugFailureCode((message), (error), QEL_WIDEN(__FILE__), __LINE__)
// The variant for a message that was already written as its own line: only the three tails.
#define XM_FAILURE_TAILS() ::qel::DebugFailure(L"", QEL_WIDEN(__FILE__), __LINE__)
