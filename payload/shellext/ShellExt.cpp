// NvToolMenuShellExt.dll / NvToolMenuShellExt64.dll: the product's entry in the context menu
// of files and folders ("用 Navolo 搜索"), an in-process COM server. Registration writes the
// class under HKCR\CLSID and the handler under HKCR\*\shellex and HKCR\Directory\shellex;
// unregistration removes exactly those keys. The command starts Navolo.exe from the library's
// own folder with the selected path.

#include <windows.h>
#include <olectl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "utility/base/Handles.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {

// {6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}
const CLSID kClsid = {0x6c1e9c5e, 0x3a5b, 0x4c1d, {0x9e, 0x77, 0x4e, 0x1f, 0x6b, 0x0a, 0x2d, 0x31}};
// Must spell kClsid exactly; it names the class key, the handler value and the approval value.
const wchar_t kClsidText[] = L"{6C1E9C5E-3A5B-4C1D-9E77-4E1F6B0A2D31}";
const wchar_t kHandlerName[] = L"NvToolMenu";
const wchar_t kMenuText[] = L"\x7528 Navolo \x641C\x7D22";  // 用 Navolo 搜索
// The parent keys that registration created, kept under the class so that unregistration
// removes them and nothing that was there before.
const wchar_t kCreatedKeysValue[] = L"CreatedKeys";
// "*" covers every file type and "Directory" covers folders; both get a kHandlerName subkey.
const wchar_t* const kHandlerParents[] = {L"*\\shellex\\ContextMenuHandlers", L"Directory\\shellex\\ContextMenuHandlers"};

// Set in DllMain so ModulePath names this DLL rather than the host process.
HMODULE g_module = nullptr;
// Live CContextMenu objects and LockServer locks; DllCanUnloadNow allows unloading only when both
// are 0.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

bool SetValue(HKEY root, const std::wstring& subKey, const wchar_t* name, const std::wstring& value)
{
    qel::CRegKey key;
    // RegCreateKeyExW also creates every missing key on the way to subKey; a null name sets the
    // key's default value.
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring GetValue(HKEY root, const std::wstring& subKey, const wchar_t* name)
{
    wchar_t data[1024] = {};
    // Leaving one wchar_t spare keeps the zeroed buffer terminated. A missing value or one too
    // long for the buffer reads as an empty string.
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(root, subKey.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::wstring();
    return data;
}

bool KeyExists(const std::wstring& subKey)
{
    qel::CRegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// The keys on the way to path (itself included) that do not exist yet, shallowest first, each
// followed by '|'.
std::wstring MissingKeys(const std::wstring& path)
{
    // With only "Directory" present, "Directory\shellex\ContextMenuHandlers" gives
    // "Directory\shellex|Directory\shellex\ContextMenuHandlers|". When end is npos, substr takes
    // the whole path and the loop returns.
    std::wstring missing;
    for (size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
        const std::wstring key = path.substr(0, end);
        if (!KeyExists(key))
            missing += key + L"|";
        if (end == std::wstring::npos)
            return missing;
    }
}

std::vector<std::wstring> SplitKeyList(const std::wstring& list)
{
    std::vector<std::wstring> keys;
    size_t start = 0;
    // Empty pieces and any text after the last bar are dropped: "a|a\b|" gives {"a", "a\b"}.
    for (size_t bar = list.find(L'|'); bar != std::wstring::npos; start = bar + 1, bar = list.find(L'|', start))
        if (bar > start)
            keys.push_back(list.substr(start, bar - start));
    return keys;
}

// One object per shell request: Initialize keeps the selected path, QueryContextMenu adds the
// item, and InvokeCommand runs it.
class CContextMenu final : public IShellExtInit, public IContextMenu
{
public:
    CContextMenu() { ++g_objects; }
    virtual ~CContextMenu() { --g_objects; }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellExtInit))
            *object = static_cast<IShellExtInit*>(this);
        else if (IsEqualIID(riid, IID_IContextMenu))
            *object = static_cast<IContextMenu*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The count starts at 1 for the creator; Release deletes the object when it reaches 0.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const long refs = --m_refs;
        if (refs == 0)
            delete this;
        return static_cast<ULONG>(refs);
    }

    // Only the first item of a multiple selection is kept; a failed call leaves m_path empty and
    // returns E_INVALIDARG.
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) override
    {
        m_path.clear();
        if (data == nullptr)
            return E_INVALIDARG;
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        if (FAILED(data->GetData(&format, &medium)))
            return E_INVALIDARG;
        HDROP drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
        if (drop != nullptr) {
            wchar_t path[MAX_PATH];
            if (DragQueryFileW(drop, 0, path, MAX_PATH) > 0)
                m_path = path;
            GlobalUnlock(medium.hGlobal);
        }
        ReleaseStgMedium(&medium);
        return m_path.empty() ? E_INVALIDARG : S_OK;
    }

    STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT flags) override
    {
        // CMF_DEFAULTONLY asks only for a default item, so nothing is added and no ids are
        // reported as used.
        if (flags & CMF_DEFAULTONLY)
            return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, firstId, kMenuText);
        // The code 1 reports that one id, firstId, was used; InvokeCommand sees it as offset 0.
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1);
    }

    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        // Only the numeric verb at offset 0 is accepted; a string verb has a non-zero high word
        // and is rejected.
        if (info == nullptr || HIWORD(info->lpVerb) != 0 || LOWORD(info->lpVerb) != 0)
            return E_INVALIDARG;
        std::wstring program = ModulePath();
        program = program.substr(0, program.find_last_of(L'\\') + 1) + L"Navolo.exe";
        // The path is quoted so a path with spaces stays one argument.
        const std::wstring arguments = L"/search \"" + m_path + L"\"";
        const HINSTANCE started = ShellExecuteW(info->hwnd, L"open", program.c_str(), arguments.c_str(), nullptr, SW_SHOWNORMAL);
        // ShellExecuteW signals success with a value greater than 32.
        return reinterpret_cast<INT_PTR>(started) > 32 ? S_OK : E_FAIL;
    }

    STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT*, LPSTR name, UINT size) override
    {
        // Only wide help text for the single command is given. name is then a wide buffer of size
        // characters, and lstrcpynW truncates to fit.
        if (command != 0 || type != GCS_HELPTEXTW || name == nullptr || size == 0)
            return E_INVALIDARG;
        lstrcpynW(reinterpret_cast<wchar_t*>(name), kMenuText, static_cast<int>(size));
        return S_OK;
    }

