// qeltest_skinwindow.exe [--view init|install|complete] [--dpi N] [--focus NAME] [--report FILE]
//                        [--exit-after-paint]
//
// Opens a window built from the real skin (the "ZIP" 249 resource of this program) through the
// UI toolkit, on one of its three views. --dpi applies a DPI to every window after it is built;
// --focus gives the named control the focus as the keyboard does (its focus ring shows);
// --report writes, after the first painted frame, the window's rectangle, the milliseconds from
// process start to that frame, and every named control's class and rectangle (client pixels):
//   window L T R B
//   firstframe MS
//   frameclock UNIX_MS          (the wall clock at that frame, milliseconds since 1970)
//   phases MS MS MS             (from process creation: skin handed over, window built, frame)
//   control NAME CLASS L T R B VISIBLE
// The report is written whole, under its name only once complete. --exit-after-paint closes
// the window after that frame. A click on BtnClose or Esc closes it.
#include "UILib.h"
#include "UIManager.h"
#include "utility/base/ResourceLoader.h"

#include <gdiplus.h>
#include <objbase.h>

#include <cstdio>
#include <string>

using namespace qelui;

namespace {

double g_skinReadyMs = 0;
double g_windowBuiltMs = 0;

struct Options {
    std::wstring view = L"init";
    int dpi = 0;
    std::wstring report;
    std::wstring focus;
    bool exitAfterPaint = false;
};

double MillisecondsSinceProcessStart()
{
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    const auto toTicks = [](const FILETIME& ft) {
        return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    return static_cast<double>(toTicks(now) - toTicks(created)) / 10000.0;
}

class CSkinHostWnd : public WindowImplBase
{
public:
    explicit CSkinHostWnd(const Options& options) : m_options(options)
    {
        SetMinimizeButton(L"minbtn");
        SetEscapeButton(L"BtnClose");
        AddNotifyHandler(kNotifyClick, L"BtnClose", [this](TNotifyUI&) { Close(IDCANCEL); });
    }

protected:
    const wchar_t* GetWindowClassName() const override { return L"QelSkinHost"; }
    std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }

    void InitWindow() override
    {
        SetIcon(128);
        SetWindowTextW(m_hwnd, L"Navolo安装");
        if (m_options.dpi > 0)
            CUIApp::SetAllDpi(m_options.dpi);
        auto* tab = ControlAs<CTabLayoutUI>(FindControl(L"TabMain"));
        if (tab != nullptr && m_options.view == L"install") {
            tab->SelectItem(1, false);
            if (auto* progress = ControlAs<CProgressUI>(FindControl(L"ProgressInstall")))
                progress->SetValue(42);
            if (auto* label = FindControl(L"LabelInstallValue"))
                label->SetText(L"安装中...  (42％)");
            if (auto* caption = FindControl(L"HorizCaptionBtn"))
                caption->SetVisible(false);
        } else if (tab != nullptr && m_options.view == L"complete") {
            tab->SelectItem(2, false);
            ShowNumber(L"4003");
            if (auto* start = FindControl(L"BtnStart"))
                start->SetFocus();
        }
        if (CControlUI* focus = m_options.focus.empty() ? nullptr : FindControl(m_options.focus))
            GetManager().SetFocus(focus, true);
        CenterWindow();
    }

    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override
    {
        if (msg != WM_PAINT || m_painted)
            return 0;
        // The toolkit paints; then the first frame is on the screen.
        LRESULT result = 0;
        handled = GetManager().MessageHandler(msg, wParam, lParam, result);
        m_painted = true;
        OnFirstFrame(MillisecondsSinceProcessStart());
        return result;
    }

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, bool& handled) override
    {
        PostQuitMessage(0);
        handled = false;
        return 0;
    }

private:
    void ShowNumber(const std::wstring& digits)
    {
        auto* box = ControlAs<CContainerUI>(FindControl(L"HorizNumber"));
        if (box == nullptr)
            return;
        box->RemoveAll();
        for (wchar_t c : digits) {
            auto* cell = new CHorizontalLayoutUI;
            cell->SetFixedWidth(28);
            cell->SetFixedHeight(36);
            auto* label = new CLabelUI;
            label->SetFixedWidth(24);
            label->SetBorderRound({2, 2});
            label->SetBorderColor(0xFF1FC880);
            label->SetBorderSize({1, 1, 2, 2});
            label->SetAttribute(L"align", L"center");
            label->SetAttribute(L"valign", L"center");
            label->SetFont(18);
            label->SetTextColor(0xFF1FC880);
            label->SetHorzPaddingCenter(true);
            label->SetText(std::wstring(1, c));
            cell->Add(label);
            box->Add(cell);
        }
    }

