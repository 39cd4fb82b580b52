/*
 * Loads, caches and draws skin images, and draws text and simple shapes with GDI+.
 * CImageSpec::Parse turns an image string into a file and optional source and destination
 * rectangles. CImageCache::Get loads that file from the skin package once per file and scale,
 * decoding a bitmap (a DPI variant first) or rasterising an SVG at the requested DPI;
 * ImageSourceRect picks the source rectangle for that scale and DrawImageString draws it. Text is
 * drawn and measured with one-line typographic formats on GDI+ fonts built from GDI fonts, with a
 * shared memory DC as their device. Rings are computed per pixel from a signed distance to a
 * rounded rectangle, and the parsers turn attribute text into colours, rectangles, sizes and
 * booleans.
 */
#include "UIRender.h"

#include "UIApp.h"
#include "UIDpi.h"
#include "UIHandles.h"
#include "UIPackage.h"
#include "utility/base/DebugOutput.h"

#include <gdiplus.h>
#include <shlwapi.h>

#include <nanosvg.h>
#include <nanosvgrast.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <set>

namespace qelui {
namespace {

// Zero or negative width or height counts as empty; the drawing functions below draw nothing for
// such a rectangle.
bool IsEmptyRect(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Only text is lower-cased, so suffix must be passed in lower case.
bool EndsWith(const std::wstring& text, const wchar_t* suffix)
{
    const size_t n = wcslen(suffix);
    return text.size() >= n && Lower(text.substr(text.size() - n)) == suffix;
}

RECT ScaleRectPercent(const RECT& rc, int percent)
{
    // MulDiv rounds each edge: {10,20,30,40} at 125 becomes {13,25,38,50}.
    return {MulDiv(rc.left, percent, 100), MulDiv(rc.top, percent, 100),
            MulDiv(rc.right, percent, 100), MulDiv(rc.bottom, percent, 100)};
}

// A premultiplied 32-bit bitmap of its own (not tied to a stream) from any GDI+ image.
std::unique_ptr<Gdiplus::Bitmap> CopyToPargb(Gdiplus::Bitmap& source)
{
    const UINT w = source.GetWidth();
    const UINT h = source.GetHeight();
    auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(w), static_cast<INT>(h),
                                                  PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    Gdiplus::Graphics g(copy.get());
    // Source-copy writes the decoded pixels, alpha included, instead of blending them over the new
    // bitmap's contents.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    g.DrawImage(&source, Gdiplus::Rect(0, 0, static_cast<INT>(w), static_cast<INT>(h)), 0, 0,
                static_cast<INT>(w), static_cast<INT>(h), Gdiplus::UnitPixel);
    return copy;
}

std::unique_ptr<CImageData> DecodeBitmap(const std::vector<uint8_t>& bytes)
{
    qel::CComPtr<IStream> stream;
    *stream.Put() = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!stream)
        return nullptr;
    // decoded and the stream it reads from are released when this function returns; only the copy
    // is kept.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.Get()));
    std::unique_ptr<Gdiplus::Bitmap> copy;
    if (decoded && decoded->GetLastStatus() == Gdiplus::Ok)
        copy = CopyToPargb(*decoded);
    if (!copy)
        return nullptr;
    auto image = std::make_unique<CImageData>();
    image->width = static_cast<int>(copy->GetWidth());
    image->height = static_cast<int>(copy->GetHeight());
    image->bitmap = std::move(copy);
    return image;
}

// A picture is rasterised into two buffers of four bytes a pixel (nanosvg's and the bitmap): a
// damaged size must not take hundreds of megabytes of a 32-bit process. The largest picture of
// the skin is 1200 x 920 at 200 %.
constexpr int kMaxSvgSide = 8192;
// 4096 x 4096 pixels at four bytes is 64 MB a buffer; a side may reach kMaxSvgSide only when the
// other is short, so 8192 x 2048 passes while 8192 x 4096 does not.
constexpr int kMaxSvgPixels = 4096 * 4096;

// nanosvg's rasteriser reads past the stops of a gradient that has fewer than two (a damaged
// picture's gradient can lose its stops). SVG paints such a gradient as nothing, or as its one
// stop's colour: the paint is made that before rasterising.
void SettleShortGradient(NSVGpaint& paint)
{
    if (paint.type != NSVG_PAINT_LINEAR_GRADIENT && paint.type != NSVG_PAINT_RADIAL_GRADIENT)
        return;
    NSVGgradient* gradient = paint.gradient;
    // A gradient paint is taken to carry a gradient; only its stop count is checked.
    if (gradient->nstops >= 2)
        return;
    if (gradient->nstops == 1) {
        paint.type = NSVG_PAINT_COLOR;
        paint.color = gradient->stops[0].color;
    } else {
        paint.type = NSVG_PAINT_NONE;
        paint.color = 0;
    }
    free(gradient);  // nanosvg's own allocation, no longer reachable from the paint
}

void SettleShortGradients(NSVGimage& svg)
{
    for (NSVGshape* shape = svg.shapes; shape != nullptr; shape = shape->next) {
        SettleShortGradient(shape->fill);
        SettleShortGradient(shape->stroke);
    }
}

std::unique_ptr<CImageData> RasterizeSvg(const std::vector<uint8_t>& bytes, int dpi)
{
    // nsvgParse takes a writable, zero-terminated string, hence this copy with a trailing zero.
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    // Parsed in pixels at 96 dpi; the DPI scale is applied when rasterising, not here.
    std::unique_ptr<NSVGimage, decltype(&nsvgDelete)> svg(nsvgParse(text.data(), "px", 96.0f), nsvgDelete);
    if (!svg)
        return nullptr;
    SettleShortGradients(*svg);
    const float scale = static_cast<float>(dpi) / kBaseDpi;
    // The small subtraction keeps float noise from adding a pixel: a 100-wide picture at scale
    // 1.25 gives 124.99, rounded up to 125, where 125.00001 would have become 126.
    const float fw = std::ceil(svg->width * scale - 0.01f);
    const float fh = std::ceil(svg->height * scale - 0.01f);
    // Compared as floats first: a damaged size may be NaN or beyond what an int holds.
    if (!(fw >= 1 && fh >= 1 && fw <= kMaxSvgSide && fh <= kMaxSvgSide) ||
        static_cast<int>(fw) * static_cast<int>(fh) > kMaxSvgPixels) {
        // A refused picture comes back as null, which the cache then keeps as missing.
        XM_LOG(L"svg picture of %g x %g pixels not rasterised", static_cast<double>(fw), static_cast<double>(fh));
        return nullptr;
    }
    const int w = static_cast<int>(fw);
    const int h = static_cast<int>(fh);
    std::unique_ptr<CImageData> image;
    std::unique_ptr<NSVGrasterizer, decltype(&nsvgDeleteRasterizer)> raster(nsvgCreateRasterizer(),
                                                                           nsvgDeleteRasterizer);
    if (raster) {
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
        // Rasterised with the same scale used for fw and fh, into a packed buffer of w * 4 bytes a
        // row.
        nsvgRasterize(raster.get(), svg.get(), 0, 0, scale, rgba.data(), w, h, w * 4);
        auto bitmap = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
        Gdiplus::BitmapData data;
        Gdiplus::Rect all(0, 0, w, h);
        if (bitmap->GetLastStatus() == Gdiplus::Ok &&
            bitmap->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &data) == Gdiplus::Ok) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rgba.data() + static_cast<size_t>(y) * w * 4;
                // Rows are addressed by the bitmap's Stride, which need not equal w * 4.
                uint8_t* dst = static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
                for (int x = 0; x < w; ++x, src += 4, dst += 4) {
                    const unsigned a = src[3];
                    // The rasteriser's RGBA becomes GDI+'s BGRA with colour premultiplied by
                    // alpha: (255,128,0) at alpha 128 becomes B 0, G 64, R 128, A 128.
                    dst[0] = static_cast<uint8_t>(src[2] * a / 255);
                    dst[1] = static_cast<uint8_t>(src[1] * a / 255);
                    dst[2] = static_cast<uint8_t>(src[0] * a / 255);
                    dst[3] = static_cast<uint8_t>(a);
                }
            }
            bitmap->UnlockBits(&data);
            image = std::make_unique<CImageData>();
            image->width = w;
            image->height = h;
            // The DPI as a percentage of kBaseDpi, rounded by MulDiv.
            image->scalePercent = MulDiv(100, dpi, kBaseDpi);
            // vector makes ImageSourceRect scale a source rectangle by the exact DPI instead of by
            // scalePercent.
            image->vector = true;
            image->bitmap = std::move(bitmap);
        }
    }
    return image;
}

