/*
 * Drives the script engine singleton and its helpers on its one shared lua_State: running chunks,
 * loading chunks from resources, firing events, reporting the call stack, converting arguments,
 * expanding paths, calling callbacks and leaving the current directory. Because every test works
 * on the same state, globals persist between tests, so names carry a unit_ prefix and most tests
 * check that the stack top is back where it started. RunSource and GlobalText are the usual way in
 * and out: one runs text as a chunk named "=test", the other reads a global back as text.
 */
#include "support/TestSupport.h"

#include "utility/qelscriptengine/ProtectedCall.h"
#include "utility/qelscriptengine/FileApi.h"
#include "utility/qelscriptengine/QELScriptEngine.h"
#include "utility/qelscriptengine/ScriptArgs.h"
#include "utility/qelscriptengine/ScriptCallback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

lua_State* State() { return qel::QELScriptEngine::Instance().GetState(); }

bool RunSource(const std::string& source)
{
    // The chunk name "=test" is what call-stack reports later show as the source of this code.
    return qel::QELScriptEngine::Instance().RunChunk(source.data(), source.size(), "=test");
}

std::string GlobalText(const char* name)
{
    // lua_tostring turns numbers into text, so counters read back as "0" or "1"; nil, tables and
    // booleans give null and read as "(nil)".
    lua_State* L = State();
    lua_getglobal(L, name);
    const char* text = lua_tostring(L, -1);
    std::string value = text != nullptr ? text : "(nil)";
    // Popping the global keeps the shared stack balanced for the checks that compare lua_gettop.
    lua_pop(L, 1);
    return value;
}

TEST(ScriptEngine, OpensTheTenStandardLibrariesAsGlobalsAndLoadedModules)
{
    // Each of the ten names must be a table in _G and be the same table as its package.loaded
    // entry; any that is not is collected, so an empty list means all passed.
    ASSERT_TRUE(RunSource(
        "local names = {'_G','package','coroutine','table','io','os','string','bit32','math','debug'}\n"
        "local missing = {}\n"
        "for _, n in ipairs(names) do\n"
        "  if type(_G[n]) ~= 'table' or package.loaded[n] ~= _G[n] then missing[#missing + 1] = n end\n"
        "end\n"
        "unit_missing_libraries = table.concat(missing, ',')\n"));
    EXPECT_EQ("", GlobalText("unit_missing_libraries"));
}

// require() searches no folder: a module left beside the program or in the current folder is
// never run, whatever LUA_PATH and LUA_CPATH say.
TEST(ScriptEngine, RequireFindsNoModuleBesideTheProgramOrInTheCurrentFolder)
{
    qeltest::TempDir current;
    const std::string module = "unit_planted = 'ran'\n";
    const std::wstring besideProgram = qeltest::BinPath(L"qelplanted.lua");
    ASSERT_TRUE(qeltest::WriteTextFile(besideProgram, module));
    ASSERT_TRUE(qeltest::WriteTextFile(current.File(L"qelplanted.lua"), module));
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The working folder becomes the temp folder so a current-folder search would find the planted
    // copy.
    SetCurrentDirectoryW(current.Path().c_str());
    const bool ran = RunSource("unit_required = tostring(pcall(require, 'qelplanted')) .. '|' .. package.path .. '|' .. package.cpath\n");
    // The folder is restored and the planted file removed before any assertion, so a failure
    // cannot leave them behind for later tests.
    SetCurrentDirectoryW(saved);
    DeleteFileW(besideProgram.c_str());
    ASSERT_TRUE(ran);
    // "false||" means require failed and both package.path and package.cpath are empty strings.
    EXPECT_EQ("false||", GlobalText("unit_required"));
    EXPECT_EQ("(nil)", GlobalText("unit_planted"));
}

