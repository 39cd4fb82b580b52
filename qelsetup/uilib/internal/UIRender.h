#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Painting: images from the skin package (PNG and JPEG through GDI+, SVG rasterised by
// nanosvg at the window's scale), sprite rectangles and DPI variants, anti-aliased text with
// an outline, rounded borders.
namespace qelui {

// An image string of the layout: "Image/a.png" or attributes in quotes,
// "file='Image/a.svg' source='0,0,24,24' source125='...' source175='...' dest='0,1,14,15'".
struct CImageSpec {
    std::wstring file;
    RECT source = {};          // at 100 %; empty means the whole image
    RECT source125 = {};       // the @125 file's own rectangle, when the string gives one
    RECT source175 = {};
    RECT dest = {};            // inside the control, at 100 %; empty means the whole control
    bool hasSource = false;
    bool hasSource125 = false;
    bool hasSource175 = false;
    bool hasDest = false;

    static bool Parse(const std::wstring& text, CImageSpec& out);
};

// A decoded image, premultiplied 32-bit, at the scale it was made for.
struct CImageData {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    int width = 0;
    int height = 0;
    int scalePercent = 100;    // the scale its pixels are at (100 when no variant was found)
    bool vector = false;
};

class CImageCache
{
public:
    // The image of a package file for a DPI: for bitmaps the variant of the DPI's step when
    // the package has it, else the 100 % file; SVG rasterised at the DPI. nullptr (with a
    // debug line, once) when the file is missing or cannot be decoded.
    const CImageData* Get(const std::wstring& file, int dpi);
    void Clear();

    static CImageCache& Instance();

private:
    std::map<std::wstring, std::unique_ptr<CImageData>> m_images;   // key: file + '|' + dpi
};

// The source rectangle in the pixels of the decoded image for a spec at a DPI.
RECT ImageSourceRect(const CImageSpec& spec, const CImageData& image, int dpi);

// Draws an image string into a control's rectangle at a DPI. False when it cannot be drawn.
bool DrawImageString(Gdiplus::Graphics& g, const std::wstring& image, const RECT& control, int dpi);

// Text drawing options.
struct CTextStyle {
    HFONT font = nullptr;
    DWORD color = 0xFF000000;
    UINT format = DT_LEFT | DT_VCENTER;     // DT_ alignment flags, single line
    bool outline = false;                   // a soft dark outline around the glyphs
};

void DrawTextGdiPlus(Gdiplus::Graphics& g, const std::wstring& text, const RECT& rc,
                     const CTextStyle& style);
// The width and height of one line of text in a font.
SIZE MeasureText(const std::wstring& text, HFONT font);

void FillRoundRect(Gdiplus::Graphics& g, const RECT& rc, SIZE round, DWORD argb);
void DrawBorder(Gdiplus::Graphics& g, const RECT& rc, const RECT& sizes, SIZE round, DWORD argb);
// A ring around a rectangle with round corners of the given radius: the band from `from` to `to`
// pixels outside its edge, each pixel as opaque as the share of it the band covers (Wine's GDI+
// draws paths without anti-aliasing). RingBounds is the rectangle the ring can touch.
void DrawRing(Gdiplus::Graphics& g, const RECT& shape, float radius, float from, float to, DWORD argb);
RECT RingBounds(const RECT& shape, float to);

// "#AARRGGBB", "#RRGGBB", "0xAARRGGBB" or "AARRGGBB" as ARGB; false for anything else.
bool ParseColor(const std::wstring& text, DWORD& argb);
// "l,t,r,b" (also "l,t" for sizes); false when the numbers are not there.
bool ParseRect(const std::wstring& text, RECT& rc);
bool ParseSize(const std::wstring& text, SIZE& size);
bool ParseBool(const std::wstring& text);

}  // namespace qelui