// One shared memory DC for fonts and measuring.
HDC MeasureDc()
{
    // Created on the first call and kept for the life of the process; every font and measurement
    // shares it.
    static HDC dc = CreateCompatibleDC(nullptr);
    return dc;
}

Gdiplus::Color ToColor(DWORD argb) { return Gdiplus::Color(argb); }

// The GDI+ font of a GDI font. GDI+ takes TrueType faces only: another face falls back to the
// generic sans-serif family at the same pixel size and style.
std::unique_ptr<Gdiplus::Font> MakeFont(HFONT handle)
{
    // The direct conversion is tried first; it fails for faces GDI+ cannot use.
    auto font = std::make_unique<Gdiplus::Font>(MeasureDc(), handle);
    if (font->GetLastStatus() == Gdiplus::Ok)
        return font;
    LOGFONTW lf = {};
    if (GetObjectW(handle, sizeof(lf), &lf) == 0)
        return nullptr;
    INT style = Gdiplus::FontStyleRegular;
    // Weights from FW_BOLD up count as bold; strikeout is not carried over.
    if (lf.lfWeight >= FW_BOLD)
        style |= Gdiplus::FontStyleBold;
    if (lf.lfItalic)
        style |= Gdiplus::FontStyleItalic;
    if (lf.lfUnderline)
        style |= Gdiplus::FontStyleUnderline;
    // The absolute value of lfHeight is taken as the pixel size, whatever its sign; a height of
    // zero falls back to 12 pixels below.
    const Gdiplus::REAL size = static_cast<Gdiplus::REAL>(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight);
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(), size > 0 ? size : 12, style,
                                           Gdiplus::UnitPixel);
    // A null font makes the text functions draw or measure nothing.
    return font->GetLastStatus() == Gdiplus::Ok ? std::move(font) : nullptr;
}

