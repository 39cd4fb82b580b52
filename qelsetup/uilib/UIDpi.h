#pragma once

#include <windows.h>

#include <string>

// DPI steps and scaling. Layout values are given at 96 DPI (100 %) and scaled when laid out;
// bitmaps have variants for 125, 150, 175 and 200 % named with a suffix before the extension.
namespace qelui {

constexpr int kBaseDpi = 96;

// Reduces a DPI to a step: below 96 unchanged; 96-119 -> 96, 120-143 -> 120, 144-167 -> 144,
// 168-191 -> 168, 192 and above -> 192.
int DpiStep(int dpi);

// value * dpi / 96, rounded.
int ScaleByDpi(int value, int dpi);
RECT ScaleRectByDpi(const RECT& rc, int dpi);

// The percentage of a step (100, 125, 150, 175, 200) and the file-name suffix of its bitmap
// variant ("", "@125", "@150", "@175", "@200"). DPIs below 96 use the 100 % images.
int ScalePercent(int dpi);
const wchar_t* ImageVariantSuffix(int dpi);

// "Image/Bk.png" + 150 % -> "Image/Bk@150.png".
std::wstring ImageVariantName(const std::wstring& file, int dpi);

}  // namespace qelui