TEST(ScriptEngine, LoadsASourceChunkAndABytecodeChunkFromResources)
{
    // These resources of type LUA must be linked into the test program; each sets its own global,
    // which proves it ran.
    EXPECT_TRUE(qel::QELScriptEngine::Instance().DoResLua(L"LUA", L"SOURCE.LUA"));
    EXPECT_EQ("source ran", GlobalText("unit_source_chunk"));
    EXPECT_TRUE(qel::QELScriptEngine::Instance().DoResLua(L"LUA", L"BYTECODE.LUAC"));
    EXPECT_EQ("bytecode ran", GlobalText("unit_bytecode_chunk"));
}

struct FailingResource {
    const wchar_t* name;
    std::vector<std::wstring> lines;  // debug lines that must appear, in order
};

void PrintTo(const FailingResource& c, std::ostream* os) { *os << qeltest::WideToUtf8(c.name); }

class FailingResources : public ::testing::TestWithParam<FailingResource> {};

TEST_P(FailingResources, GiveFalseWithTheirDebugLines)
{
    const FailingResource& c = GetParam();
    qeltest::DebugCapture capture;
    // The top is recorded to prove a failed load leaves nothing on the stack.
    const int top = lua_gettop(State());
    EXPECT_FALSE(qel::QELScriptEngine::Instance().DoResLua(L"LUA", c.name));
    EXPECT_EQ(top, lua_gettop(State()));
    const std::vector<std::wstring> lines = capture.Lines();
    int at = -1;
    for (const std::wstring& expected : c.lines) {
        // Each search goes on from the previous match, so the expected lines must appear in the
        // listed order.
        at = qeltest::IndexStartingWith(lines, expected, at);
        ASSERT_GE(at, 0) << "missing line starting with: " << qeltest::WideToUtf8(expected);
    }
}

// Each failure logs its own lines: a missing resource logs the lookup failure with its file, line
// and error code; an empty one logs its size check; a broken source logs the Lua syntax error
// before the load failure.
INSTANTIATE_TEST_SUITE_P(ScriptEngine, FailingResources, ::testing::Values(
    FailingResource{L"MISSING.LUAC", {L"xm LoadResource failed. Type : LUA ID : MISSING.LUAC\r\n", L"xm xm file:",
                                      L"xm xm line:", L"xm xm err:1814\r\n"}},
    FailingResource{L"EMPTY.LUAC", {L"xm ResSize == 0\r\n"}},
    FailingResource{L"BROKEN.LUA", {L"xm [string \"BROKEN.LUA\"]:1: syntax error", L"xm luaL_loadbuffer failed!\r\n"}}));

TEST(ScriptEngine, EventsThatAreNotFunctionsAreSkipped)
{
    ASSERT_TRUE(RunSource("unit_event_runs = 0\n"
                          "QELSE_UnitTable = {}\n"
                          "QELSE_UnitText = 'QELSE_UnitFunction'\n"
                          "function QELSE_UnitFunction() unit_event_runs = unit_event_runs + 1 end\n"));
    const int top = lua_gettop(State());
    // A table, a string naming a function and a missing global must all be skipped without calling
    // anything or leaving values on the stack.
    qel::QELScriptEngine::Instance().CallEvent("QELSE_UnitTable");
    qel::QELScriptEngine::Instance().CallEvent("QELSE_UnitText");
    qel::QELScriptEngine::Instance().CallEvent("QELSE_UnitMissing");
    EXPECT_EQ(top, lua_gettop(State()));
    EXPECT_EQ("0", GlobalText("unit_event_runs"));
    qel::QELScriptEngine::Instance().CallEvent("QELSE_UnitFunction");
    EXPECT_EQ("1", GlobalText("unit_event_runs"));
}