// One line, no wrapping, trailing spaces measured: drawing and measuring agree.
void SetLineFormat(Gdiplus::StringFormat& format)
{
    // Flags already in the format, such as those of the typographic format, are kept and these are
    // added.
    format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsNoWrap |
                          Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    format.SetTrimming(Gdiplus::StringTrimmingNone);
}

Gdiplus::Rect ToRect(LONG left, LONG top, LONG width, LONG height)
{
    return Gdiplus::Rect(static_cast<INT>(left), static_cast<INT>(top), static_cast<INT>(width),
                         static_cast<INT>(height));
}

void AddRoundRect(Gdiplus::GraphicsPath& path, const RECT& rc, SIZE round)
{
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    // round holds the width and height of each corner's arc box, clamped to the rectangle: for
    // {0,0,100,40} and 10 x 10 the arcs sit at (0,0), (90,0), (90,30) and (0,30), traced clockwise
    // from the top-left.
    const int rx = std::min<int>(round.cx, w);
    const int ry = std::min<int>(round.cy, h);
    if (rx <= 0 || ry <= 0) {
        path.AddRectangle(Gdiplus::Rect(static_cast<INT>(rc.left), static_cast<INT>(rc.top), w, h));
        return;
    }
    path.AddArc(rc.left, rc.top, rx, ry, 180, 90);
    path.AddArc(rc.right - rx, rc.top, rx, ry, 270, 90);
    path.AddArc(rc.right - rx, rc.bottom - ry, rx, ry, 0, 90);
    path.AddArc(rc.left, rc.bottom - ry, rx, ry, 90, 90);
    path.CloseFigure();
}

}  // namespace

