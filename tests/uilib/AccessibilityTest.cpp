// The window's accessibility tree as a screen reader in another process sees it: the skin
// window host runs as its own process; this test reads it through MSAA and listens to its
// WinEvents.
#include "UIPackage.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <map>
#include <regex>
#include <set>

namespace {

struct Event {
    DWORD event;
    HWND hwnd;
    LONG object;
    LONG child;
};
std::vector<Event> g_events;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD)
{
    g_events.push_back({event, hwnd, object, child});
}

using qeltest::AccessibleItem;
using qeltest::ChildVariant;
using qeltest::TakeBstr;

bool SawEvent(DWORD event, HWND hwnd, LONG child)
{
    for (const Event& e : g_events) {
        if (e.event == event && e.hwnd == hwnd && e.object == OBJID_CLIENT && e.child == child)
            return true;
    }
    return false;
}

}  // namespace

// The skin window host in a process of its own, on one view, with its window's accessibility
// client; closed again (its messages pumped meanwhile) when it goes out of scope.
class CHostedWindow
{
public:
    explicit CHostedWindow(const wchar_t* view)
    {
        // The host reports its first frame: the layout is done, the window centred.
        const std::wstring report = m_dir.File(L"frame.txt");
        m_process = qeltest::StartProcess(qeltest::QuoteArgument(qeltest::BinPath(L"qeltest_skinwindow.exe")) + L" --view " +
                                          view + L" --report " + qeltest::QuoteArgument(report));
        if (!m_process)
            return;
        const bool framed = uitest::PumpUntil([&] {
            m_hwnd = FindWindowW(L"QelSkinHost", nullptr);
            return m_hwnd != nullptr && IsWindowVisible(m_hwnd) && qeltest::FileExists(report);
        }, 60000);
        if (framed)
            m_client = qeltest::AccessibleClient(m_hwnd);
    }
    ~CHostedWindow()
    {
        m_client.Reset();
        if (!m_process)
            return;
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(uitest::PumpUntil([&] { return WaitForSingleObject(m_process.Get(), 0) == WAIT_OBJECT_0; }, 30000));
    }
    CHostedWindow(const CHostedWindow&) = delete;
    CHostedWindow& operator=(const CHostedWindow&) = delete;

    HWND Window() const { return m_hwnd; }
    IAccessible* Client() const { return m_client.Get(); }

private:
    qeltest::TempDir m_dir;
    qel::CHandle m_process;
    HWND m_hwnd = nullptr;
    qel::CComPtr<IAccessible> m_client;
};