// Only the value false is a refusal; nothing, nil, true, 0 or a text are not.
TEST(ScriptEngine, AnEventRefusesByReturningFalse)
{
    // Only the first return value counts, so "return false, 'ignored'" still refuses.
    ASSERT_TRUE(RunSource("function QELSE_UnitFalse() return false, 'ignored' end\n"
                          "function QELSE_UnitNothing() end\n"
                          "function QELSE_UnitNil() return nil end\n"
                          "function QELSE_UnitTrue() return true end\n"
                          "function QELSE_UnitZero() return 0 end\n"
                          "function QELSE_UnitString() return 'false' end\n"));
    const int top = lua_gettop(State());
    qel::QELScriptEngine& engine = qel::QELScriptEngine::Instance();
    EXPECT_FALSE(engine.CallEvent("QELSE_UnitFalse"));
    // A missing event also counts as accepted.
    for (const char* name : {"QELSE_UnitNothing", "QELSE_UnitNil", "QELSE_UnitTrue", "QELSE_UnitZero", "QELSE_UnitString",
                             "QELSE_UnitMissing"})
        EXPECT_TRUE(engine.CallEvent(name)) << name;
    EXPECT_EQ(top, lua_gettop(State()));
}

// A C function registered into Lua, so AppendCallStack at level 0 starts at this very function
// rather than at its Lua caller.
int CallStackOfCaller(lua_State* L)
{
    std::string report;
    qel::AppendCallStack(L, 0, report);
    lua_pushstring(L, report.c_str());
    return 1;
}

TEST(ScriptEngine, CallStackStartsAtTheCurrentLevelAndMarksDeeperLevels)
{
    lua_register(State(), "unit_call_stack", CallStackOfCaller);
    ASSERT_TRUE(RunSource("local function inner() local s = unit_call_stack(); return s end\n"
                          "function unit_outer()\n"
                          "  local s = inner()\n"
                          "  return s\n"
                          "end\n"
                          "unit_stack = unit_outer()\n"));
    const std::string stack = GlobalText("unit_stack");
    // The report opens with a header, marks level 0 with "->" and shows a C function with line -1
    // and source "=[C]".
    EXPECT_EQ(0u, stack.find("      <call stack>\n-> | unit_call_stack() : line -1 [=[C] : line -1]\n")) << stack;
    EXPECT_NE(std::string::npos, stack.find("--  | inner() : line 1 [=test : line 1]\n")) << stack;
    EXPECT_NE(std::string::npos, stack.find("--  | unit_outer() : line 3 [=test : line 2]\n")) << stack;
    EXPECT_NE(std::string::npos, stack.find("--  | unknown : line 6 [=test : line 0]\n")) << stack;
}

TEST(ScriptArguments, TextNumbersAndFlagsFollowTheConventions)
{
    lua_State* L = State();
    const int top = lua_gettop(L);
    lua_pushnumber(L, 12);
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_pushstring(L, "\xE4\xB8\xAD\xE6\x96\x87");  // 中文 in UTF-8
    lua_pushnumber(L, 0);
    lua_pushstring(L, "0x10");
    // The six pushed values sit at base .. base+5: number, table, boolean, UTF-8 text, 0, "0x10".
    const int base = top + 1;
    EXPECT_EQ(L"12", qel::ArgText(L, base));
    // Reading a number as text converts its stack slot to a string in place.
    EXPECT_EQ(LUA_TSTRING, lua_type(L, base)) << "a number argument's slot becomes its text";
    EXPECT_EQ(L"", qel::ArgText(L, base + 1));
    EXPECT_EQ(L"", qel::ArgText(L, base + 2));
    // UTF-8 bytes come back as UTF-16 characters.
    EXPECT_EQ(L"\x4E2D\x6587", qel::ArgText(L, base + 3));
    EXPECT_EQ(L"", qel::ArgText(L, base + 10));
    // Lua truthiness applies: 0 is true, only a missing, nil or false argument is false.
    EXPECT_TRUE(qel::ArgFlag(L, base + 4)) << "0 is true";
    EXPECT_FALSE(qel::ArgFlag(L, base + 10)) << "a missing argument is false";
    EXPECT_EQ(0, qel::ArgInteger(L, base + 1));
    // "0x10" is read as hexadecimal, giving 16.
    EXPECT_EQ(16, qel::ArgInteger(L, base + 5));
    // The slot turned into the text "12" at 389 still reads as the integer 12.
    EXPECT_EQ(12, qel::ArgInteger(L, base));
    lua_settop(L, top);
}