bool CImageSpec::Parse(const std::wstring& text, CImageSpec& out)
{
    // Reset first, so a failed parse never leaves values from an earlier string.
    out = CImageSpec();
    // Text with no '=' is taken whole as the file name.
    if (text.find(L'=') == std::wstring::npos) {
        out.file = text;
        return !text.empty();
    }
    size_t at = 0;
    while (at < text.size()) {
        // Spaces and commas both separate pairs, as in file='a.png', source='0,0,10,10'.
        while (at < text.size() && (std::iswspace(text[at]) || text[at] == L','))
            ++at;
        const size_t eq = text.find(L'=', at);
        if (eq == std::wstring::npos)
            break;
        std::wstring key = text.substr(at, eq - at);
        while (!key.empty() && std::iswspace(key.back()))
            key.pop_back();
        size_t valueStart = eq + 1;
        // A value must start right after '=' with a quote; an unquoted or unterminated value fails
        // the whole string.
        if (valueStart >= text.size() || (text[valueStart] != L'\'' && text[valueStart] != L'"'))
            return false;
        const wchar_t quote = text[valueStart];
        const size_t valueEnd = text.find(quote, valueStart + 1);
        if (valueEnd == std::wstring::npos)
            return false;
        const std::wstring value = text.substr(valueStart + 1, valueEnd - valueStart - 1);
        at = valueEnd + 1;
        // file and res are the same key; a later one overrides an earlier one.
        if (key == L"file" || key == L"res") {
            out.file = value;
        } else if (key == L"source") {
            // A rectangle that does not parse clears its has-flag, and the parse goes on.
            out.hasSource = ParseRect(value, out.source);
        } else if (key == L"source125") {
            out.hasSource125 = ParseRect(value, out.source125);
        } else if (key == L"source175") {
            out.hasSource175 = ParseRect(value, out.source175);
        } else if (key == L"dest") {
            out.hasDest = ParseRect(value, out.dest);
        } else {
            XM_LOG(L"image string: attribute %ls ignored", key.c_str());
        }
    }
    // Succeeds only when some pair named the file.
    return !out.file.empty();
}

CImageCache& CImageCache::Instance()
{
    // One cache for the process, built on first use.
    static CImageCache cache;
    return cache;
}

void CImageCache::Clear()
{
    // The images are destroyed, so pointers handed out by Get are no longer valid after this.
    m_images.clear();
}

const CImageData* CImageCache::Get(const std::wstring& file, int dpi)
{
    const bool vector = EndsWith(file, L".svg");
    // An SVG is rasterised for its exact DPI and keyed by it; a bitmap depends only on the scale
    // percent, so DPIs with the same percent share one entry.
    const int keyDpi = vector ? dpi : ScalePercent(dpi);
    const std::wstring key = Lower(file) + L'|' + std::to_wstring(keyDpi);
    auto found = m_images.find(key);
    if (found != m_images.end())
        return found->second.get();

    const CSkinPackage& package = CUIApp::GetPackage();
    std::vector<uint8_t> bytes;
    std::unique_ptr<CImageData> image;
    if (vector) {
        if (package.Read(file, bytes))
            image = RasterizeSvg(bytes, dpi);
    } else {
        const std::wstring variant = ImageVariantName(file, dpi);
        // Contains is asked first, so an absent variant is not logged by Read as a missing entry.
        if (variant != file && package.Contains(variant) && package.Read(variant, bytes)) {
            image = DecodeBitmap(bytes);
            if (image)
                image->scalePercent = ScalePercent(dpi);
        }
        // The base file is the fallback and keeps CImageData's default scalePercent.
        if (!image && package.Read(file, bytes))
            image = DecodeBitmap(bytes);
    }
    if (!image)
        XM_LOG(L"image %ls cannot be loaded", file.c_str());
    // A failed image is remembered as missing, so it is reported once.
    return (m_images[key] = std::move(image)).get();
}

