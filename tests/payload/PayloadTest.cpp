/*
 * Checks the payload's programs and libraries by running them against the real system and reading
 * back what they left: a service in the service manager, a trace file and registry values from the
 * main program, shortcuts and folder access lists from the helper library, and class registrations
 * from the shell extension. Paths come from PayloadPath and most checks go through the qeltest
 * support helpers. The service and shell extension tests remove what they register before they
 * end.
 */
#include "support/SystemState.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

#include "FolderAccess.h"
#include "utility/base/Handles.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>

using qeltest::KnownFolder;
using qeltest::ReadRegValue;
using qeltest::RunAndWait;

namespace {

// The path is built from BinDir by going up one folder and is never normalised, so tests that
// compare it with a stored path first pass it through GetFullPathNameW.
std::wstring PayloadPath(const std::wstring& name) { return qeltest::BinDir() + L"\\..\\payload\\Navolo\\" + name; }

// Gives each test on this fixture an apartment on its own thread: SetUp's CoInitialize is paired
// with TearDown's CoUninitialize.
class ComTest : public ::testing::Test
{
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

TEST(SearchService, InstallRegistersAnAutoStartServiceAndStartsIt)
{
    // The program's --install run must end with exit code 0 before the service manager is asked
    // about it.
    ASSERT_EQ(0u, RunAndWait(L"\"" + PayloadPath(L"NvSS.exe") + L"\" --install"));
    qel::CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    qel::CServiceHandle service(OpenServiceW(manager.Get(), L"nvss", SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service);
    // The service has up to 60 seconds to reach the running state.
    EXPECT_TRUE(qeltest::WaitFor([] { return qeltest::ServiceState(L"nvss") == SERVICE_RUNNING; }, 60000));

    // The configuration must fit in 8 KB; a larger one makes QueryServiceConfigW fail and the
    // assertion end the test.
    BYTE buffer[8192];
    DWORD needed = 0;
    auto config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    ASSERT_TRUE(QueryServiceConfigW(service.Get(), config, sizeof buffer, &needed));
    // Only the own-process bit is compared, so other type bits set beside it do not change the
    // result.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType & SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config->dwStartType);
    EXPECT_NE(std::wstring::npos, std::wstring(config->lpBinaryPathName).find(L"NvSS.exe"));

    SERVICE_STATUS status = {};
    // Stopping and then deleting the service leaves the system as it was for the next run.
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(qeltest::WaitFor([] { return qeltest::ServiceState(L"nvss") == SERVICE_STOPPED; }, 60000));
    EXPECT_TRUE(DeleteService(service.Get()));
}

class MainProgram : public ::testing::Test
{
protected:
    // Reads the program's trace file from the local application data folder and turns its UTF-8
    // bytes into wide text for searching.
    std::wstring Trace()
    {
        std::string text;
        qeltest::ReadTextFile(KnownFolder(FOLDERID_LocalAppData) + L"\\Tarvik\\Navolo\\Navolo.trace", text);
        return qeltest::Utf8ToWide(text);
    }
};

TEST_F(MainProgram, ShowsItsSearchWindowAndClosesOnTheInstallersMessage)
{
    const qel::CHandle process = qeltest::StartProcess(L"\"" + PayloadPath(L"Navolo.exe") + L"\" /menu");
    ASSERT_TRUE(process);
    HWND window = nullptr;
    // Polls for up to 30 seconds for a window with this class and title; the lambda keeps the
    // handle it found in window.
    ASSERT_TRUE(qeltest::WaitFor([&] { return (window = FindWindowW(L"CDlgSearch", L"Navolo")) != nullptr; }, 30000));
    // SendMessageW waits until the window has handled message 3023, the number the trace must
    // later report as the close message.
    SendMessageW(window, 3023, 0, 0);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process.Get(), 30000));
    const std::wstring trace = Trace();
    // The logged command line must match the one given to StartProcess character for character,
    // quotes included.
    EXPECT_NE(std::wstring::npos, trace.find(L"cmdline=\"" + PayloadPath(L"Navolo.exe") + L"\" /menu")) << trace;
    EXPECT_NE(std::wstring::npos, trace.find(L"close message 3023")) << trace;
}

TEST_F(MainProgram, AssociateAllSetsTheAssociationAndEnds)
{
    EXPECT_EQ(0u, RunAndWait(L"\"" + PayloadPath(L"Navolo.exe") + L"\" -AssociateAll"));
    // A null value name reads the key's default value.
    EXPECT_EQ(L"Navolo.SavedSearch", ReadRegValue(HKEY_CURRENT_USER, L"Software\\Classes\\.nvq", nullptr).text);
    EXPECT_NE(std::wstring::npos, Trace().find(L"associated"));
}

class HelperLibrary : public ComTest
{
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        // A failed load stops the test in SetUp, before any export is looked up.
        m_library.Reset(LoadLibraryW(PayloadPath(L"func_helper.dll").c_str()));
        ASSERT_TRUE(m_library);
    }
    // Casting through void* turns GetProcAddress's result into any function pointer type; a
    // missing export comes back as null.
    template <class F>
    F Export(const char* name)
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_library.Get(), name)));
    }
    qel::CModule m_library;
};

