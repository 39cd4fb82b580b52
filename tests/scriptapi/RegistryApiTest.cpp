/*
 * Tests the script registry functions Lua_RegAdd, Lua_RegQuery and Lua_RegDel. Each test runs them
 * in the script host through RunCalls, then checks the registry by separate means, either reg.exe
 * or the registry API. A test builds a list of ApiCall values with Add, Query or a literal
 * Lua_RegDel entry and runs the whole list in one host process. It then reads each call's logged
 * result from the transcript with Result(t, n), where n counts calls from 1 in list order.
 * ReadValue and KeyExists look in the 32-bit view unless told otherwise, which is where the tests
 * expect the host's writes to land.
 */
#include "ScriptApiSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

using namespace qeltest;

namespace {

// One value as reg.exe prints it. found stays false when no output line starts with the value's
// name, and type and data then stay empty.
struct RegValue {
    bool found = false;
    std::string type;
    std::string data;
};

// Reads one value back with the system's reg tool. view: "32" or "64".
RegValue ReadValue(const std::wstring& key, const std::wstring& name, const wchar_t* view = L"32")
{
    // The exit code is captured but not checked, because a missing key or value simply yields no
    // matching line.
    unsigned long code = 0;
    const std::string output =
        RunCapture(L"reg.exe query " + QuoteArgument(key) + L" /v " + QuoteArgument(name) + L" /reg:" + view, &code);
    RegValue value;
    const std::string wanted = WideToUtf8(name);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // reg.exe output has CRLF endings and getline leaves the CR in place, so without this it
        // would end up at the end of the data field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields(line);
        std::string first;
        // A result line looks like "    Path    REG_SZ    C:\Q". The first whitespace-separated
        // field must equal the name, so names containing spaces never match, and if several lines
        // match the last one wins.
        if (!(fields >> first) || first != wanted)
            continue;
        value.found = true;
        fields >> value.type;
        // The data is the rest of the line after the type, so values with inner spaces such as
        // "C:\Program Files (x86)\Q" stay whole; for REG_DWORD, reg prints hex such as 0x2a.
        std::getline(fields >> std::ws, value.data);
    }
    return value;
}

// Compares type and data in the 32-bit view. A missing value reads as empty type and data and so
// fails both checks, and the value name is streamed with each failure to tell them apart.
void ExpectStored(const std::wstring& key, const wchar_t* name, const char* type, const char* data)
{
    const RegValue value = ReadValue(key, name);
    EXPECT_EQ(type, value.type) << WideToUtf8(name);
    EXPECT_EQ(data, value.data) << WideToUtf8(name);
}

// Queries the key itself with no /v; reg.exe exits with 0 only when the key opens in the chosen
// view.
bool KeyExists(const std::wstring& key, const wchar_t* view = L"32")
{
    unsigned long code = 1;
    RunCapture(L"reg.exe query " + QuoteArgument(key) + L" /reg:" + view, &code);
    return code == 0;
}

// Builds a Lua_RegAdd call. root, subkey, name and type are hex-encoded here, while data and
// overwrite pass through as given, so callers can supply Text, Number, kNil, kTrue or kFalse.
ApiCall Add(const std::wstring& root, const std::wstring& subkey, const std::wstring& name, const std::wstring& type,
            const std::wstring& data, const std::wstring& overwrite = kTrue)
{
    return {L"Lua_RegAdd", {Text(root), Text(subkey), Text(name), Text(type), data, overwrite}};
}

ApiCall Query(const std::wstring& root, const std::wstring& subkey, const std::wstring& name)
{
    return {L"Lua_RegQuery", {Text(root), Text(subkey), Text(name)}};
}