RECT ImageSourceRect(const CImageSpec& spec, const CImageData& image, int dpi)
{
    // With no source, the whole image is used.
    if (!spec.hasSource)
        return {0, 0, image.width, image.height};
    // An SVG is already at the DPI, so its source, given in base pixels, is scaled by that DPI.
    if (image.vector)
        return ScaleRectByDpi(spec.source, dpi);
    // Rectangles written for the 125 % and 175 % variants are used as they stand; any other scale
    // multiplies source, so {0,0,20,20} at 150 % becomes {0,0,30,30}.
    if (image.scalePercent == 125 && spec.hasSource125)
        return spec.source125;
    if (image.scalePercent == 175 && spec.hasSource175)
        return spec.source175;
    return ScaleRectPercent(spec.source, image.scalePercent);
}

bool DrawImageString(Gdiplus::Graphics& g, const std::wstring& imageText, const RECT& control, int dpi)
{
    CImageSpec spec;
    if (!CImageSpec::Parse(imageText, spec))
        return false;
    const CImageData* image = CImageCache::Instance().Get(spec.file, dpi);
    if (image == nullptr || !image->bitmap)
        return false;
    const RECT src = ImageSourceRect(spec, *image, dpi);
    RECT dst = control;
    // dest is relative to the control's top-left corner and is DPI-scaled before being offset.
    if (spec.hasDest) {
        const RECT d = ScaleRectByDpi(spec.dest, dpi);
        dst = {control.left + d.left, control.top + d.top, control.left + d.right, control.top + d.bottom};
    }
    if (IsEmptyRect(src) || IsEmptyRect(dst))
        return false;
    const int dw = dst.right - dst.left;
    const int dh = dst.bottom - dst.top;
    const int sw = src.right - src.left;
    const int sh = src.bottom - src.top;
    const bool sameSize = dw == sw && dh == sh;
    // An unscaled draw copies pixels exactly and only a scaled one is smoothed; these modes stay
    // set on g after the call.
    g.SetInterpolationMode(sameSize ? Gdiplus::InterpolationModeNearestNeighbor
                                    : Gdiplus::InterpolationModeHighQualityBicubic);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    // Clamp so that bicubic sampling at a sprite's edge does not pull in the next cell.
    Gdiplus::ImageAttributes attributes;
    // The attributes are passed only when scaling, the one case where sampling reaches past the
    // source rectangle.
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    const Gdiplus::Status status = g.DrawImage(
        image->bitmap.get(), Gdiplus::Rect(dst.left, dst.top, dw, dh), src.left, src.top, sw, sh,
        Gdiplus::UnitPixel, sameSize ? nullptr : &attributes);
    return status == Gdiplus::Ok;
}

namespace {

// Windows' GDI+ draws a line that is wider than its box past the box (the typographic format does
// not clip); Wine's leaves out the glyphs that do not fit, so a label a pixel too narrow lost its
// last character. The box of such a line is widened on the side its alignment leaves free.
Gdiplus::RectF BoxForText(Gdiplus::Graphics& g, const std::wstring& text, const Gdiplus::Font& font,
                          const Gdiplus::StringFormat& format, const Gdiplus::RectF& box)
{
    Gdiplus::RectF bounds;
    // Measured with no layout box, so the width is the line's whole natural width.
    if (g.MeasureString(text.c_str(), static_cast<int>(text.size()), &font, Gdiplus::PointF(0, 0), &format, &bounds) !=
            Gdiplus::Ok ||
        bounds.Width <= box.Width)
        return box;
    Gdiplus::RectF wide = box;
    // The box grows to the measured width plus one pixel: a 50-wide box with a 56-pixel line
    // becomes 57, moved 3.5 left when centred, 7 when far-aligned, and only extended rightwards
    // when near-aligned.
    wide.Width = bounds.Width + 1;
    if (format.GetAlignment() == Gdiplus::StringAlignmentCenter)
        wide.X -= (wide.Width - box.Width) / 2;
    else if (format.GetAlignment() == Gdiplus::StringAlignmentFar)
        wide.X -= wide.Width - box.Width;
    return wide;
}

}  // namespace