private:
    std::atomic<long> m_refs{1};
    std::wstring m_path;
};

class CClassFactory : public IClassFactory
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is one static object: the fixed counts mean it is never deleted, and it is left
    // out of g_objects.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        CContextMenu* menu = new (std::nothrow) CContextMenu;
        if (menu == nullptr)
            return E_OUTOFMEMORY;
        // The new object starts at one reference and QueryInterface adds one on success; this
        // Release drops the creator's reference, so a failed query deletes the object.
        const HRESULT hr = menu->QueryInterface(riid, object);
        menu->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

CClassFactory g_factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // Thread notifications are turned off because DllMain only needs the process attach.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!IsEqualCLSID(clsid, kClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    const std::wstring path = ModulePath();
    // The class key and its InprocServer32 path come first. Apartment tells COM to create the
    // object in the caller's single-threaded apartment.
    bool ok = !path.empty() && SetValue(HKEY_CLASSES_ROOT, clsidKey, nullptr, L"Navolo Tool Menu") &&
              SetValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, path) &&
              SetValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    // The existing list is read before anything is added, so registering again keeps the keys
    // recorded the first time.
    std::wstring created = GetValue(HKEY_CLASSES_ROOT, clsidKey, kCreatedKeysValue);
    for (const wchar_t* parent : kHandlerParents) {
        // MissingKeys runs before SetValue creates the parents, so only keys that did not exist
        // yet are recorded.
        created += MissingKeys(parent);
        ok = ok && SetValue(HKEY_CLASSES_ROOT, std::wstring(parent) + L"\\" + kHandlerName, nullptr, kClsidText);
    }
    // The value is written only when registration created some parent keys.
    if (ok && !created.empty())
        ok = SetValue(HKEY_CLASSES_ROOT, clsidKey, kCreatedKeysValue, created);
    // This value lives under HKEY_LOCAL_MACHINE, so registration fails without write access there.
    ok = ok && SetValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                        kClsidText, L"Navolo Tool Menu");
    return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer()
{
    for (const wchar_t* parent : kHandlerParents) {
        SHDeleteKeyW(HKEY_CLASSES_ROOT, (std::wstring(parent) + L"\\" + kHandlerName).c_str());
    }
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    // The list is read before the class key that holds it is deleted.
    const std::vector<std::wstring> created = SplitKeyList(GetValue(HKEY_CLASSES_ROOT, clsidKey, kCreatedKeysValue));
    SHDeleteKeyW(HKEY_CLASSES_ROOT, clsidKey.c_str());
    // the parents registration had to create go too, deepest first, while nothing else uses them
    for (auto key = created.rbegin(); key != created.rend(); ++key)
        SHDeleteEmptyKeyW(HKEY_CLASSES_ROOT, key->c_str());
    // Every delete result is ignored, so unregistration always reports S_OK.
    SHDeleteValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", kClsidText);
    return S_OK;
}

// regsvr32 /i calls this after DllRegisterServer; /i /u before DllUnregisterServer.
STDAPI DllInstall(BOOL install, LPCWSTR)
{
    return install ? DllRegisterServer() : DllUnregisterServer();
}

}  // extern "C"