// Writing to HKLM and reading it back through the host both succeed. Yet from the 64-bit view the
// value exists only under Wow6432Node and the plain key is absent, which shows the host writes
// through the 32-bit view.
TEST(RegistryApi, MachineKeysLandInThe32BitView)
{
    const Transcript t = RunCalls({Add(L"HKLM", L"SOFTWARE\\QelTest", L"Path", L"REG_SZ", Text(L"C:\\Q")),
                                   Query(L"HKLM", L"SOFTWARE\\QelTest", L"Path")});
    EXPECT_EQ(L"boolean:true", Result(t, 1)) << t.raw;
    EXPECT_EQ(L"string:C:\\Q", Result(t, 2)) << t.raw;
    EXPECT_EQ("C:\\Q", ReadValue(L"HKLM\\SOFTWARE\\Wow6432Node\\QelTest", L"Path", L"64").data);
    EXPECT_FALSE(KeyExists(L"HKLM\\SOFTWARE\\QelTest", L"64"));
}

TEST(RegistryApi, RootCodesAreComparedWithCase)
{
    struct Root {
        const wchar_t* code;
        const wchar_t* subkey;
        const wchar_t* regPath;  // as the reg tool names it; null: nothing may be written
    };
    const Root roots[] = {
        {L"HKCU", L"Software\\QelTest", L"HKCU\\Software\\QelTest"},
        {L"HKLM", L"SOFTWARE\\QelTest", L"HKLM\\SOFTWARE\\QelTest"},
        {L"HKCR", L"QelTest.Class", L"HKCR\\QelTest.Class"},
        {L"HKU", L".DEFAULT\\Software\\QelTest", L"HKU\\.DEFAULT\\Software\\QelTest"},
        {L"HKCC", L"Software\\QelTest", L"HKCC\\Software\\QelTest"},
        {L"hklm", L"SOFTWARE\\QelTestLower", nullptr},
        {L"Hkcu", L"Software\\QelTestLower", nullptr},
        {L"HKEY_CURRENT_USER", L"Software\\QelTestLong", nullptr},
    };
    // Each root adds two calls, an add and then a query, so for index i the add is call 2i+1 and
    // the query is call 2i+2; for example i=5 ("hklm") gives add 11 and query 12.
    std::vector<ApiCall> calls;
    for (const Root& root : roots) {
        calls.push_back(Add(root.code, root.subkey, L"Code", L"REG_SZ", Text(root.code)));
        calls.push_back(Query(root.code, root.subkey, L"Code"));
    }
    const Transcript t = RunCalls(calls);
    for (size_t i = 0; i < sizeof roots / sizeof roots[0]; ++i) {
        const Root& root = roots[i];
        SCOPED_TRACE(root.code);
        const int query = static_cast<int>(2 * i + 2);
        EXPECT_EQ(L"boolean:true", Result(t, query - 1)) << t.raw;
        // An unrecognised code still reports true for the add, but the query gives nil and no key
        // appears under HKLM or HKCU. So codes are neither matched ignoring case nor accepted in
        // their long form.
        if (root.regPath == nullptr) {
            EXPECT_EQ(L"nil:nil", Result(t, query)) << t.raw;
            EXPECT_FALSE(KeyExists(L"HKLM\\" + std::wstring(root.subkey)));
            EXPECT_FALSE(KeyExists(L"HKCU\\" + std::wstring(root.subkey)));
        } else {
            EXPECT_EQ(L"string:" + std::wstring(root.code), Result(t, query)) << t.raw;
            EXPECT_EQ(WideToUtf8(root.code), ReadValue(root.regPath, L"Code").data);
        }
    }
}

TEST(RegistryApi, OverwriteOffKeepsAnExistingValueAndWritesAMissingOne)
{
    const std::wstring key = L"Software\\QelTest";
    // Call 2 passes false and call 3 nil as the overwrite flag, and both must leave Kept as REG_SZ
    // "old". Call 5 passes the number 0 and must still replace Replaced with a DWORD, so only
    // false and nil protect a value. Fresh did not exist, so it is written even with false.
    const Transcript t = RunCalls({Add(L"HKCU", key, L"Kept", L"REG_SZ", Text(L"old")),
                                   Add(L"HKCU", key, L"Kept", L"REG_SZ", Text(L"new"), kFalse),
                                   Add(L"HKCU", key, L"Kept", L"REG_DWORD", Number(5), kNil),
                                   Add(L"HKCU", key, L"Replaced", L"REG_SZ", Text(L"old")),
                                   Add(L"HKCU", key, L"Replaced", L"REG_DWORD", Number(7), Number(0)),
                                   Add(L"HKCU", key, L"Fresh", L"REG_SZ", Text(L"first"), kFalse)});
    // Every add reports true, including the ones the overwrite flag stopped from writing.
    for (int call = 1; call <= 6; ++call)
        EXPECT_EQ(L"boolean:true", Result(t, call)) << t.raw;
    ExpectStored(L"HKCU\\" + key, L"Kept", "REG_SZ", "old");
    ExpectStored(L"HKCU\\" + key, L"Replaced", "REG_DWORD", "0x7");
    ExpectStored(L"HKCU\\" + key, L"Fresh", "REG_SZ", "first");
}