    void OnFirstFrame(double ms)
    {
        if (!m_options.report.empty()) {
            // The rich edit takes its background from this frame and is invalidated by it: its
            // repaint comes first, so that the frame is whole when the report says it is there.
            RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            WriteReport(ms);
        }
        if (m_options.exitAfterPaint)
            Close(IDOK);
    }

    // Written beside the report and renamed at the end: a reader never sees half a report.
    void WriteReport(double ms)
    {
        const std::wstring part = m_options.report + L".part";
        FILE* f = _wfopen(part.c_str(), L"w, ccs=UTF-8");
        if (f == nullptr)
            return;
        RECT rc;
        GetWindowRect(m_hwnd, &rc);
        fwprintf(f, L"window %ld %ld %ld %ld\n", rc.left, rc.top, rc.right, rc.bottom);
        fwprintf(f, L"firstframe %.1f\n", ms);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        fwprintf(f, L"frameclock %llu\n", (ticks - 116444736000000000ULL) / 10000ULL);
        fwprintf(f, L"phases %.1f %.1f %.1f\n", g_skinReadyMs, g_windowBuiltMs, ms);
        fwprintf(f, L"dpi %d\n", GetManager().GetDpi());
        std::vector<CControlUI*> all;
        if (auto* root = ControlAs<CContainerUI>(GetRoot()))
            root->CollectControls(all);
        for (CControlUI* c : all) {
            if (c->GetName().empty())
                continue;
            const RECT& p = c->GetPos();
            fwprintf(f, L"control %ls %ls %ld %ld %ld %ld %d\n", c->GetName().c_str(), c->GetClass(), p.left,
                     p.top, p.right, p.bottom, c->IsShown() ? 1 : 0);
        }
        fclose(f);
        MoveFileExW(part.c_str(), m_options.report.c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    Options m_options;
    bool m_painted = false;
};

bool ParseOptions(Options& options)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--view" && i + 1 < argc)
            options.view = argv[++i];
        else if (arg == L"--dpi" && i + 1 < argc)
            options.dpi = _wtoi(argv[++i]);
        else if (arg == L"--focus" && i + 1 < argc)
            options.focus = argv[++i];
        else if (arg == L"--report" && i + 1 < argc)
            options.report = argv[++i];
        else if (arg == L"--exit-after-paint")
            options.exitAfterPaint = true;
    }
    LocalFree(argv);
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    Options options;
    ParseOptions(options);
    CoInitialize(nullptr);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartup(&gdiplus, &input, nullptr);

    CUIApp::SetInstance(instance);
    qel::CResourceBytes skin;
    int code = 1;
    if (qel::LoadOwnResource(L"ZIP", MAKEINTRESOURCEW(249), skin) && CUIApp::SetResourceZip(skin.data, skin.size, L"")) {
        g_skinReadyMs = MillisecondsSinceProcessStart();
        CSkinHostWnd window(options);
        if (window.Create(nullptr, L"", 0x96C80000, WS_EX_WINDOWEDGE) != nullptr) {
            g_windowBuiltMs = MillisecondsSinceProcessStart();
            code = CUIApp::MessageLoop();
        }
        CUIApp::Term();
    }
    Gdiplus::GdiplusShutdown(gdiplus);
    CoUninitialize();
    return code;
}