// Every control name and userdata of the real layout: words that mean nothing to a person.
std::set<std::wstring> LayoutIdentifiers()
{
    size_t size = 0;
    const uint8_t* zip = uitest::SkinZip(size);
    qelui::CSkinPackage package;
    std::vector<uint8_t> bytes;
    std::set<std::wstring> identifiers;
    if (zip == nullptr || !package.Open(zip, size) || !package.Read(L"Layout/Layout.xml", bytes))
        return identifiers;
    const std::string xml(bytes.begin(), bytes.end());
    const std::regex attribute("\\b(name|userdata)=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), attribute); it != std::sregex_iterator(); ++it)
        identifiers.insert(qeltest::Utf8ToWide((*it)[2].str()));
    return identifiers;
}

TEST(Accessibility, TreeReadAndOperatedFromAnotherProcess)
{
    uitest::EnsureGraphics();
    // Out-of-context hooks see a process's events only when set before it starts.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, OnWinEvent, 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);

    CHostedWindow host(L"init");
    HWND hwnd = host.Window();
    IAccessible* client = host.Client();
    ASSERT_NE(client, nullptr);

    std::map<std::wstring, AccessibleItem> children = qeltest::AccessibleByName(qeltest::ReadAccessibleChildren(client));
    struct Want {
        const wchar_t* name;
        LONG role;
        LONG stateOn;
        LONG stateOff;
        const wchar_t* action;
    };
    const Want wanted[] = {
        {L"快速安装", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_UNAVAILABLE, L"Press"},
        {L"我已阅读并同意", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, STATE_SYSTEM_INVISIBLE, L"Uncheck"},
        {L"《安装许可协议》", ROLE_SYSTEM_PUSHBUTTON, 0, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"安装位置", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_INVISIBLE, L""},
        {L"更改安装位置", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"创建桌面快捷方式", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, STATE_SYSTEM_INVISIBLE, L"Uncheck"},
        {L"开机启动并设为系统默认搜索", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, 0, L"Uncheck"},
        {L"最小化", ROLE_SYSTEM_PUSHBUTTON, 0, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"关闭", ROLE_SYSTEM_PUSHBUTTON, 0, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"立即体验", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_INVISIBLE, 0, L"Press"},
        {L"安装中...  (75%)", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_INVISIBLE, 0, L""},
        {L"安装进度", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_INVISIBLE, 0, L""},
        {L"Navolo 搜友群二维码", ROLE_SYSTEM_GRAPHIC, STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_READONLY, 0, L""},
    };
    for (const Want& w : wanted) {
        SCOPED_TRACE(qeltest::WideToUtf8(w.name));
        auto found = children.find(w.name);
        ASSERT_NE(found, children.end());
        EXPECT_EQ(found->second.role, w.role);
        EXPECT_EQ(found->second.state & w.stateOn, w.stateOn);
        EXPECT_EQ(found->second.state & w.stateOff, 0);
        EXPECT_EQ(found->second.action, w.action);
    }
    // The edit's value is the folder it holds.
    BSTR value = nullptr;
    ASSERT_EQ(client->get_accValue(ChildVariant(children[L"安装位置"].id), &value), S_OK);
    EXPECT_EQ(TakeBstr(value), L"$global_install_path$");
    // Locations are on the screen, inside the window.
    RECT window;
    GetWindowRect(hwnd, &window);
    const RECT install = children[L"快速安装"].location;
    EXPECT_EQ(install.left, window.left + 192);
    EXPECT_EQ(install.top, window.top + 231);
    EXPECT_EQ(install.right - install.left, 216);

    // The default action works from outside: the licence box is unticked, and that is announced.
    const LONG licence = children[L"我已阅读并同意"].id;
    EXPECT_EQ(client->accDoDefaultAction(ChildVariant(licence)), S_OK);
    VARIANT state;
    VariantInit(&state);
    ASSERT_EQ(client->get_accState(ChildVariant(licence), &state), S_OK);
    EXPECT_EQ(state.lVal & STATE_SYSTEM_CHECKED, 0);
    // Focus moves are announced too.
    const LONG installId = children[L"快速安装"].id;
    EXPECT_EQ(client->accSelect(SELFLAG_TAKEFOCUS, ChildVariant(installId)), S_OK);
    VARIANT focus;
    VariantInit(&focus);
    ASSERT_EQ(client->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.vt, VT_I4);
    EXPECT_EQ(focus.lVal, installId);
    EXPECT_TRUE(uitest::PumpUntil([&] {
        return SawEvent(EVENT_OBJECT_STATECHANGE, hwnd, licence) && SawEvent(EVENT_OBJECT_FOCUS, hwnd, installId);
    }, 30000));

    // The host's events reach this thread through its messages: it pumps them while it closes.
    UnhookWinEvent(hook);
}

// A screen reader in another process names every control a user meets on each of the three views
// with words a person understands: its text, or for a picture (the folder button, the caption
// buttons, the progress bar, the code to scan) its tooltip; never the layout's identifiers.
TEST(Accessibility, EveryVisibleControlOfTheThreeViewsHasAPersonsName)
{
    uitest::EnsureGraphics();
    const std::set<std::wstring> identifiers = LayoutIdentifiers();
    ASSERT_GT(identifiers.count(L"ProgressInstall"), 0u);
    ASSERT_GT(identifiers.count(L"SelectDirBtn"), 0u);
    struct View {
        const wchar_t* name;
        std::vector<std::wstring> pictures;   // controls without words that must be named
    };
    const View views[] = {
        {L"init", {L"更改安装位置", L"最小化", L"关闭"}},
        {L"install", {L"安装进度"}},
        {L"complete", {L"Navolo 搜友群二维码", L"最小化", L"关闭"}},
    };
    for (const View& view : views) {
        SCOPED_TRACE(qeltest::WideToUtf8(view.name));
        CHostedWindow host(view.name);
        ASSERT_NE(host.Client(), nullptr);
        const std::map<std::wstring, AccessibleItem> children = qeltest::AccessibleByName(qeltest::ReadAccessibleChildren(host.Client()));
        size_t visible = 0;
        for (const auto& [name, child] : children) {
            if ((child.state & STATE_SYSTEM_INVISIBLE) != 0)
                continue;
            ++visible;
            EXPECT_FALSE(name.empty()) << "child " << child.id << " role " << child.role;
            EXPECT_EQ(identifiers.count(name), 0u) << qeltest::WideToUtf8(name) << " is the layout's identifier";
        }
        EXPECT_GE(visible, view.pictures.size() + 1);
        for (const std::wstring& picture : view.pictures) {
            auto found = children.find(picture);
            ASSERT_NE(found, children.end()) << qeltest::WideToUtf8(picture);
            EXPECT_EQ(found->second.state & STATE_SYSTEM_INVISIBLE, 0) << qeltest::WideToUtf8(picture);
        }
    }
}
