/*
 * Wraps GDI objects, memory DCs and icons in qel::CUniqueHandle owners through trait types that
 * give each handle's empty value and its release call. The release call is DeleteObject for fonts,
 * brushes, bitmaps and regions, DeleteDC for memory DCs and DestroyIcon for icons. The file also
 * makes 32-bit DIB sections, and restores a window DC or a DC's previous selection when a scope
 * ends.
 */
#pragma once

#include "utility/base/Handles.h"

#include <windows.h>

// Scope-bound owners of the GDI objects the toolkit makes.
namespace qelui {

template <class T>
struct GdiObjectTraits {
    using Type = T;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { DeleteObject(h); }
};

struct MemoryDcTraits {
    using Type = HDC;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { DeleteDC(h); }
};

struct IconTraits {
    using Type = HICON;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { DestroyIcon(h); }
};

using CFontHandle = qel::CUniqueHandle<GdiObjectTraits<HFONT>>;
using CBrushHandle = qel::CUniqueHandle<GdiObjectTraits<HBRUSH>>;
using CBitmapHandle = qel::CUniqueHandle<GdiObjectTraits<HBITMAP>>;
using CRegionHandle = qel::CUniqueHandle<GdiObjectTraits<HRGN>>;
using CMemoryDc = qel::CUniqueHandle<MemoryDcTraits>;
using CIconHandle = qel::CUniqueHandle<IconTraits>;

// A top-down 32-bit DIB section of w x h pixels; bits receives its pixels.
inline CBitmapHandle CreateDib32(HDC dc, int w, int h, void** bits)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so the first row in bits is the top row; at 32
    // bits each row is w * 4 bytes with no padding.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    return CBitmapHandle(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0));
}

// A window's DC for the scope.
class CWindowDc
{
public:
    // GetDC may return null; the destructor then releases nothing and Get returns null.
    explicit CWindowDc(HWND hwnd) : m_hwnd(hwnd), m_dc(GetDC(hwnd)) {}
    ~CWindowDc()
    {
        if (m_dc != nullptr)
            ReleaseDC(m_hwnd, m_dc);
    }
    CWindowDc(const CWindowDc&) = delete;
    CWindowDc& operator=(const CWindowDc&) = delete;
    HDC Get() const { return m_dc; }

private:
    HWND m_hwnd;
    HDC m_dc;
};

// An object selected into a DC for the scope.
class CSelectObject
{
public:
    CSelectObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(SelectObject(dc, object)) {}
    ~CSelectObject()
    {
        // SelectObject returns null or HGDI_ERROR when the selection failed; then there is nothing
        // to restore.
        if (m_old != nullptr && m_old != HGDI_ERROR)
            SelectObject(m_dc, m_old);
    }
    CSelectObject(const CSelectObject&) = delete;
    CSelectObject& operator=(const CSelectObject&) = delete;
    bool IsValid() const { return m_old != nullptr && m_old != HGDI_ERROR; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

}  // namespace qelui
