/*
 * Tests the script functions for shortcuts and folder variables by running their calls through
 * RunCalls, then checking both the returned values and what ends up on disk. Shell links are read
 * back two ways. ReadLink asks the shell's own link object for the resolved fields.
 * ReadLinkStrings parses the file's bytes, so an absent field can be told from an empty one.
 * Target builds a real file under a fresh temporary folder, plus the %TEMP% form of its path that
 * the calls receive, so each check compares the expanded path with the real one.
 */
#include "ScriptApiSupport.h"
#include "support/SystemState.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <string>

using namespace qeltest;

namespace {

// Fields as the shell reports them. loaded stays false when the link object cannot be created or
// the file does not load, and the strings then stay empty.
struct LinkFields {
    bool loaded = false;
    std::wstring path, arguments, workingDirectory, description;
};

// Reads a shell link back through the shell's own object.
LinkFields ReadLink(const std::wstring& file)
{
    LinkFields fields;
    // COM is initialised on entry and uninitialised at the end whatever happens in between, so
    // ReadLink does not depend on the calling thread's COM state.
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
            if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
                // One 1024-character buffer serves every getter. Clearing its first character
                // before each call means a getter that writes nothing yields an empty string, not
                // the previous field.
                wchar_t text[1024] = {};
                fields.loaded = true;
                link->GetPath(text, 1024, nullptr, 0);
                fields.path = text;
                text[0] = 0;
                link->GetArguments(text, 1024);
                fields.arguments = text;
                text[0] = 0;
                link->GetWorkingDirectory(text, 1024);
                fields.workingDirectory = text;
                text[0] = 0;
                link->GetDescription(text, 1024);
                fields.description = text;
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return fields;
}

// The independent reader: the link file's own format (header flags, then the string data), so
// a field that was never set can be told from one set empty. lnkinfo cannot be started from a
// program under this emulated Wine, so the test reads the few fields itself.
struct LinkStrings {
    bool valid = false;
    std::map<std::string, std::wstring> fields;  // present fields only: "name", "workdir", "arguments"

    // Missing keys come back as "<absent>", so a test can compare absent, empty and set fields
    // with one string each.
    std::wstring Field(const std::string& key) const
    {
        const auto found = fields.find(key);
        return found != fields.end() ? found->second : L"<absent>";
    }
};

LinkStrings ReadLinkStrings(const std::wstring& file)
{
    LinkStrings link;
    std::string bytes;
    // Files that cannot be read, are shorter than the 76-byte header, or do not start with 0x4C
    // (which is 76) leave valid false.
    if (!ReadTextFile(file, bytes) || bytes.size() < 76 || bytes[0] != 0x4C)
        return link;
    // Little-endian read that yields 0 past the end, so a truncated file never reads out of range.
    // For example, bytes 0x34 then 0x12 give 0x1234.
    auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8) : 0u; };
    // Joins two 16-bit halves, low at at and high at at + 2.
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The flag word sits at offset 20 of the header and decides which blocks and strings follow.
    const unsigned flags = u32(20);
    size_t at = 76;
    // Bit 0x1: a block prefixed by its 2-byte length follows the header, so the prefix is skipped
    // as well.
    if (flags & 0x1)
        at += 2 + u16(at);
    // Bit 0x2: a block whose 4-byte length counts itself, so the length alone is added.
    if (flags & 0x2)
        at += u32(at);
    const struct {
        unsigned flag;
        const char* key;
    } strings[] = {{0x4, "name"}, {0x8, "relative"}, {0x10, "workdir"}, {0x20, "arguments"}, {0x40, "icon"}};
    // Bit 0x80 selects two-byte characters; otherwise each byte is widened as it stands.
    const size_t unit = (flags & 0x80) ? 2 : 1;
    for (const auto& entry : strings) {
        if ((flags & entry.flag) == 0)
            continue;
        // The count is in characters, not bytes. A count of 5 spans 10 bytes in two-byte mode.
        const unsigned count = u16(at);
        at += 2;
        // A string running past the end returns with valid still false.
        if (at + count * unit > bytes.size())
            return link;
        std::wstring text;
        for (unsigned i = 0; i < count; ++i)
            text += static_cast<wchar_t>(unit == 2 ? u16(at + 2 * i) : static_cast<unsigned char>(bytes[at + i]));
        at += count * unit;
        while (!text.empty() && text.back() == L'\0')  // Wine counts the terminator too
            text.pop_back();
        // Even an empty string is stored, which is what separates "set empty" from "<absent>".
        link.fields[entry.key] = text;
    }
    link.valid = true;
    return link;
}