TEST(ScriptArguments, PathExpansionFitsInto260CharactersOrFailsCleanly)
{
    // "C:\qel test" is 11 characters, so the expanded prefix with its backslash is 12.
    SetEnvironmentVariableW(L"QELTEST_DIR", L"C:\\qel test");
    std::wstring path = L"%QELTEST_DIR%\\a";
    EXPECT_TRUE(qel::ExpandPathArgument(path));
    EXPECT_EQ(L"C:\\qel test\\a", path);

    // 12 + 247 = 259 characters, the longest expansion that still fits 260 with its terminator.
    std::wstring longest = L"%QELTEST_DIR%\\" + std::wstring(259 - 12, L'x');
    EXPECT_TRUE(qel::ExpandPathArgument(longest));
    EXPECT_EQ(259u, longest.size());

    // One more character gives 260, which fails and clears the path instead of leaving it
    // half-expanded.
    std::wstring tooLong = L"%QELTEST_DIR%\\" + std::wstring(260 - 12, L'x');
    EXPECT_FALSE(qel::ExpandPathArgument(tooLong));
    EXPECT_TRUE(tooLong.empty());

    std::wstring empty;
    EXPECT_TRUE(qel::ExpandPathArgument(empty));
    EXPECT_TRUE(empty.empty());
}

TEST(ScriptCallbacks, InvokePassesTextAndNumberAndReadsAnInteger)
{
    lua_State* L = State();
    ASSERT_TRUE(RunSource("function unit_callback(text, number) unit_seen = text .. '|' .. string.format('%d', number or -1)\n"
                          "  if text == 'none' then return 'not a number' end\n"
                          "  return (number or 0) + 1 end\n"));
    const int top = lua_gettop(L);
    lua_getglobal(L, "unit_callback");
    {
        // The callback takes the function at the stack top; the function stays on the stack until
        // popped at the end.
        qel::ScriptCallback callback(L, -1);
        ASSERT_TRUE(callback.IsSet());
        // The text is passed as UTF-8 and the numeric return read as an integer: 3 + 1 gives 4.
        EXPECT_EQ(4, callback.Invoke(L"\x4E2D", 3));
        EXPECT_EQ("\xE4\xB8\xAD|3", GlobalText("unit_seen"));
        // A non-number return reads as 0; 0xFFFFFFFF is passed as the unsigned 4294967295, not -1.
        EXPECT_EQ(0, callback.Invoke(L"none", 0xFFFFFFFFu));
        EXPECT_EQ("none|4294967295", GlobalText("unit_seen"));
        // Notify passes only the text, so the script sees number as nil and formats -1.
        callback.Notify(L"notified");
        EXPECT_EQ("notified|-1", GlobalText("unit_seen"));
        // Invoke and Notify leave the stack as they found it, apart from the function pushed at
        // 429.
        EXPECT_EQ(top + 1, lua_gettop(L));
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    // A nil value at the index gives a callback that reports it is not set.
    qel::ScriptCallback none(L, -1);
    EXPECT_FALSE(none.IsSet());
    lua_pop(L, 1);
}

TEST(LeaveCurrentDirectory, StepsOutOnlyOfTheExactCurrentDirectory)
{
    qeltest::TempDir dir;
    const std::wstring inner = dir.File(L"Inner");
    CreateDirectoryW(inner.c_str(), nullptr);
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);

    // A trailing backslash, a different letter case and a sibling folder all count as different
    // paths, so the directory must not change for any of them.
    const std::wstring variants[] = {inner + L"\\", dir.Path() + L"\\INNER", dir.File(L"other")};
    for (const std::wstring& other : variants) {
        SetCurrentDirectoryW(inner.c_str());
        qel::LeaveCurrentDirectory(other.c_str());
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        EXPECT_EQ(inner, current) << "path " << other;
    }

    SetCurrentDirectoryW(inner.c_str());
    qel::LeaveCurrentDirectory(inner.c_str());
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    // An exact match moves the process to the parent folder.
    EXPECT_EQ(dir.Path(), current);
    SetCurrentDirectoryW(saved);
}

}  // namespace