TEST(RegistryApi, StringTypesDwordsAndTheirReadBack)
{
    const std::wstring key = L"Software\\QelTest";
    const Transcript t = RunCalls({Add(L"HKCU", key, L"Sz", L"REG_SZ", Text(L"%ProgramFiles%\\Q")),
                                   Add(L"HKCU", key, L"Expand", L"REG_EXPAND_SZ", Text(L"%ProgramFiles%\\Q")),
                                   Add(L"HKCU", key, L"Max", L"REG_DWORD", Number(4294967295.0)),
                                   Add(L"HKCU", key, L"FromText", L"REG_DWORD", Text(L"42")),
                                   Add(L"HKCU", key, L"NotANumber", L"REG_DWORD", Text(L"abc")),
                                   Add(L"HKCU", key, L"Empty", L"REG_SZ", kNil),
                                   Query(L"HKCU", key, L"Sz"),
                                   Query(L"HKCU", key, L"Expand"),
                                   Query(L"HKCU", key, L"Max"),
                                   Query(L"HKCU", key, L"Missing"),
                                   Query(L"HKCU", key, L"Empty")});
    // The plain REG_SZ is stored with %ProgramFiles% already expanded to the 32-bit folder.
    // REG_EXPAND_SZ keeps the variable literally and also reads back unexpanded.
    ExpectStored(L"HKCU\\" + key, L"Sz", "REG_SZ", "C:\\Program Files (x86)\\Q");
    ExpectStored(L"HKCU\\" + key, L"Expand", "REG_EXPAND_SZ", "%ProgramFiles%\\Q");
    // 4294967295 is the largest DWORD and must be stored as 0xffffffff. Text data is parsed as a
    // number ("42" gives 0x2a), and text that is not a number gives 0.
    ExpectStored(L"HKCU\\" + key, L"Max", "REG_DWORD", "0xffffffff");
    ExpectStored(L"HKCU\\" + key, L"FromText", "REG_DWORD", "0x2a");
    ExpectStored(L"HKCU\\" + key, L"NotANumber", "REG_DWORD", "0x0");
    EXPECT_EQ(L"string:C:\\Program Files (x86)\\Q", Result(t, 7)) << t.raw;
    EXPECT_EQ(L"string:%ProgramFiles%\\Q", Result(t, 8)) << t.raw;
    // Results 7 to 11 are the five queries in order. The missing value gives nil, and the REG_SZ
    // written with nil data reads back as an empty string.
    EXPECT_EQ(L"number:4294967295", Result(t, 9)) << t.raw;
    EXPECT_EQ(L"nil:nil", Result(t, 10)) << t.raw;
    EXPECT_EQ(L"string:", Result(t, 11)) << t.raw;
}