void DrawTextGdiPlus(Gdiplus::Graphics& g, const std::wstring& text, const RECT& rc, const CTextStyle& style)
{
    // Empty text, no font or an empty rectangle draws nothing.
    if (text.empty() || style.font == nullptr || IsEmptyRect(rc))
        return;
    // A GDI+ font is built from the GDI handle on every call.
    const std::unique_ptr<Gdiplus::Font> font = MakeFont(style.font);
    if (!font)
        return;
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    SetLineFormat(format);
    // DT_CENTER wins over DT_RIGHT and DT_VCENTER over DT_BOTTOM; with neither, text sits at the
    // left and top.
    format.SetAlignment((style.format & DT_CENTER) ? Gdiplus::StringAlignmentCenter
                        : (style.format & DT_RIGHT) ? Gdiplus::StringAlignmentFar
                                                    : Gdiplus::StringAlignmentNear);
    format.SetLineAlignment((style.format & DT_VCENTER) ? Gdiplus::StringAlignmentCenter
                            : (style.format & DT_BOTTOM) ? Gdiplus::StringAlignmentFar
                                                         : Gdiplus::StringAlignmentNear);
    const int length = static_cast<int>(text.size());
    const Gdiplus::RectF box = BoxForText(g, text, *font, format,
                                          Gdiplus::RectF(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                                                         static_cast<Gdiplus::REAL>(rc.right - rc.left),
                                                         static_cast<Gdiplus::REAL>(rc.bottom - rc.top)));
    if (style.outline) {
        // Shapes are not anti-aliased everywhere (Wine's GDI+ draws paths jagged): the outline
        // is the string itself drawn around the glyphs in a faint dark tone.
        const BYTE alpha = static_cast<BYTE>(((style.color >> 24) & 0xFF) / 5);
        // The shade's alpha is a fifth of the text colour's, so opaque text gets 51.
        Gdiplus::SolidBrush shade(Gdiplus::Color(alpha, 0, 0, 0));
        static const Gdiplus::PointF offsets[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const Gdiplus::PointF& o : offsets) {
            Gdiplus::RectF moved = box;
            moved.Offset(o);
            // Four copies one pixel left, right, up and down, drawn before the text so the text
            // lies on top.
            g.DrawString(text.c_str(), length, font.get(), moved, &format, &shade);
        }
    }
    Gdiplus::SolidBrush brush(ToColor(style.color));
    g.DrawString(text.c_str(), length, font.get(), box, &format, &brush);
}

SIZE MeasureText(const std::wstring& text, HFONT fontHandle)
{
    if (text.empty() || fontHandle == nullptr)
        return {0, 0};
    const std::unique_ptr<Gdiplus::Font> font = MakeFont(fontHandle);
    if (!font)
        return {0, 0};
    Gdiplus::Graphics g(MeasureDc());
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    // The same one-line typographic format as DrawTextGdiPlus, so a measured width matches the
    // drawn one.
    SetLineFormat(format);
    Gdiplus::RectF bounds;
    g.MeasureString(text.c_str(), static_cast<int>(text.size()), font.get(), Gdiplus::PointF(0, 0), &format, &bounds);
    // Rounded up, plus one pixel of width as BoxForText adds: 41.2 x 15.6 gives 43 x 16.
    return {static_cast<LONG>(std::ceil(bounds.Width)) + 1, static_cast<LONG>(std::ceil(bounds.Height))};
}