using ShortcutFn = void(WINAPI*)(const wchar_t*, const wchar_t*, const wchar_t*);

TEST_F(HelperLibrary, ExportsTheFiveFunctionsByTheirPlainNames)
{
    // The exports must be found under these plain names, without any decoration added to them.
    for (const char* name : {"AllowAccountPrivilege", "CreateDesktopShortcut", "UnpinFromTaskbar", "IsOSWin11", "CreateTaskbarShortcut"})
        EXPECT_NE(nullptr, Export<void*>(name)) << name;
}

TEST_F(HelperLibrary, WindowsTenUnderWineIsNotWindows11)
{
    auto isWin11 = Export<BOOL(WINAPI*)()>("IsOSWin11");
    ASSERT_NE(nullptr, isWin11);
    EXPECT_FALSE(isWin11()) << "Wine reports Windows 10";
}

TEST_F(HelperLibrary, DesktopAndTaskbarShortcutsPointAtTheProgramAndUnpinRemovesThePin)
{
    wchar_t program_[MAX_PATH];
    // The full path is needed because the shortcut's target is compared with it, ignoring case.
    GetFullPathNameW(PayloadPath(L"Navolo.exe").c_str(), MAX_PATH, program_, nullptr);
    const std::wstring program = program_;
    Export<ShortcutFn>("CreateDesktopShortcut")(program.c_str(), L"CDlgSearch", L"Navolo");
    const std::wstring desktopLink = KnownFolder(FOLDERID_Desktop) + L"\\Navolo.lnk";
    EXPECT_TRUE(qeltest::FileExists(desktopLink));
    EXPECT_EQ(0, _wcsicmp(program.c_str(), qeltest::ReadShortcut(desktopLink).c_str())) << qeltest::ReadShortcut(desktopLink);

    Export<ShortcutFn>("CreateTaskbarShortcut")(program.c_str(), L"CDlgSearch", L"Navolo");
    const std::wstring pinned = KnownFolder(FOLDERID_RoamingAppData) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\Navolo.lnk";
    ASSERT_TRUE(qeltest::FileExists(pinned));
    // The path is handed over with %APPDATA% still unexpanded, so the pin is removed only if the
    // function expands the variable itself.
    Export<void(WINAPI*)(const wchar_t*)>("UnpinFromTaskbar")(
        L"%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\Navolo.lnk");
    EXPECT_FALSE(qeltest::FileExists(pinned));
}

