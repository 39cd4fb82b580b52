/*
 * Formats the "xm "-prefixed diagnostic lines into a fixed stack buffer and writes them with
 * OutputDebugStringW. Each writer saves and restores the caller's last error, so logging never
 * changes what GetLastError answers afterwards; the failure reports read that value for their
 * "err:" line.
 */
#include "DebugOutput.h"

#include <windows.h>

#include <cwchar>

namespace qel {

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

void DebugWrite(LineEnd end, const wchar_t* format, va_list args)
{
    const DWORD savedError = GetLastError();
    wchar_t line[kDebugLineChars];
    FormatDebugLine(line, end, format, args);
    OutputDebugStringW(line);
    SetLastError(savedError);
}

}  // namespace

bool FormatDebugLine(wchar_t (&line)[kDebugLineChars], LineEnd end, const wchar_t* format, va_list args)
{
    line[0] = L'x';
    line[1] = L'm';
    line[2] = L' ';
    wchar_t* text = line + 3;
    const size_t endChars = end == LineEnd::CrLf ? 2 : 0;
    // Worked example with CrLf: room is 1018, text fills at most line[3..1020], the ending takes
    // line[1021] and line[1022], and the terminator lands in line[1023], the last slot. Without an
    // ending, room is 1020 and the terminator lands in the same slot.
    const size_t room = kDebugTextChars - endChars;
    // The text's slots end one past its room, where its terminator or ending goes.
    const int written = _vsnwprintf(text, room + 1, format, args);
    // A negative result counts as cut, and so does a count above room (all room + 1 slots filled
    // with no terminator); the text is then kept at room characters.
    const bool whole = written >= 0 && static_cast<size_t>(written) <= room;
    size_t length = whole ? static_cast<size_t>(written) : room;
    // The cut can leave a high surrogate as the last character, the first half of a pair, so that
    // character goes too.
    if (!whole && IsHighSurrogate(text[length - 1]))
        --length;
    if (end == LineEnd::CrLf) {
        text[length++] = L'\r';
        text[length++] = L'\n';
    }
    text[length] = L'\0';
    return whole;
}

void DebugLog(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugWrite(LineEnd::None, format, args);
    va_end(args);
}

void DebugLogLine(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugWrite(LineEnd::CrLf, format, args);
    va_end(args);
}

void DebugLogUnprefixed(const wchar_t* line)
{
    const DWORD savedError = GetLastError();
    OutputDebugStringW(line);
    SetLastError(savedError);
}

void DebugFailure(const wchar_t* message, const wchar_t* file, int line)
{
    const DWORD error = GetLastError();
    // Each line puts the message in front of its tail, so an empty message (XM_FAILURE_TAILS)
    // gives the bare tails.
    DebugLogLine(L"%lsxm file:%ls", message, file);
    DebugLogLine(L"%lsxm line:%d", message, line);
    DebugLogLine(L"%lsxm err:%d", message, static_cast<int>(error));
    SetLastError(error);
}

void DebugFailureCode(const wchar_t* message, unsigned long error, const wchar_t* file, int line)
{
    SetLastError(error);
    DebugFailure(message, file, line);
}

}  // namespace qel