TEST(RegistryApi, BinaryDataIsReadAsHexadecimalPairs)
{
    struct BinaryCase {
        const wchar_t* name;
        std::wstring data;
        const char* stored;  // as the reg tool prints it
    };
    // Hex text is read two digits per byte. Traced: "ABC" gives AB and then the lone C as 0C; in
    // "12zz34" the bad pair repeats the byte before it, 12; a bad first pair has no byte before it
    // and gives 00; "1z" keeps only its valid digit, giving 01. A number's decimal form is read as
    // hex, so 10 becomes the byte 10 and 0 becomes 00.
    const BinaryCase cases[] = {
        {L"Pairs", Text(L"00ff10Ab"), "00FF10AB"},
        {L"ThreeDigits", Text(L"ABC"), "AB0C"},
        {L"BadPairRepeatsTheByteBefore", Text(L"12zz34"), "121234"},
        {L"BadFirstPairIsZero", Text(L"zz12"), "0012"},
        {L"HalfAPair", Text(L"1z"), "01"},
        {L"NumberZero", Number(0), "00"},
        {L"Number", Number(10), "10"},
    };
    std::vector<ApiCall> calls;
    for (const BinaryCase& c : cases)
        calls.push_back(Add(L"HKCU", L"Software\\QelTest", c.name, L"REG_BINARY", c.data));
    calls.push_back(Query(L"HKCU", L"Software\\QelTest", L"Pairs"));
    const Transcript t = RunCalls(calls);
    for (const BinaryCase& c : cases)
        ExpectStored(L"HKCU\\Software\\QelTest", c.name, "REG_BINARY", c.stored);
    // The last call queries the binary value Pairs, and Lua_RegQuery gives nil for REG_BINARY.
    EXPECT_EQ(L"nil:nil", Result(t, static_cast<int>(calls.size()))) << t.raw;
}

TEST(RegistryApi, AnUnknownTypeCreatesOnlyTheKey)
{
    // REG_MULTI_SZ is not handled, and type names are matched with case, so "reg_sz" is unknown
    // too. The first add still reports true and creates the key, but neither value is written.
    const Transcript t = RunCalls({Add(L"HKCU", L"Software\\QelTest\\Multi", L"List", L"REG_MULTI_SZ", Text(L"a")),
                                   Add(L"HKCU", L"Software\\QelTest\\Multi", L"Lower", L"reg_sz", Text(L"a"))});
    EXPECT_EQ(L"boolean:true", Result(t, 1)) << t.raw;
    EXPECT_TRUE(KeyExists(L"HKCU\\Software\\QelTest\\Multi"));
    EXPECT_FALSE(ReadValue(L"HKCU\\Software\\QelTest\\Multi", L"List").found);
    EXPECT_FALSE(ReadValue(L"HKCU\\Software\\QelTest\\Multi", L"Lower").found);
}

TEST(RegistryApi, DeletesAValueOrAWholeKeyTree)
{
    const std::wstring key = L"Software\\QelTest";
    // Calls 1 to 4 build Software\QelTest with two values and subkeys A\B and C. Call 5 names a
    // value, so only Gone is removed. Call 6 names only a key, so A goes along with B beneath it
    // while C stays. Calls 7 and 8 target a key that does not exist.
    const Transcript t = RunCalls({Add(L"HKCU", key, L"Gone", L"REG_SZ", Text(L"x")),
                                   Add(L"HKCU", key, L"Stays", L"REG_SZ", Text(L"x")),
                                   Add(L"HKCU", key + L"\\A\\B", L"Deep", L"REG_SZ", Text(L"x")),
                                   Add(L"HKCU", key + L"\\C", L"Other", L"REG_SZ", Text(L"x")),
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(key), Text(L"Gone")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(key + L"\\A")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(key + L"\\Missing")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(key + L"\\Missing"), Text(L"v")}}});
    // Deleting a missing key, or a value under a missing key, still reports true.
    for (int call = 5; call <= 8; ++call)
        EXPECT_EQ(L"boolean:true", Result(t, call)) << t.raw;
    EXPECT_FALSE(ReadValue(L"HKCU\\" + key, L"Gone").found);
    EXPECT_TRUE(ReadValue(L"HKCU\\" + key, L"Stays").found);
    EXPECT_FALSE(KeyExists(L"HKCU\\" + key + L"\\A"));
    EXPECT_TRUE(KeyExists(L"HKCU\\" + key + L"\\C"));
    // A successful value delete logs its root, key and name. The delete of a missing key logs the
    // registry error instead, and the value delete under the missing key logs no Delete Value line
    // at all.
    EXPECT_TRUE(t.HasLine(L"xm Delete Value HKCU, " + key + L", Gone")) << t.raw;
    EXPECT_TRUE(t.HasLine(L"xm DeleteSubKey " + key + L"\\Missing failed, errcode: 2")) << t.raw;
    EXPECT_FALSE(t.HasLine(L"xm Delete Value HKCU, " + key + L"\\Missing, v")) << t.raw;
}