// Wine keeps no access list of its own for a file (it turns a DACL into Unix mode bits), so what
// a folder was given cannot be read back here (FolderAccess below reads the lists as built); what
// can be shown is that the system took both lists, that the data folder is made and that a
// missing folder is refused.
TEST_F(HelperLibrary, AllowAccountPrivilegeMakesTheDataFolderAndRefusesAMissingFolder_WineKeepsNoFileAcl)
{
    auto allow = Export<BOOL(WINAPI*)(const wchar_t*)>("AllowAccountPrivilege");
    qeltest::TempDir dir;
    EXPECT_TRUE(allow(dir.Path().c_str()));
    EXPECT_TRUE(qeltest::FileExists(dir.File(L"Data")));
    EXPECT_FALSE(allow((dir.Path() + L"\\missing").c_str()));
    EXPECT_FALSE(qeltest::FileExists(dir.Path() + L"\\missing"));
    // An empty path must be refused as well as a missing folder.
    EXPECT_FALSE(allow(L""));
}

// The access lists the helper sets, read back entry by entry as it builds them: the install
// folder, cut off from its parent's entries (a folder under D:\ or C:\ would let every signed-in
// user change its programs), is the system's and the administrators'; Users and app packages may
// only read and run it. Only the data folder inside adds modify rights for Users.
std::string TrusteeName(PSID sid)
{
    // Well-known groups are matched by building each SID and comparing it; any other SID falls
    // back to its string form.
    const struct {
        WELL_KNOWN_SID_TYPE type;
        const char* name;
    } known[] = {{WinLocalSystemSid, "SYSTEM"}, {WinBuiltinAdministratorsSid, "Administrators"}, {WinBuiltinUsersSid, "Users"}};
    for (const auto& k : known) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        if (CreateWellKnownSid(k.type, nullptr, buffer, &size) && EqualSid(sid, buffer))
            return k.name;
    }
    LPWSTR text = nullptr;
    std::string name = "unknown";
    if (ConvertSidToStringSidW(sid, &text)) {
        name = qeltest::WideToUtf8(text);
        LocalFree(text);
    }
    // The application packages SID has no entry in the table above, so its string form is mapped
    // to a name here.
    return name == "S-1-15-2-1" ? "ALL APPLICATION PACKAGES" : name;
}

std::string RightsName(ACCESS_MASK mask)
{
    // Masks are matched exactly; any other combination is shown in hex, e.g. FILE_GENERIC_READ
    // alone gives "0x00120089".
    switch (mask) {
    case FILE_ALL_ACCESS: return "full control";
    case FILE_GENERIC_READ | FILE_GENERIC_EXECUTE: return "read and execute";
    case FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE: return "modify";
    default: {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(mask));
        return hex;
    }
    }
}

// "<trustee>: allow <rights> to <what inherits>" for each entry, in order.
std::vector<std::string> Entries(const qel::CLocalMemory& memory)
{
    const PACL acl = static_cast<PACL>(memory.Get());
    std::vector<std::string> entries;
    // A null list gives no entries; a GetAce failure ends the list where it stands.
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            break;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Entries of other types, such as deny entries, are listed by their type number, so they
        // still appear in the compared list and make it differ.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            entries.push_back("an entry of type " + std::to_string(header->AceType));
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // Only the three inheritance bits count: object and container inherit together give the
        // whole tree, none gives the folder alone, and any other mix, e.g. object inherit alone,
        // is "part of the tree".
        const BYTE inheritance = header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
        const char* reach = inheritance == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) ? "the folder, its subfolders and files"
                            : inheritance == 0                                         ? "the folder alone"
                                                                                       : "part of the tree";
        // SidStart is the first field of the SID stored inside the entry, so its address is the
        // SID's address.
        entries.push_back(TrusteeName(const_cast<DWORD*>(&allowed->SidStart)) + ": allow " + RightsName(allowed->Mask) +
                          " to " + reach);
    }
    return entries;
}

