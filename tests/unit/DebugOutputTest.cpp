/*
 * Checks FormatDebugLine, which writes "xm " plus a formatted message into a buffer of
 * kDebugLineChars wide characters, optionally adds CRLF, and reports whether the whole text fit.
 * Format wraps the variadic arguments into a va_list and returns the buffer's text with that flag.
 * The limit cases show "xm " plus 1020 characters fits, the CRLF ending keeps its two places by
 * cutting the text, and a cut never leaves half a surrogate pair.
 */
#include "utility/base/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qel::LineEnd;

struct Formatted {
    std::wstring line;
    bool whole;
};

Formatted Format(LineEnd end, const wchar_t* format, ...)
{
    // The buffer has exactly the size FormatDebugLine is built around; a smaller one would not
    // match the cut points tested below.
    wchar_t line[qel::kDebugLineChars];
    va_list args;
    va_start(args, format);
    // va_start and va_end bracket the single call that consumes the arguments.
    const bool whole = qel::FormatDebugLine(line, end, format, args);
    va_end(args);
    return {line, whole};
}

TEST(DebugLine, TheWritersEndingGivesTheSameBytesAsAHandWrittenOne)
{
    const Formatted byHand = Format(LineEnd::None, L"Fun:%ls, Description:%ls it's not exists!\r\n", L"Lua_Exec", L"C:\\x");
    const Formatted byWriter = Format(LineEnd::CrLf, L"Fun:%ls, Description:%ls it's not exists!", L"Lua_Exec", L"C:\\x");
    EXPECT_EQ(L"xm Fun:Lua_Exec, Description:C:\\x it's not exists!\r\n", byWriter.line);
    // Writing CrLf by hand in the format and asking the writer for it must give identical text.
    EXPECT_EQ(byHand.line, byWriter.line);
    EXPECT_TRUE(byWriter.whole);
    EXPECT_EQ(L"xm start ss install!", Format(LineEnd::None, L"start ss install!").line);
}

TEST(DebugLine, LongTextIsCutWithinTheLineAndKeepsItsEnding)
{
    const std::wstring a1017(1017, L'a');
    const std::wstring a1018(1018, L'a');
    const std::wstring a1019(1019, L'a');
    // One character stored as a UTF-16 surrogate pair, placed where a cut would fall between its
    // halves.
    const std::wstring pair = L"\xD83D\xDE00";
    struct Case {
        const char* name;
        LineEnd end;
        std::wstring text;
        std::wstring expected;
        bool whole;
    };
    // With CrLf only 1018 text characters fit: 3 prefix + 1018 + 2 ending = 1023. The pair cases
    // drop the whole pair when only its first half would fit, so 1019 'a's end the line.
    const Case cases[] = {
        {"1020 characters fit a line without ending", LineEnd::None, a1019 + L"b", a1019 + L"b", true},
        {"a longer text is cut after 1020", LineEnd::None, a1019 + L"bcdef" + std::wstring(5000, L'z'), a1019 + L"b", false},
        {"1018 characters fit beside the ending", LineEnd::CrLf, a1018, a1018 + L"\r\n", true},
        {"the 1019th character makes room for the ending", LineEnd::CrLf, a1018 + L"b", a1018 + L"\r\n", false},
        {"a far longer text keeps its ending", LineEnd::CrLf, a1017 + L"bcd" + std::wstring(5000, L'z'), a1017 + L"b\r\n", false},
        {"no cut splits a pair", LineEnd::None, a1019 + pair + L"tail", a1019, false},
        {"no cut splits a pair before the ending", LineEnd::CrLf, a1017 + pair + L"tail", a1017 + L"\r\n", false},
        {"a pair that fits stays whole before the ending", LineEnd::CrLf, std::wstring(1016, L'a') + pair + L"tail",
         std::wstring(1016, L'a') + pair + L"\r\n", false},
    };
    for (const Case& c : cases) {
        const Formatted got = Format(c.end, L"%ls", c.text.c_str());
        EXPECT_EQ(L"xm " + c.expected, got.line) << c.name;
        // The line must always leave room for the terminator in the buffer.
        EXPECT_LT(got.line.size(), qel::kDebugLineChars) << c.name;
        EXPECT_EQ(c.whole, got.whole) << c.name;
    }
}

}  // namespace
