// The window's accessibility tree for screen readers (MSAA): the client object answers for
// every control that means something to a user (buttons, options, edits, progress bars, text),
// as simple children numbered in layout order.
#include "UIWindow.h"

#include "UIControl.h"
#include "UIManager.h"

#include <oleacc.h>

#include <atomic>
#include <string>

namespace qelui {
namespace {

// Copies by length, so the BSTR holds exactly the string's characters; it is null when the
// allocation fails.
BSTR ToBstr(const std::wstring& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The MSAA client object handed out for one WM_GETOBJECT request. CHILDID_SELF stands for the
// client area itself. IDs from 1 up map through the manager to the controls in
// GetAccessibleControls order, so the child count, navigation and hit testing all share one
// numbering.
class CAccessibleClient final : public IAccessible
{
public:
    // Holds the window handle and a raw manager pointer without owning either; every call that
    // uses them checks Alive first.
    CAccessibleClient(HWND hwnd, CUIManager* manager) : m_hwnd(hwnd), m_manager(manager) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        // IAccessible derives from IDispatch and IUnknown, so one pointer answers all three
        // interfaces.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The atomically decremented value decides deletion, so only the call that takes the count
        // to zero deletes the object.
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // IDispatch: clients use the IAccessible methods directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (!Alive())
            return RPC_E_DISCONNECTED;
        // The parent is the system's standard object for the whole window.
        return AccessibleObjectFromWindow(m_hwnd, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                          reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override
    {
        if (!Alive())
            return RPC_E_DISCONNECTED;
        *count = static_cast<long>(m_manager->GetAccessibleControls().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override
    {
        *child = nullptr;
        return Alive() ? S_FALSE : RPC_E_DISCONNECTED;   // the controls are simple elements
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        *name = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        if (control == nullptr) {
            // The client itself is named by the window title, cut to 255 characters.
            wchar_t title[256] = {};
            GetWindowTextW(m_hwnd, title, 256);
            *name = SysAllocString(title);
            return S_OK;
        }
        const std::wstring text = control->GetAccessibleName();
        // A control without a name answers S_FALSE with a null BSTR.
        if (text.empty())
            return S_FALSE;
        *name = ToBstr(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        *value = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        std::wstring text;
        // The client itself has no value.
        if (control == nullptr || !control->GetAccessibleValue(text))
            return S_FALSE;
        *value = ToBstr(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        *description = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        // The child ID is still checked, so an unknown ID fails instead of reporting no
        // description.
        if (hr != S_OK)
            return hr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        VariantInit(role);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        role->vt = VT_I4;
        // Roles come from the controls; the client itself is ROLE_SYSTEM_CLIENT.
        role->lVal = control == nullptr ? ROLE_SYSTEM_CLIENT : control->GetAccessibleRole();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        VariantInit(state);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        state->vt = VT_I4;
        state->lVal = control == nullptr ? WindowState() : control->GetAccessibleState();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override
    {
        *help = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override
    {
        *file = nullptr;
        *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* shortcut) override
    {
        *shortcut = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        VariantInit(focus);
        if (!Alive())
            return RPC_E_DISCONNECTED;
        // When the manager gives no positive ID for the focused control, the client itself is
        // reported, but only while its window is in the foreground. Otherwise focus stays
        // VT_EMPTY, which tells the client that the focus is elsewhere.
        const LONG id = m_manager->GetAccessibleChildId(m_manager->GetFocus());
        if (id > 0) {
            focus->vt = VT_I4;
            focus->lVal = id;
        } else if (GetForegroundWindow() == m_hwnd) {
            focus->vt = VT_I4;
            focus->lVal = CHILDID_SELF;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        VariantInit(selection);
        // No selection is reported: the variant stays VT_EMPTY.
        return Alive() ? S_OK : RPC_E_DISCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        *action = nullptr;
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        const std::wstring name = control != nullptr ? control->GetAccessibleDefaultAction() : std::wstring();
        if (name.empty())
            return S_FALSE;
        *action = ToBstr(name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override
    {
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        // Only SELFLAG_TAKEFOCUS is acted on, and only for a control that can take focus. Other
        // flags and the client itself answer S_FALSE.
        if ((flags & SELFLAG_TAKEFOCUS) == 0 || control == nullptr || !control->CanTakeFocus())
            return S_FALSE;
        m_manager->SetFocus(control, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        RECT rc;
        if (control == nullptr) {
            GetClientRect(m_hwnd, &rc);
        } else {
            rc = control->GetPos();
        }
        // The two RECT corners are mapped as two points from client to screen coordinates. For
        // example, a control at (10,20)-(110,50) in a client area whose origin is at screen
        // (100,200) reports left 110, top 220, width 100, height 30.
        MapWindowPoints(m_hwnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
        *left = rc.left;
        *top = rc.top;
        *width = rc.right - rc.left;
        *height = rc.bottom - rc.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        VariantInit(end);
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(start, control);
        if (hr != S_OK)
            return hr;
        const long count = static_cast<long>(m_manager->GetAccessibleControls().size());
        // Target 0 covers the unsupported cases: spatial directions, child directions from a
        // control, and siblings of the client itself. It is rejected below. NAVDIR_NEXT from the
        // last of 5 children gives 6, which is also S_FALSE.
        long target = 0;
        if (control == nullptr && direction == NAVDIR_FIRSTCHILD)
            target = 1;
        else if (control == nullptr && direction == NAVDIR_LASTCHILD)
            target = count;
        else if (control != nullptr && direction == NAVDIR_NEXT)
            target = m_manager->GetAccessibleChildId(control) + 1;
        else if (control != nullptr && direction == NAVDIR_PREVIOUS)
            target = m_manager->GetAccessibleChildId(control) - 1;
        if (target < 1 || target > count)
            return S_FALSE;
        end->vt = VT_I4;
        end->lVal = target;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override
    {
        VariantInit(child);
        if (!Alive())
            return RPC_E_DISCONNECTED;
        POINT pt = {x, y};
        // Converts the screen point to client coordinates; a point outside the client area answers
        // S_FALSE with VT_EMPTY.
        ScreenToClient(m_hwnd, &pt);
        RECT client;
        GetClientRect(m_hwnd, &client);
        if (!PtInRect(&client, pt))
            return S_FALSE;
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        // From the deepest control under the point, the parents are walked up to the first one
        // with an accessible ID; when none has one, the client itself is the hit.
        for (CControlUI* c = m_manager->FindControl(pt); c != nullptr; c = c->GetParentControl()) {
            if (const LONG id = m_manager->GetAccessibleChildId(c); id > 0) {
                child->lVal = id;
                break;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        CControlUI* control = nullptr;
        HRESULT hr = Resolve(child, control);
        if (hr != S_OK)
            return hr;
        // The client itself and controls without a default action answer DISP_E_MEMBERNOTFOUND.
        if (control == nullptr || !control->HasDefaultAction())
            return DISP_E_MEMBERNOTFOUND;
        return control->DoDefaultAction() ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // The window object owns the manager; the window's pointer to its object is cleared when
    // it is destroyed, so a client that holds this object longer gets "disconnected".
    bool Alive() const { return IsWindow(m_hwnd) && GetWindowLongPtrW(m_hwnd, GWLP_USERDATA) != 0; }

    // On S_OK a null control means the client itself. Non-VT_I4 IDs and IDs the manager does not
    // know are E_INVALIDARG, and a dead window is RPC_E_DISCONNECTED.
    HRESULT Resolve(const VARIANT& child, CControlUI*& control) const
    {
        control = nullptr;
        if (!Alive())
            return RPC_E_DISCONNECTED;
        if (child.vt != VT_I4)
            return E_INVALIDARG;
        if (child.lVal == CHILDID_SELF)
            return S_OK;
        control = m_manager->GetAccessibleChild(child.lVal);
        return control != nullptr ? S_OK : E_INVALIDARG;
    }

    LONG WindowState() const
    {
        // The client is always reported focusable, and focused while its window is in the
        // foreground.
        LONG state = STATE_SYSTEM_FOCUSABLE;
        if (GetForegroundWindow() == m_hwnd)
            state |= STATE_SYSTEM_FOCUSED;
        if (!IsWindowVisible(m_hwnd))
            state |= STATE_SYSTEM_INVISIBLE;
        return state;
    }

    // Starts at 1 for the creating OnGetObject call, which releases it once LresultFromObject
    // holds its own reference.
    std::atomic<ULONG> m_refs{1};
    HWND m_hwnd;
    CUIManager* m_manager;
};

}  // namespace

LRESULT WindowImplBase::OnGetObject(WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = false;
    // Only the client object is answered, and only once a layout root exists; other object IDs
    // keep handled false so the default processing answers them. lParam is narrowed to LONG
    // because the object IDs are negative 32-bit values.
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT) || m_pm->GetRoot() == nullptr)
        return 0;
    auto* client = new CAccessibleClient(m_hwnd, m_pm.get());
    // LresultFromObject takes its own reference for the client. Dropping the creator's reference
    // next keeps the object alive as long as clients hold it, and deletes it if the call failed.
    const LRESULT result = LresultFromObject(IID_IAccessible, wParam, client);
    client->Release();
    handled = true;
    return result;
}

}  // namespace qelui
