/*
 * Declares the install window, a CSetupWindow whose click handlers are wired by control name in
 * the constructor and whose controls are looked up once in InitView. Its state is the cached
 * control pointers, the welcome number from the worker, the stage and the closing flag.
 */
#pragma once

#include "../setupshell/SetupWindow.h"

#include <lua.hpp>

#include <string>

namespace qel {

// The window of an interactive install: the init view (licence, folder, options), the install
// view with its simulated progress while the worker installs, and the completion view with the
// welcome number and the button that starts the product.
class CDlgInstall : public CSetupWindow
{
public:
    CDlgInstall();

protected:
    // Must match the class name that AppInstance looks up to bring a running installer forward.
    const wchar_t* GetWindowClassName() const override { return L"CDlgInstall"; }
    std::wstring GetTitle() override;
    void InitView() override;
    void OnTimer(qelui::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    // Choosing until the install starts; Installing while the worker runs; Completing from its
    // done message until the bar fills; Completed on the completion view; Launched once the
    // product has been started.
    enum class Stage { Choosing, Installing, Completing, Completed, Launched };

    void FindControls();
    void InitOptions(lua_State* L);
    void ReplacePathPlaceholder(lua_State* L);

    void OnInstallRequest();
    bool CheckRequest(lua_State* L, const std::wstring& folder);
    void WriteChoices(lua_State* L, const std::wstring& folder);
    void ReportChoices();
    bool StartInstallation();
    void GiveUpInstallation();
    void OnLicenceLink();
    void OnLicenceChanged();
    void OnSelectPath();
    void OnCloseRequest();
    void OnStart();

    void OnBackgroundTick();
    void OnProgressTick();
    void PublishProgress(int value);
    void Complete();
    void BringToFront();
    void ShowWelcomeNumber();
    void CloseWindow(WPARAM reason);

    // Each pointer stays null when the layout lacks that control.
    qelui::CTabLayoutUI* m_tabMain = nullptr;
    qelui::CVerticalLayoutUI* m_vertInitView = nullptr;
    qelui::CVerticalLayoutUI* m_vertInstallView = nullptr;
    qelui::CVerticalLayoutUI* m_vertCompleteView = nullptr;
    qelui::CHorizontalLayoutUI* m_horizCaptionBtn = nullptr;
    qelui::CRichEditUI* m_editInstallPath = nullptr;
    qelui::COptionUI* m_checkDesktopLaunch = nullptr;
    qelui::COptionUI* m_checkAutoStartup = nullptr;
    qelui::COptionUI* m_checkLicence = nullptr;
    qelui::CButtonUI* m_btnInstall = nullptr;
    qelui::CProgressUI* m_progressInstall = nullptr;
    qelui::CLabelUI* m_labelInstallValue = nullptr;
    qelui::CHorizontalLayoutUI* m_horizOrdinal = nullptr;
    qelui::CHorizontalLayoutUI* m_horizNumber = nullptr;
    qelui::CButtonUI* m_btnStart = nullptr;

    // Set from the worker's done message; 0 means there is no number.
    int m_welcomeNumber = 0;
    Stage m_stage = Stage::Choosing;
    // Set just before the window closes itself, so that its own WM_CLOSE is not turned back into a
    // close request.
    bool m_closing = false;
};

}  // namespace qel