void FillRoundRect(Gdiplus::Graphics& g, const RECT& rc, SIZE round, DWORD argb)
{
    // A fully transparent colour draws nothing.
    if (IsEmptyRect(rc) || (argb >> 24) == 0)
        return;
    Gdiplus::SolidBrush brush(ToColor(argb));
    // A corner size of zero or below on either axis gives square corners.
    if (round.cx <= 0 || round.cy <= 0) {
        g.FillRectangle(&brush, ToRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top));
        return;
    }
    Gdiplus::GraphicsPath path;
    AddRoundRect(path, rc, round);
    g.FillPath(&brush, &path);
}

void DrawBorder(Gdiplus::Graphics& g, const RECT& rc, const RECT& sizes, SIZE round, DWORD argb)
{
    if (IsEmptyRect(rc) || (argb >> 24) == 0)
        return;
    const bool even = sizes.left == sizes.top && sizes.top == sizes.right && sizes.right == sizes.bottom;
    // A path is used only for one uniform positive width with rounded corners.
    if (even && sizes.left > 0 && round.cx > 0 && round.cy > 0) {
        Gdiplus::Pen pen(ToColor(argb), static_cast<Gdiplus::REAL>(sizes.left));
        // The inset pen keeps the stroke inside the path, and the path's right and bottom are
        // pulled in by one so the stroke stays within rc.
        pen.SetAlignment(Gdiplus::PenAlignmentInset);
        Gdiplus::GraphicsPath path;
        AddRoundRect(path, {rc.left, rc.top, rc.right - 1, rc.bottom - 1}, round);
        g.DrawPath(&pen, &path);
        return;
    }
    // Sides of their own widths; the corner radius of a thin frame is below a pixel's worth.
    Gdiplus::SolidBrush brush(ToColor(argb));
    // Each side is a filled strip of its own width along the full edge, so the strips overlap at
    // the corners: sizes {1,0,1,2} draw 1-pixel left and right sides and a 2-pixel bottom.
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (sizes.left > 0)
        g.FillRectangle(&brush, ToRect(rc.left, rc.top, sizes.left, h));
    if (sizes.top > 0)
        g.FillRectangle(&brush, ToRect(rc.left, rc.top, w, sizes.top));
    if (sizes.right > 0)
        g.FillRectangle(&brush, ToRect(rc.right - sizes.right, rc.top, sizes.right, h));
    if (sizes.bottom > 0)
        g.FillRectangle(&brush, ToRect(rc.left, rc.bottom - sizes.bottom, w, sizes.bottom));
}