// A target below the temporary folder, written with the variable so the expansion shows.
struct Target {
    TempDir dir;
    // leaf is the last component of the temp dir. written expands to file only when that dir sits
    // directly under %TEMP%. For example, dir C:\T\x1 gives %TEMP%\x1\app\Navolo.exe.
    std::wstring leaf = dir.Path().substr(dir.Path().rfind(L'\\') + 1);
    std::wstring folder = dir.File(L"app");
    std::wstring file = folder + L"\\Navolo.exe";
    std::wstring written = L"%TEMP%\\" + leaf + L"\\app\\Navolo.exe";
    Target()
    {
        // The folder must exist before the file can be written. The file gets two bytes so the
        // link target exists.
        CreateDirectoryW(folder.c_str(), nullptr);
        WriteTextFile(file, "MZ");
    }
};

TEST(ShellApi, ShellLinksCarryTheExpandedTargetAndOnlyTheFieldsGiven)
{
    Target target;
    const std::wstring a = target.dir.File(L"a.lnk");
    const std::wstring b = target.dir.File(L"b.lnk");
    const std::wstring c = target.dir.File(L"c.lnk");
    const std::wstring d = target.dir.File(L"d.lnk");
    // Four calls differ only in their trailing arguments: a passes an explicit nil description, b
    // omits it, c omits both, d passes empty arguments and a description. Results are numbered
    // from 1 in call order.
    const Transcript t = RunCalls({{L"Lua_CreateShortcut", {Text(target.written), Text(a), Text(L"/menu"), kNil}},
                                   {L"Lua_CreateShortcut", {Text(target.written), Text(b), Text(L"/menu")}},
                                   {L"Lua_CreateShortcut", {Text(target.written), Text(c)}},
                                   {L"Lua_CreateShortcut", {Text(target.written), Text(d), Text(L""), Text(L"搜索 Navolo")}}});
    for (int call = 1; call <= 4; ++call)
        EXPECT_EQ(L"boolean:true", Result(t, call)) << t.raw;
    // Only the first link's save line is checked in the debug output.
    EXPECT_TRUE(t.HasLine(L"xm Save Shortcut " + a + L" \r\n")) << t.raw;

    struct Expected {
        std::wstring file;
        const wchar_t* arguments;    // "<absent>": not stored at all
        const wchar_t* description;
    };
    // Per-file expectations for the byte-level fields. Rows a and b show that an explicit nil and
    // an omitted description are stored differently.
    const Expected expected[] = {
        {a, L"/menu", L"<absent>"},
        {b, L"/menu", L""},
        {c, L"<absent>", L"<absent>"},
        {d, L"", L"搜索 Navolo"},  // an empty argument: Wine stores the empty string
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(WideToUtf8(e.file));
        const LinkFields shell = ReadLink(e.file);
        ASSERT_TRUE(shell.loaded);
        // No working directory is passed, yet both readers must report the target's own folder,
        // and the path must be the expanded one.
        EXPECT_EQ(target.file, shell.path);
        EXPECT_EQ(target.folder, shell.workingDirectory);
        const LinkStrings stored = ReadLinkStrings(e.file);
        ASSERT_TRUE(stored.valid);
        EXPECT_EQ(target.folder, stored.Field("workdir"));
        EXPECT_EQ(e.arguments, stored.Field("arguments"));
        EXPECT_EQ(e.description, stored.Field("name"));
    }
}

