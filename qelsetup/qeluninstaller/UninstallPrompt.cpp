/*
 * Message boxes and the window lookup for the uninstaller. Every box carries kUninstallTitle and
 * is raised with MB_SETFOREGROUND; only ShowNothingRemoved can take an owner window.
 */
#include "UninstallPrompt.h"

#include <windows.h>

#include <string>

namespace qel {

const wchar_t kUninstallWindowClass[] = L"CDlgUninstall";
const wchar_t kUninstallTitle[] = L"Navolo 卸载";

namespace {

HWND FindUninstallerWindow()
{
    HWND window = FindWindowW(kUninstallWindowClass, nullptr);
    // When no window of the uninstaller's class exists, the search falls back to a standard dialog
    // (class #32770) with the uninstaller's title, such as one of the message boxes below shown by
    // a running uninstaller.
    return window != nullptr ? window : FindWindowW(L"#32770", kUninstallTitle);
}

}  // namespace

void BringUninstallerForward()
{
    HWND window = FindUninstallerWindow();
    if (window != nullptr)
        SwitchToThisWindow(window, TRUE);
}

void ShowNotInstalled(const std::wstring& folder)
{
    const std::wstring text = L"在“" + folder + L"”中没有找到 Navolo 的安装信息，Navolo 可能已被卸载。\r\n没有删除任何文件。";
    MessageBoxW(nullptr, text.c_str(), kUninstallTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void ShowNothingRemoved(RefusalReason reason, HWND owner)
{
    // Any reason other than UnsafeInstallFolder gets the unreadable-information text.
    const wchar_t* why = reason == RefusalReason::UnsafeInstallFolder
                             ? L"Navolo 的安装记录已损坏：记录的安装位置为空或是磁盘根目录。为避免误删您的其他文件，卸载已停止，没有删除任何文件。"
                             : L"Navolo 的卸载信息无法读取，卸载已停止，没有删除任何文件。";
    const std::wstring text = std::wstring(L"Navolo 没有被卸载。\r\n\r\n") + why + L"\r\n重新安装 Navolo 后，就可以正常卸载了。";
    MessageBoxW(owner, text.c_str(), kUninstallTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

bool ConfirmUninstall()
{
    return MessageBoxW(nullptr, L"确定要从这台电脑上移除 Navolo 及其全部组件吗？", kUninstallTitle,
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

void ShowUninstallDone()
{
    MessageBoxW(nullptr, L"Navolo 已从这台电脑上移除。", kUninstallTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace qel
