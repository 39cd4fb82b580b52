// The window's accessibility tree as a screen reader in another process sees it: the skin
// window host runs as its own process; this test reads it through MSAA and listens to its
// WinEvents.
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <map>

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

struct Child {
    LONG id = 0;
    std::wstring name;
    LONG role = 0;
    LONG state = 0;
    std::wstring action;
    RECT location = {};
};

VARIANT ChildVariant(LONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::wstring TakeBstr(BSTR text)
{
    std::wstring out = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return out;
}

std::map<std::wstring, Child> ReadChildren(IAccessible* client)
{
    std::map<std::wstring, Child> children;
    long count = 0;
    EXPECT_EQ(client->get_accChildCount(&count), S_OK);
    for (LONG id = 1; id <= count; ++id) {
        Child c;
        c.id = id;
        const VARIANT v = ChildVariant(id);
        BSTR text = nullptr;
        client->get_accName(v, &text);
        c.name = TakeBstr(text);
        VARIANT value;
        VariantInit(&value);
        if (client->get_accRole(v, &value) == S_OK)
            c.role = value.lVal;
        VariantInit(&value);
        if (client->get_accState(v, &value) == S_OK)
            c.state = value.lVal;
        text = nullptr;
        client->get_accDefaultAction(v, &text);
        c.action = TakeBstr(text);
        long l = 0, t = 0, w = 0, h = 0;
        client->accLocation(&l, &t, &w, &h, v);
        c.location = {l, t, l + w, t + h};
        children[c.name] = c;
    }
    return children;
}

bool SawEvent(DWORD event, HWND hwnd, LONG child)
{
    for (const Event& e : g_events) {
        if (e.event == event && e.hwnd == hwnd && e.object == OBJID_CLIENT && e.child == child)
            return true;
    }
    return false;
}

}  // namespace

TEST(Accessibility, TreeReadAndOperatedFromAnotherProcess)
{
    uitest::EnsureGraphics();
    // Out-of-context hooks see a process's events only when set before it starts.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, OnWinEvent, 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);

    // The host reports its first frame: the layout is done, the window centred.
    qeltest::TempDir dir;
    const std::wstring report = dir.File(L"frame.txt");
    std::wstring command = L"\"" + qeltest::BinPath(L"qeltest_skinwindow.exe") + L"\" --view init --report \"" + report + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND hwnd = nullptr;
    ASSERT_TRUE(uitest::PumpUntil([&] {
        hwnd = FindWindowW(L"QelSkinHost", nullptr);
        return hwnd != nullptr && IsWindowVisible(hwnd) && qeltest::FileExists(report);
    }, 60000));

    IAccessible* client = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                         reinterpret_cast<void**>(&client)),
              S_OK);
    ASSERT_NE(client, nullptr);

    std::map<std::wstring, Child> children = ReadChildren(client);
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
        {L"$global_install_path$", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_INVISIBLE, L""},
        {L"创建桌面快捷方式", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, STATE_SYSTEM_INVISIBLE, L"Uncheck"},
        {L"开机启动并设为系统默认搜索", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, 0, L"Uncheck"},
        {L"最小化", ROLE_SYSTEM_PUSHBUTTON, 0, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"关闭", ROLE_SYSTEM_PUSHBUTTON, 0, STATE_SYSTEM_INVISIBLE, L"Press"},
        {L"立即体验", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_INVISIBLE, 0, L"Press"},
        {L"安装中...  (75%)", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_INVISIBLE, 0, L""},
        {L"ProgressInstall", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_INVISIBLE, 0, L""},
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
    // Every control a user can reach has a name.
    for (const auto& [name, child] : children) {
        if ((child.state & STATE_SYSTEM_INVISIBLE) == 0) {
            EXPECT_FALSE(name.empty()) << "child " << child.id;
        }
    }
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

    client->Release();
    // The host's events reach this thread through its messages: keep pumping while it closes.
    UnhookWinEvent(hook);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(uitest::PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 30000));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}