TEST(ShellApi, InternetShortcutsStoreTheAddressAsGiven)
{
    TempDir dir;
    const std::wstring file = dir.File(L"site.url");
    // An address with a scheme goes through the same call but produces an internet shortcut file.
    const Transcript t = RunCalls({{L"Lua_CreateShortcut", {Text(L"http://www.example.com/%TEMP%/?a=1"), Text(file), Text(L"/menu"), Text(L"text")}}});
    EXPECT_EQ(L"boolean:true", Result(t, 1)) << t.raw;
    std::string content;
    ASSERT_TRUE(ReadTextFile(file, content));
    // Exact content: %TEMP% stays unexpanded, and the argument and description given in the call
    // are written nowhere.
    EXPECT_EQ("[InternetShortcut]\r\nURL=http://www.example.com/%TEMP%/?a=1\r\n", content);
}

TEST(ShellApi, FolderVariablesExpandInLaterCallsAndMissingFoldersAreCreated)
{
    Target target;
    const std::wstring programs = KnownFolder(FOLDERID_CommonPrograms);
    // Call 1 registers COMMPROGRAMS and call 2 uses it in a path whose "QelTest Navolo" folder
    // does not exist beforehand. Calls 4 to 6 register a number, a numeric text and a word, and
    // call 8 passes a number that must fail.
    const Transcript t = RunCalls({{L"Lua_RegVarByCSIDL", {Text(L"COMMPROGRAMS"), Number(23)}},
                                   {L"Lua_CreateShortcut", {Text(target.written), Text(L"%COMMPROGRAMS%\\QelTest Navolo\\Navolo.lnk"), Text(L"/menu")}},
                                   {L"Lua_ExpandEnv", {Text(L"%COMMPROGRAMS%")}},
                                   {L"Lua_RegVarByCSIDL", {Text(L"QELTEST_ROUNDED"), Number(25.6)}},
                                   {L"Lua_RegVarByCSIDL", {Text(L"QELTEST_TEXT"), Text(L"26")}},
                                   {L"Lua_RegVarByCSIDL", {Text(L"QELTEST_WORD"), Text(L"desktop")}},
                                   {L"Lua_ExpandEnv", {Text(L"%QELTEST_ROUNDED%|%QELTEST_TEXT%|%QELTEST_WORD%")}},
                                   {L"Lua_RegVarByCSIDL", {Text(L"QELTEST_BAD"), Number(0x7777)}}});
    EXPECT_EQ(L"boolean:true", Result(t, 1)) << t.raw;
    EXPECT_EQ(L"boolean:true", Result(t, 2)) << t.raw;
    EXPECT_EQ(L"string:" + programs, Result(t, 3)) << t.raw;
    const LinkFields link = ReadLink(programs + L"\\QelTest Navolo\\Navolo.lnk");
    EXPECT_TRUE(link.loaded);
    EXPECT_EQ(L"/menu", link.arguments);
    const std::wstring appData = KnownFolder(FOLDERID_RoamingAppData);
    // 25.6 and "26" must expand to the same folder, so the number is rounded to 26 and the text is
    // read as that number. "desktop" maps to the desktop folder.
    EXPECT_EQ(L"string:" + appData + L"|" + appData + L"|" + KnownFolder(FOLDERID_Desktop), Result(t, 7)) << t.raw;
    EXPECT_EQ(L"boolean:false", Result(t, 8)) << t.raw;
    // The failing value is logged in decimal: 0x7777 is 30583.
    EXPECT_TRUE(t.HasLine(L"xm SHGetSpecialFolderPathW csidl=30583 failed!\r\n")) << t.raw;
}

}  // namespace