namespace {

// The signed distance from a point to a rectangle with round corners: negative inside.
float RoundRectDistance(float x, float y, const RECT& rc, float radius)
{
    const float halfWidth = static_cast<float>(rc.right - rc.left) / 2;
    const float halfHeight = static_cast<float>(rc.bottom - rc.top) / 2;
    // The radius is limited to half the shorter side and never goes below zero.
    const float r = std::max(0.0f, std::min({radius, halfWidth, halfHeight}));
    const float qx = std::fabs(x - (static_cast<float>(rc.left) + halfWidth)) - (halfWidth - r);
    const float qy = std::fabs(y - (static_cast<float>(rc.top) + halfHeight)) - (halfHeight - r);
    // For {0,0,10,10} with radius 0, the point (12,5) lies 2 outside and the centre (5,5) gives
    // -5, five inside.
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

// How much of a pixel whose centre lies at distance d lies within distance t of the edge.
float ShareWithin(float t, float d)
{
    // A pixel is taken as one unit across the edge: fully in when d ≤ t - 0.5, out when d ≥ t +
    // 0.5, linear between, so t = 2 and d = 2.2 give 0.3.
    return std::clamp(t - d + 0.5f, 0.0f, 1.0f);
}

}  // namespace

RECT RingBounds(const RECT& shape, float to)
{
    // The margin covers the outer distance plus the anti-aliased half pixel: to = 2.3 gives 4 on
    // each side.
    const LONG extent = static_cast<LONG>(std::ceil(to)) + 1;
    return {shape.left - extent, shape.top - extent, shape.right + extent, shape.bottom + extent};
}

void DrawRing(Gdiplus::Graphics& g, const RECT& shape, float radius, float from, float to, DWORD argb)
{
    // The !(to > from) form also rejects a NaN bound.
    if (IsEmptyRect(shape) || (argb >> 24) == 0 || !(to > from))
        return;
    const RECT area = RingBounds(shape, to);
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    Gdiplus::Bitmap ring(w, h, PixelFormat32bppPARGB);
    Gdiplus::BitmapData data;
    Gdiplus::Rect all(0, 0, w, h);
    if (ring.GetLastStatus() != Gdiplus::Ok ||
        ring.LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
        return;
    const float alpha = static_cast<float>(argb >> 24);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride);
        for (int x = 0; x < w; ++x) {
            const float d = RoundRectDistance(static_cast<float>(area.left + x) + 0.5f,
                                              static_cast<float>(area.top + y) + 0.5f, shape, radius);
            // Coverage is the share within to minus the share within from, so the band between the
            // two distances is painted; with from 0 and to 2, a pixel at d = 1 is full and one at
            // d = -0.2 gets 0.3 of the alpha. A negative from reaches inside the shape.
            const auto a = static_cast<unsigned>(std::lround(alpha * (ShareWithin(to, d) - ShareWithin(from, d))));
            // Colour is premultiplied with rounding, as the PARGB bitmap requires.
            const auto premultiply = [a](unsigned channel) { return (channel * a + 127) / 255; };
            row[x] = (a << 24) | (premultiply((argb >> 16) & 0xFF) << 16) | (premultiply((argb >> 8) & 0xFF) << 8) |
                     premultiply(argb & 0xFF);
        }
    }
    ring.UnlockBits(&data);
    // Drawn one to one with nearest-neighbour sampling, so each computed pixel lands unchanged.
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    g.DrawImage(&ring, Gdiplus::Rect(area.left, area.top, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
}

bool ParseColor(const std::wstring& textIn, DWORD& argb)
{
    std::wstring text = textIn;
    // A single leading '#' or "0x"/"0X" is dropped.
    if (!text.empty() && text[0] == L'#')
        text.erase(0, 1);
    else if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        text.erase(0, 2);
    if ((text.size() != 6 && text.size() != 8) ||
        text.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
        return false;
    // Six digits are RGB and get an opaque alpha; eight are read as written, alpha first:
    // "#336699" gives 0xFF336699. On failure argb is left unchanged.
    argb = static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 16));
    if (text.size() == 6)
        argb |= 0xFF000000;
    return true;
}

namespace {
bool ParseInts(const std::wstring& text, long* values, int count)
{
    const wchar_t* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        // Spaces around each number are skipped and exactly count numbers separated by commas are
        // required; text after the last number is not checked, so "1, 2 ,3,4x" reads as 1, 2, 3,
        // 4.
        while (*p == L' ')
            ++p;
        wchar_t* end = nullptr;
        values[i] = wcstol(p, &end, 10);
        if (end == p)
            return false;
        p = end;
        while (*p == L' ')
            ++p;
        if (i + 1 < count) {
            if (*p != L',')
                return false;
            ++p;
        }
    }
    return true;
}
}  // namespace

bool ParseRect(const std::wstring& text, RECT& rc)
{
    long v[4];
    if (!ParseInts(text, v, 4))
        return false;
    // The four numbers are left, top, right and bottom, not a width and height; rc is untouched on
    // failure.
    rc = {v[0], v[1], v[2], v[3]};
    return true;
}

bool ParseSize(const std::wstring& text, SIZE& size)
{
    long v[2];
    if (!ParseInts(text, v, 2))
        return false;
    size = {v[0], v[1]};
    return true;
}

bool ParseBool(const std::wstring& text)
{
    // "true" in any case, or "1"; anything else, including "yes", is false.
    return Lower(text) == L"true" || text == L"1";
}

}  // namespace qelui
