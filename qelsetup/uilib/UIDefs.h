#pragma once

#include <windows.h>

#include <string>

// The toolkit's shared vocabulary: notification types, control class names, the notification
// record and the interfaces a window implements to take part in building and messaging.
namespace qelui {

class CControlUI;

// Notification types (TNotifyUI::sType).
inline constexpr wchar_t kNotifyClick[] = L"click";
inline constexpr wchar_t kNotifySelectChanged[] = L"selectchanged";
inline constexpr wchar_t kNotifyTimer[] = L"timer";
inline constexpr wchar_t kNotifyTabSelect[] = L"tabselect";
inline constexpr wchar_t kNotifySetFocus[] = L"setfocus";
inline constexpr wchar_t kNotifyKillFocus[] = L"killfocus";
inline constexpr wchar_t kNotifyTextChanged[] = L"textchanged";
inline constexpr wchar_t kNotifyWindowInit[] = L"windowinit";

// Control class names: the layout's element names, and what CControlUI::GetClass answers.
inline constexpr wchar_t kClassControl[] = L"Control";
inline constexpr wchar_t kClassContainer[] = L"Container";
inline constexpr wchar_t kClassVerticalLayout[] = L"VerticalLayout";
inline constexpr wchar_t kClassHorizontalLayout[] = L"HorizontalLayout";
inline constexpr wchar_t kClassTabLayout[] = L"TabLayout";
inline constexpr wchar_t kClassLabel[] = L"Label";
inline constexpr wchar_t kClassButton[] = L"Button";
inline constexpr wchar_t kClassOption[] = L"Option";
inline constexpr wchar_t kClassProgress[] = L"Progress";
inline constexpr wchar_t kClassRichEdit[] = L"RichEdit";

// One notification from a control to its window. For "timer" wParam is the timer's id; for
// "selectchanged" of an option wParam is 1 when it became selected.
struct TNotifyUI {
    std::wstring sType;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse = {};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Receives the notifications of the controls of a window.
class INotifyUI
{
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// Sees every message of a window before the toolkit handles it; sets handled to stop it there.
class IMessageFilterUI
{
public:
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

// Asked by the layout builder for elements it does not know; returns a new control (owned by
// the tree from then on) or nullptr, in which case the element is skipped with a debug line.
class IDialogBuilderCallback
{
public:
    virtual CControlUI* CreateControl(const wchar_t* className) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};

// Asked by the layout builder for the text of a control whose element carries a "textid"
// attribute (id, element name); nullptr keeps the element's own "text".
class IQueryControlText
{
public:
    virtual const wchar_t* QueryControlText(const wchar_t* id, const wchar_t* type) = 0;

protected:
    ~IQueryControlText() = default;
};

}  // namespace qelui