TEST(FolderAccess, TheInstallFolderIsReadAndRunForUsersAndOnlyItsDataFolderIsTheirsToChange)
{
    // A path on D: is used only to build the lists; nothing is applied to a real folder here.
    const std::wstring folder = L"D:\\Apps\\Navolo";
    std::vector<funchelper::FolderAccess> lists;
    // The trailing separator passed in must not appear in the folder names compared below.
    ASSERT_TRUE(funchelper::BuildProductFolderAccess(folder + L"\\", lists));
    // Exactly two lists are expected: the install folder first, then its Data folder.
    ASSERT_EQ(2u, lists.size());

    EXPECT_EQ(folder, lists[0].folder);
    EXPECT_FALSE(lists[0].inheritsFromParent);
    EXPECT_EQ((std::vector<std::string>{
                  "SYSTEM: allow full control to the folder, its subfolders and files",
                  "Administrators: allow full control to the folder, its subfolders and files",
                  "Users: allow read and execute to the folder, its subfolders and files",
                  "ALL APPLICATION PACKAGES: allow read and execute to the folder, its subfolders and files",
              }),
              Entries(lists[0].acl));

    EXPECT_EQ(folder + L"\\Data", lists[1].folder);
    EXPECT_TRUE(lists[1].inheritsFromParent) << "it keeps the install folder's entries";
    EXPECT_EQ((std::vector<std::string>{"Users: allow modify to the folder, its subfolders and files"}), Entries(lists[1].acl));
}

// Key path of the extension's class under HKEY_CLASSES_ROOT, shared by both shell extension tests.
const wchar_t kShellExtClsid[] = L"CLSID\\{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}";

TEST(ShellExtension, RegisterAndUnregisterWriteAndRemoveTheClassAndHandler)
{
    const std::wstring path = PayloadPath(L"NvToolMenuShellExt.dll");
    qel::CModule library(LoadLibraryW(path.c_str()));
    ASSERT_TRUE(library);
    using EntryFn = HRESULT(WINAPI*)();
    auto registerServer = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(library.Get(), "DllRegisterServer")));
    auto unregisterServer = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(library.Get(), "DllUnregisterServer")));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);

    ASSERT_EQ(S_OK, registerServer());
    wchar_t full[MAX_PATH];
    GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    // The server's default value must be the library's full path, compared without regard to case.
    EXPECT_EQ(0, _wcsicmp(full, ReadRegValue(HKEY_CLASSES_ROOT, std::wstring(kShellExtClsid) + L"\\InprocServer32", nullptr).text.c_str()));
    EXPECT_EQ(L"{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}",
              ReadRegValue(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\NvToolMenu", nullptr).text);

    ASSERT_EQ(S_OK, unregisterServer());
    // Unregistering must remove both the class's server key and the context menu handler key.
    EXPECT_FALSE(ReadRegValue(HKEY_CLASSES_ROOT, std::wstring(kShellExtClsid) + L"\\InprocServer32", nullptr).found);
    EXPECT_FALSE(ReadRegValue(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\NvToolMenu", nullptr).found);
}

TEST(ShellExtension, The64BitLibraryRegistersThroughThe64BitRegsvr32)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Sysnative lets a 32-bit process start the 64-bit regsvr32 from the system folder, which a
    // plain system folder path would not reach.
    const std::wstring regsvr32 = std::wstring(windows) + L"\\Sysnative\\regsvr32.exe";
    const std::wstring dll = PayloadPath(L"NvToolMenuShellExt64.dll");
    ASSERT_EQ(0u, RunAndWait(L"\"" + regsvr32 + L"\" /s \"" + dll + L"\""));
    const std::wstring server = std::wstring(kShellExtClsid) + L"\\InprocServer32";
    // KEY_WOW64_64KEY reads the 64-bit registry view, where a 64-bit registration is written.
    EXPECT_NE(std::wstring::npos, ReadRegValue(HKEY_CLASSES_ROOT, server, nullptr, KEY_WOW64_64KEY).text.find(L"NvToolMenuShellExt64.dll"));
    EXPECT_FALSE(ReadRegValue(HKEY_CLASSES_ROOT, server, nullptr).found) << "the 32-bit view stays untouched";
    ASSERT_EQ(0u, RunAndWait(L"\"" + regsvr32 + L"\" /u /s \"" + dll + L"\""));
    EXPECT_FALSE(ReadRegValue(HKEY_CLASSES_ROOT, server, nullptr, KEY_WOW64_64KEY).found);
}

}  // namespace