// The failed call is reported with the three failure lines carrying the registry's own error;
// what the script gets back does not change.
TEST(RegistryApi, FailedWritesAndDeletesAreReportedWhereTheyHappen)
{
    const std::wstring key = L"Software\\QelTest";
    const Transcript t = RunCalls({Add(L"hkcu", key, L"Lower", L"REG_SZ", Text(L"x")),
                                   Add(L"HKCU", key, L"Kept", L"REG_SZ", Text(L"x")),
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(key), Text(L"Missing")}}});
    // Both failing calls still return true to the script.
    EXPECT_EQ(L"boolean:true", Result(t, 1)) << t.raw;
    EXPECT_EQ(L"boolean:true", Result(t, 3)) << t.raw;
    struct Report {
        std::wstring message;
        const wchar_t* error;
    };
    // Lowercase "hkcu" fails at key creation, and the value delete fails because the value is
    // absent; each failure has its own message line and error line.
    const Report reports[] = {{L"xm RegCreateKeyExW hkcu, " + key + L" failed!", L"xm xm err:6"},
                              {L"xm RegDeleteValueW Missing failed!", L"xm xm err:2"}};
    for (const Report& report : reports) {
        // A report is four consecutive debug lines: the message, then the file, line and error
        // lines. Each search starts at the message, so lines from an earlier report cannot match.
        const int at = t.IndexStartingWith(report.message);
        ASSERT_GE(at, 0) << t.raw;
        EXPECT_EQ(at + 1, t.IndexStartingWith(L"xm xm file:", at)) << t.raw;
        EXPECT_EQ(at + 2, t.IndexStartingWith(L"xm xm line:", at)) << t.raw;
        EXPECT_EQ(at + 3, t.IndexStartingWith(report.error, at)) << t.raw;
    }
    EXPECT_TRUE(t.HasLine(L"xm Delete Value HKCU, " + key + L", Missing")) << t.raw;
    // No line starting with RegSetValueExW appears, so after the failed create no value-write
    // failure is reported.
    EXPECT_EQ(-1, t.IndexStartingWith(L"xm RegSetValueExW")) << t.raw;
}

// Nothing directly under a root key may go: not its default value, not its subkeys.
TEST(RegistryApi, RequestsThatNameOnlyARootDeleteNothing)
{
    // The default value and RootValue are written directly on HKCU before the calls, so the checks
    // below can see that none of the seven requests touched them.
    HKEY root = HKEY_CURRENT_USER;
    const wchar_t marker[] = L"root default";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(root, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker), sizeof marker));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(root, L"RootValue", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker), sizeof marker));
    // The requests name no root, a root alone, an empty, nil or backslash subkey, and an empty
    // subkey with either an empty or a real value name; each must give false.
    const Transcript t = RunCalls({{L"Lua_RegDel", {}},
                                   {L"Lua_RegDel", {Text(L"HKCU")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(L"")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), kNil}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(L"\\")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(L""), Text(L"")}},
                                   {L"Lua_RegDel", {Text(L"HKCU"), Text(L""), Text(L"RootValue")}}});
    for (int call = 1; call <= 7; ++call)
        EXPECT_EQ(L"boolean:false", Result(t, call)) << call << "\n" << t.raw;
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(root, nullptr, L"", RRF_RT_REG_SZ, nullptr, value, &size));
    EXPECT_STREQ(marker, value);
    EXPECT_TRUE(ReadValue(L"HKCU", L"RootValue").found);
    // Software and Environment are standard subkeys of HKCU, so their presence shows that no
    // whole-tree delete ran on the root.
    EXPECT_TRUE(KeyExists(L"HKCU\\Software"));
    EXPECT_TRUE(KeyExists(L"HKCU\\Environment"));
}

}  // namespace
