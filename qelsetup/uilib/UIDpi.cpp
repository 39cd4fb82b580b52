/*
 * Maps a DPI to one of five steps and derives from it the scale percentage and the bitmap-name
 * suffix. It also scales 96-DPI layout values and rectangles to a given DPI, and ImageVariantName
 * builds on ImageVariantSuffix, which builds on ScalePercent and DpiStep.
 */
#include "UIDpi.h"

namespace qelui {

int DpiStep(int dpi)
{
    if (dpi < 96)
        return dpi;
    if (dpi < 120)
        return 96;
    if (dpi < 144)
        return 120;
    if (dpi < 168)
        return 144;
    if (dpi < 192)
        return 168;
    return 192;
}

int ScaleByDpi(int value, int dpi)
{
    // MulDiv rounds the 64-bit product, so 15 at 144 DPI gives 15 * 144 / 96 = 22.5, rounded to
    // 23.
    return MulDiv(value, dpi, kBaseDpi);
}

RECT ScaleRectByDpi(const RECT& rc, int dpi)
{
    return {ScaleByDpi(rc.left, dpi), ScaleByDpi(rc.top, dpi), ScaleByDpi(rc.right, dpi),
            ScaleByDpi(rc.bottom, dpi)};
}

int ScalePercent(int dpi)
{
    switch (DpiStep(dpi)) {
    case 120: return 125;
    case 144: return 150;
    case 168: return 175;
    case 192: return 200;
    default: return 100;
    }
}

const wchar_t* ImageVariantSuffix(int dpi)
{
    switch (ScalePercent(dpi)) {
    case 125: return L"@125";
    case 150: return L"@150";
    case 175: return L"@175";
    case 200: return L"@200";
    default: return L"";
    }
}

std::wstring ImageVariantName(const std::wstring& file, int dpi)
{
    const std::wstring suffix = ImageVariantSuffix(dpi);
    if (suffix.empty())
        return file;
    const size_t slash = file.find_last_of(L"/\\");
    const size_t dot = file.find_last_of(L'.');
    // A dot before the last separator belongs to a directory, so "Skin.v2/Bk" at 150 % becomes
    // "Skin.v2/Bk@150".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return file + suffix;
    return file.substr(0, dot) + suffix + file.substr(dot);
}

}  // namespace qelui
