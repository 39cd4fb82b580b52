// The fuzzer's skin mode: damaged skin packages through the toolkit, as the installer meets
// them. Each case damages one of the real packages (its zip structure, its layout XML or its
// images) and hands it over as the package. A damaged image is decoded at 100 % and at one
// other scale; otherwise the window is built from "Layout/Layout.xml", laid out and every view
// painted at one scale (100 % to 200 %), which decodes the images the views show.
//
// Wrong results: a well-formed package the reader refuses, an entry read back different from
// what was written, or an entry a damaged zip gives as good whose bytes differ from the
// original's (the CRC check should have caught it).
#include "FuzzCases.h"
#include "GuardedHeap.h"

#include "setupshell/GdiPlusSession.h"
#include "support/ZipMaker.h"
#include "UILib.h"
#include "UIManager.h"
#include "UIPackage.h"
#include "UIRender.h"
#include "utility/base/ComScope.h"
#include "utility/base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fuzz {
namespace {

// The entry every window in this mode is built from; CFuzzWindow hands it to the toolkit, and
// DamageEntries favours damaging it.
constexpr wchar_t kLayoutFile[] = L"Layout/Layout.xml";
// The scales a case is painted or decoded at, 96 being 100 %; each case picks one, so 144 means
// 150 %.
constexpr int kDpis[] = {96, 120, 144, 168, 192};
// Upper bound on each side of the bitmap PaintOnce paints into, so a damaged layout that asks for
// a huge window still costs at most 4096 by 4096 pixels.
constexpr int kMaxPaintSide = 4096;

// One entry of a package: its name as UTF-8, as the damage code and the printed lines use it, and
// its bytes unchanged.
struct SkinEntry {
    std::string name;
    std::string data;
};

// An undamaged package: zip holds its bytes as read from the bases folder, entries what the
// package reader gave for each entry; DamageZipBytes works on the first, DamageEntries on the
// second.
struct SkinBase {
    std::vector<uint8_t> zip;
    std::vector<SkinEntry> entries;
};

// ---- the bases ---------------------------------------------------------------------------

bool UnpackBase(const std::string& bytes, SkinBase& base)
{
    // The bytes are copied into base.zip first and the package opened over that buffer, the same
    // buffer later handed to SetResourceZip.
    base.zip.assign(bytes.begin(), bytes.end());
    qelui::CSkinPackage package;
    if (!package.Open(base.zip.data(), base.zip.size()))
        return false;
    for (const qelui::CSkinPackage::Entry& entry : package.Entries()) {
        std::vector<uint8_t> data;
        if (!package.Read(entry.name, data))
            return false;
        base.entries.push_back({qel::WideToUtf8(entry.name.data(), entry.name.size()), std::string(data.begin(), data.end())});
    }
    // A base that cannot be opened, has an entry that cannot be read, or holds no entries is
    // refused; RunSkins then stops with status 2.
    return !base.entries.empty();
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    // Compares case-insensitively, so "Image/Btn.PNG" counts as an image; a name shorter than the
    // suffix never matches.
    return text.size() >= n && _stricmp(text.c_str() + text.size() - n, suffix) == 0;
}

bool IsXml(const std::string& name) { return EndsWith(name, ".xml"); }
bool IsSvg(const std::string& name) { return EndsWith(name, ".svg"); }
// SVG images are told apart because DamageImage damages them as text rather than as binary
// pictures.
bool IsImage(const std::string& name) { return IsSvg(name) || EndsWith(name, ".png") || EndsWith(name, ".jpg"); }

// ---- damage to the zip's bytes -----------------------------------------------------------

void PutLittle(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width)
{
    // Little-endian store of the low width bytes of value; bytes past the end are skipped, so a
    // field near the end of the zip is written only in part.
    for (int i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittle(const std::vector<uint8_t>& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | (at + i < bytes.size() ? bytes[at + i] : 0);
    return value;
}

// A field of a zip record: its offset from the record's signature and its width in bytes.
struct Field {
    int offset;
    int width;
};

// A record kind as found by its four-byte little-endian signature, with a name for the printed
// line and the fields DamageZipBytes may set to an extreme.
struct Record {
    uint32_t signature;
    const char* name;
    std::vector<Field> fields;
};

// The fields of the zip's records that a reader trusts: counts, offsets, sizes, lengths, method.
const Record kRecords[] = {
    {0x06054b50, "end record", {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}}},
    {0x02014b50, "directory entry", {{8, 2}, {10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2}, {42, 4}}},
    {0x04034b50, "local header", {{6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}}},
};

std::vector<size_t> FindSignatures(const std::vector<uint8_t>& zip, uint32_t signature)
{
    std::vector<size_t> found;
    // Every byte offset is tried, so the signature's bytes occurring inside compressed data are
    // found as well, and such places may be damaged as if they were a record.
    for (size_t at = 0; at + 4 <= zip.size(); ++at) {
        if (GetLittle(zip, at, 4) == signature)
            found.push_back(at);
    }
    return found;
}

std::vector<uint8_t> DamageZipBytes(const SkinBase& base, Random& random, std::string& what)
{
    std::vector<uint8_t> zip = base.zip;
    const size_t size = zip.size();
    switch (Below(random, 3)) {
    case 0: {  // truncation: half of them in the central directory and the end record
        size_t length = Below(random, size);
        const std::vector<size_t> directory = FindSignatures(zip, kRecords[1].signature);
        // Half the time, when the zip has directory entries, the cut falls between the first
        // directory entry and the end; otherwise anywhere below the full size, so the zip always
        // loses at least one byte.
        if (random() % 2 == 0 && !directory.empty())
            length = directory.front() + Below(random, size - directory.front());
        zip.resize(length);
        what = "zip truncated to " + std::to_string(length);
        return zip;
    }
    case 1: {  // byte flips anywhere
        const int flips = 1 + static_cast<int>(Below(random, 8));
        for (int i = 0; i < flips; ++i)
            zip[Below(random, size)] ^= static_cast<uint8_t>(1 + Below(random, 255));
        what = "zip: " + std::to_string(flips) + " bytes flipped";
        return zip;
    }
    default: {  // one field of one record set to an extreme
        const Record& record = kRecords[Below(random, sizeof kRecords / sizeof kRecords[0])];
        const std::vector<size_t> places = FindSignatures(zip, record.signature);
        // A record kind absent from this zip draws again from the same random, so the case stays
        // reproducible; the new draw may pick another kind of damage altogether.
        if (places.empty())
            return DamageZipBytes(base, random, what);
        const size_t at = places[Below(random, places.size())];
        const Field& field = record.fields[Below(random, record.fields.size())];
        // The field keeps its width: an extreme that does not fit is cut to its low bytes by
        // PutLittle, e.g. 0x100000000 in a 2-byte field is written as 0.
        PutLittle(zip, at + field.offset, Extreme(random, GetLittle(zip, at + field.offset, field.width)), field.width);
        what = std::string("zip: ") + record.name + " at " + std::to_string(at) + " field " +
               std::to_string(field.offset) + " extreme";
        return zip;
    }
    }
}

// ---- damage to the layout --------------------------------------------------------------

const char* const kAttributes[] = {
    "pos", "padding", "width", "height", "float", "bkimage", "normalimage", "hotimage", "pushedimage",
    "disabledimage", "selectedimage", "foreimage", "textpadding", "align", "valign", "font", "hotfont",
    "textcolor", "bkcolor", "borderround", "bordersize", "bordercolor", "text", "tooltip", "selected",
    "visible", "enabled", "min", "max", "value", "autocalcwidth", "horzpaddingcenter", "name", "userdata",
    "size", "caption", "roundcorner", "mininfo", "id", "source", "TabSuppot", "selectedid"};

// Values tried for the attribute added by DamageLayoutText: empty and unparsable numbers, edges of
// 32-bit integers, malformed colours and rectangles, text between dollar signs, and image
// descriptions whose file is missing, outside the package or the layout itself.
const char* const kValues[] = {
    "", "-1", "0", "-2147483648", "2147483647", "4294967296", "99999999999999999999", "1e308", "nan",
    "0,0,0,0", "-2147483648,-2147483648,2147483647,2147483647", "2147483647,0,-2147483648,10", "1,2", "1,",
    ",,,", "#", "#FFFFFFFFFF", "#GG00", "0x", "true", "false", "$global_install_path$", "$", "file='",
    "file='Image/BkPath.svg' source='0,0,2147483647,2147483647' dest='-2147483648,0,2147483647,5'",
    "file='Image/BkViewInit.png' source125='9,9,1,1' source175='-5,-5,-1,-1' dest='0,0,0,0'",
    "file='Image/Nothing.png'", "file='../../../x.png'", "file='Layout/Layout.xml'", "file='font.xml'",
    "Image/CheckLicence.png", "center", "right", "bottom"};

std::string ExtremeNumberText(Random& random)
{
    // Numbers as text at the edges of 32-bit integers and floats, plus ones a parser may refuse;
    // ReplaceANumber puts one in place of a digit run.
    static const char* const kNumbers[] = {"-2147483648", "2147483647", "4294967295", "99999999999", "-1", "0",
                                           "1e38", "-1e38", "1e-45", "nan", "inf", "00000000000000000000001"};
    return kNumbers[Below(random, sizeof kNumbers / sizeof kNumbers[0])];
}

// Where an element's start tag begins ('<' then a letter), or where its name ends.
std::vector<size_t> StartTags(const std::string& text)
{
    std::vector<size_t> tags;
    // Only '<' followed by a letter counts, so end tags, comments and declarations are never
    // picked as places to insert.
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] == '<' && isalpha(static_cast<unsigned char>(text[at + 1])))
            tags.push_back(at);
    }
    return tags;
}

size_t NameEnd(const std::string& text, size_t tag)
{
    size_t at = tag + 1;
    // The name ends at a space, '>', '/' or newline; inserting there puts a new attribute right
    // after the element's name, e.g. "<Button" becomes "<Button width=...".
    while (at < text.size() && text[at] != ' ' && text[at] != '>' && text[at] != '/' && text[at] != '\n')
        ++at;
    return at;
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    // Reserving first keeps the 50000-deep chains and long attribute values from regrowing the
    // string piece by piece.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

void FlipBytes(std::string& data, Random& random, int most, std::string& what)
{
    // An empty entry is left as it is and what gains nothing.
    if (data.empty())
        return;
    // Between 1 and most flips, each at a random place; the same byte may be hit twice.
    const int flips = 1 + static_cast<int>(Below(random, static_cast<uint64_t>(most)));
    for (int i = 0; i < flips; ++i)
        data[Below(random, data.size())] ^= static_cast<char>(1 + Below(random, 255));
    what += std::to_string(flips) + " bytes flipped";
}

void ReplaceANumber(std::string& text, Random& random, std::string& what)
{
    std::vector<size_t> numbers;
    for (size_t at = 0; at < text.size(); ++at) {
        // Only the first digit of each run is a candidate, so each number has one chance to be
        // picked whatever its length.
        if (isdigit(static_cast<unsigned char>(text[at])) && (at == 0 || !isdigit(static_cast<unsigned char>(text[at - 1]))))
            numbers.push_back(at);
    }
    if (numbers.empty())
        return FlipBytes(text, random, 4, what);
    const size_t at = numbers[Below(random, numbers.size())];
    size_t end = at;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    const std::string number = ExtremeNumberText(random);
    // The whole digit run is replaced, e.g. pos="10,20" with 20 picked and "-1" drawn becomes
    // pos="10,-1"; a sign or decimal point in front of the run stays.
    text.replace(at, end - at, number);
    what += "number at " + std::to_string(at) + " set to " + number;
}

void DamageLayoutText(std::string& text, Random& random, std::string& what)
{
    const std::vector<size_t> tags = StartTags(text);
    // The tag is picked before the kind of damage, so every kind that inserts uses it; with no
    // start tags, insertions go at the very start.
    const size_t tag = tags.empty() ? 0 : tags[Below(random, tags.size())];
    switch (Below(random, 7)) {
    case 0:
        return FlipBytes(text, random, 8, what);
    case 1:
        return ReplaceANumber(text, random, what);
    case 2: {  // an attribute of the toolkit's vocabulary with an odd value
        const std::string name = kAttributes[Below(random, sizeof kAttributes / sizeof kAttributes[0])];
        // One time in eight the value is a very long run of non-ASCII text (5000 to 24999 repeats)
        // rather than one from kValues.
        const std::string value = Below(random, 8) == 0 ? Repeat("汉字", 5000 + Below(random, 20000))
                                                         : kValues[Below(random, sizeof kValues / sizeof kValues[0])];
        text.insert(NameEnd(text, tag), " " + name + "=\"" + value + "\"");
        what += "attribute " + name + " added at " + std::to_string(tag);
        return;
    }
    case 3: {  // a chain of nested containers, up to far deeper than any window
        // Depths just below, at and just above 64, then far beyond, with a label at the bottom so
        // the innermost container has a child to lay out.
        static const size_t kDepths[] = {63, 64, 65, 1000, 50000};
        const size_t depth = kDepths[Below(random, sizeof kDepths / sizeof kDepths[0])];
        static const char* const kKinds[] = {"Container", "VerticalLayout", "HorizontalLayout", "TabLayout"};
        const std::string kind = kKinds[Below(random, 4)];
        text.insert(tag, Repeat("<" + kind + " bkcolor=\"#FF102030\">", depth) + "<Label text=\"deep\"/>" +
                             Repeat("</" + kind + ">", depth));
        what += std::to_string(depth) + " nested " + kind + " at " + std::to_string(tag);
        return;
    }
    case 4: {  // many siblings
        const size_t count = 100 + Below(random, 5000);
        // 100 to 5099 small buttons inserted in front of the picked tag, each naming an image so
        // painting decodes it.
        text.insert(tag, Repeat("<Button width=\"3\" text=\"b\" normalimage=\"Image/BtnMin.svg\"/>", count));
        what += std::to_string(count) + " buttons at " + std::to_string(tag);
        return;
    }
    case 5: {  // an include of itself, of a picture, of nothing, of a path that climbs out
        static const char* const kSources[] = {"Layout/Layout.xml", "font.xml", "Image/BkPath.svg", "", "Nothing.xml",
                                               "../../../../windows/win.ini", "C:\\windows\\win.ini"};
        // Sources include the layout itself, a missing file, an empty name and paths that leave
        // the package, to see what the include handling does with each.
        const std::string source = kSources[Below(random, sizeof kSources / sizeof kSources[0])];
        text.insert(tag, "<Include source=\"" + source + "\" />");
        what += "include of \"" + source + "\" at " + std::to_string(tag);
        return;
    }
    default: {  // a span cut out
        // A cut of 1 to 400 bytes, never past the end; it may land inside a tag, a value or a
        // multibyte character.
        const size_t at = Below(random, text.size());
        const size_t length = 1 + Below(random, std::min<size_t>(text.size() - at, 400));
        text.erase(at, length);
        what += std::to_string(length) + " bytes cut at " + std::to_string(at);
        return;
    }
    }
}

// ---- damage to the images ---------------------------------------------------------------

void PutBig32(std::string& bytes, size_t at, uint32_t value)
{
    // Big-endian store with no bounds check; the caller makes sure at + 4 fits, as DamagePngSize
    // does with its size test.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
}

uint32_t GetBig32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A PNG's width or height (its IHDR chunk, right after the signature) set to an extreme, the
// chunk's CRC made right so the decoder believes it.
bool DamagePngSize(std::string& png, Random& random, std::string& what)
{
    // A PNG starts with an 8-byte signature, then IHDR's length and its type at 12; width is at
    // 16, height at 20, and IHDR's CRC at 29 covers type and data, the 17 bytes from 12. Anything
    // shorter or with another first chunk returns false.
    if (png.size() < 33 || png.compare(12, 4, "IHDR") != 0)
        return false;
    const size_t at = random() % 2 == 0 ? 16 : 20;
    PutBig32(png, at, static_cast<uint32_t>(Extreme(random, GetBig32(png, at))));
    // The CRC is recomputed after the change so the decoder gets past the chunk check and acts on
    // the extreme size.
    PutBig32(png, 29, Crc32(png.data() + 12, 17));
    what += std::string("PNG ") + (at == 16 ? "width" : "height") + " set to " + std::to_string(GetBig32(png, at));
    return true;
}

void DamageSvgText(std::string& svg, Random& random, std::string& what)
{
    // Number replacement is drawn twice as often as each of the other two kinds.
    switch (Below(random, 4)) {
    case 0:
        return FlipBytes(svg, random, 8, what);
    case 1:
    case 2:
        return ReplaceANumber(svg, random, what);
    default: {  // groups nested deeper than the rasteriser's attribute stack
        const std::vector<size_t> tags = StartTags(svg);
        // The nesting goes before the second or a later start tag, so it lands inside the root
        // element rather than in front of it.
        if (tags.size() < 2)
            return FlipBytes(svg, random, 8, what);
        const size_t at = tags[1 + Below(random, tags.size() - 1)];
        const size_t depth = 100 + Below(random, 3000);
        // Each group scales by 1.5, so the transform compounds with depth, and the innermost
        // rectangle is already huge before any scaling.
        svg.insert(at, Repeat("<g transform=\"scale(1.5)\" opacity=\"0.9\">", depth) + "<rect width=\"1e30\" height=\"4\"/>" +
                           Repeat("</g>", depth));
        what += std::to_string(depth) + " nested groups";
        return;
    }
    }
}

void DamageImage(std::string& image, const std::string& name, Random& random, std::string& what)
{
    if (IsSvg(name))
        return DamageSvgText(image, random, what);
    // Size damage one time in three, byte flips one in three (also when the file is not a PNG with
    // an IHDR, JPEGs included), truncation one in three.
    switch (Below(random, 3)) {
    case 0:
        if (DamagePngSize(image, random, what))
            return;
        [[fallthrough]];
    case 1:
        return FlipBytes(image, random, 16, what);
    default:
        // Truncation keeps fewer bytes than the image had, possibly none.
        image.resize(Below(random, image.size()));
        what += "truncated to " + std::to_string(image.size());
        return;
    }
}

// ---- a damaged package made again as a well-formed zip ---------------------------------

// The damaged entries; image names the damaged image, or is empty when the layout was damaged.
std::vector<SkinEntry> DamageEntries(const SkinBase& base, Random& random, std::string& what, std::string& image)
{
    // A copy, so the base stays undamaged for later cases.
    std::vector<SkinEntry> entries = base.entries;
    std::vector<size_t> xml, images;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (IsXml(entries[i].name))
            xml.push_back(i);
        else if (IsImage(entries[i].name))
            images.push_back(i);
    }
    // Draws 0 to 4 damage an XML entry, 5 to 8 an image, 9 leaves one entry out; a kind whose
    // entries are missing also falls through to leaving one out.
    const uint64_t kind = Below(random, 10);
    if (kind < 5 && !xml.empty()) {
        // The layout three times in four: the font table is small and seldom reaches far.
        size_t pick = xml[Below(random, xml.size())];
        for (size_t i : xml) {
            // A number is drawn only for the layout entry, since && stops first; three times in
            // four it replaces the first pick, which may already be the layout.
            if (entries[i].name == "Layout/Layout.xml" && Below(random, 4) != 0)
                pick = i;
        }
        SkinEntry& entry = entries[pick];
        what = entry.name + ": ";
        DamageLayoutText(entry.data, random, what);
    } else if (kind < 9 && !images.empty()) {
        SkinEntry& entry = entries[images[Below(random, images.size())]];
        what = entry.name + ": ";
        DamageImage(entry.data, entry.name, random, what);
        // Recording the name sends the case to DecodeImage in RunSkins instead of building the
        // window.
        image = entry.name;
    } else {
        const size_t gone = Below(random, entries.size());
        what = entries[gone].name + " left out";
        // The left-out entry may be the layout, so the window cannot be built, or an image a view
        // needs; image stays empty, so the window is tried.
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(gone));
    }
    return entries;
}

// The layouts and, one time in two, the damaged image deflated; the other pictures stored, which
// keeps a case quick (the damaged zips of the real packages exercise inflating them).
std::vector<uint8_t> Zip(const std::vector<SkinEntry>& entries, const std::string& image, Random& random)
{
    qeltest::CZipMaker maker;
    // Drawn before adding entries, so it costs exactly one draw whatever the entries are.
    const bool deflateImage = random() % 2 == 0;
    for (const SkinEntry& entry : entries)
        maker.Add(entry.name, entry.data, IsXml(entry.name) || (deflateImage && entry.name == image));
    return maker.Finish();
}

// ---- one case through the toolkit -------------------------------------------------------

class CFuzzWindow : public qelui::WindowImplBase
{
public:
    // The window may still exist here; destroying it keeps one case's window from outliving the
    // case.
    ~CFuzzWindow() override
    {
        if (m_hwnd != nullptr)
            DestroyWindow(m_hwnd);
    }
    bool Open()
    {
        // Created without the visible bit, so nothing shows on screen while layout and painting
        // still run; a null handle means the layout could not be built.
        return Create(nullptr, L"fuzz", 0x96C80000 & ~WS_VISIBLE, WS_EX_WINDOWEDGE) != nullptr;
    }

protected:
    const wchar_t* GetWindowClassName() const override { return L"QelFuzzSkinWnd"; }
    // The window is built from the layout entry of the package last set with SetResourceZip.
    std::wstring GetSkinFile() override { return kLayoutFile; }
};

void PaintOnce(qelui::CUIManager& manager, HWND hwnd)
{
    RECT client = {};
    GetClientRect(hwnd, &client);
    // A zero or negative client size becomes 1 and a huge one 4096, e.g. a 10000 by 0 client is
    // painted into 4096 by 1.
    const int w = std::clamp<int>(client.right - client.left, 1, kMaxPaintSide);
    const int h = std::clamp<int>(client.bottom - client.top, 1, kMaxPaintSide);
    qelui::CWindowDc screen(nullptr);
    qelui::CMemoryDc dc(CreateCompatibleDC(screen.Get()));
    void* bits = nullptr;
    qelui::CBitmapHandle bitmap = qelui::CreateDib32(screen.Get(), w, h, &bits);
    // If the memory DC or the DIB cannot be made, this paint is skipped.
    if (!dc || !bitmap)
        return;
    // The bitmap is selected into the DC before layout and paint so the drawing lands in it.
    qelui::CSelectObject selected(dc.Get(), bitmap.Get());
    manager.LayoutNow();
    // Laid out first, so positions match the current scale and the views now selected, then the
    // whole clamped area is painted.
    manager.PaintTo(dc.Get(), {0, 0, w, h});
}

// Every view of every tab layout, painted.
void PaintEveryView(CFuzzWindow& window)
{
    qelui::CUIManager& manager = window.GetManager();
    // The views as first shown are painted before any tab changes.
    PaintOnce(manager, window.GetHWND());
    // A root that is not a container has no tab layouts to walk.
    auto* root = dynamic_cast<qelui::CContainerUI*>(manager.GetRoot());
    if (root == nullptr)
        return;
    for (qelui::CControlUI* control : root->FindControlsOfClass(qelui::kClassTabLayout)) {
        auto* tab = static_cast<qelui::CTabLayoutUI*>(control);
        // At most the first eight views of each tab layout are selected and painted, which bounds
        // the time a case takes.
        for (int view = 0; view < tab->GetCount() && view < 8; ++view) {
            tab->SelectItem(view, false);
            PaintOnce(manager, window.GetHWND());
        }
    }
}

void PumpMessages()
{
    MSG msg;
    // Handles every message already queued for this thread and returns when the queue is empty,
    // without waiting.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Builds the window at a scale and paints every view; true when it could be built.
bool BuildAndPaint(int dpi)
{
    // Set before the window is created, so the layout and the images it decodes use that scale.
    qelui::CUIApp::SetAllDpi(dpi);
    bool built = false;
    {
        // In its own scope so the window is destroyed before the messages are pumped, letting the
        // messages of its closing be handled before the next case.
        CFuzzWindow window;
        if (window.Open()) {
            built = true;
            PaintEveryView(window);
        }
    }
    PumpMessages();
    return built;
}

void DecodeImage(const std::string& name, int dpi)
{
    const std::wstring file = qel::Utf8ToWide(name.data(), name.size());
    // The first Get decodes at 100 %, the second at the case's scale; when that scale is 96 the
    // same scale is asked twice.
    qelui::CImageCache::Instance().Get(file, 96);
    qelui::CImageCache::Instance().Get(file, dpi);
}

const std::string* FindEntry(const std::vector<SkinEntry>& entries, const std::string& name)
{
    // Returns a pointer into entries, valid while that vector lives; nullptr when no entry has
    // that name.
    for (const SkinEntry& entry : entries) {
        if (entry.name == name)
            return &entry.data;
    }
    return nullptr;
}

// What the reader gives back: for a well-formed zip every entry as written; for a damaged one
// only entries equal to the original's may pass the checks. The number of wrong entries.
int CheckReadBack(const std::vector<SkinEntry>& expected, bool wellFormed)
{
    // Reads go through the package SetResourceZip installed, the same one the toolkit uses.
    const qelui::CSkinPackage& package = qelui::CUIApp::GetPackage();
    int wrong = 0;
    if (wellFormed) {
        for (const SkinEntry& entry : expected) {
            std::vector<uint8_t> data;
            const std::wstring name = qel::Utf8ToWide(entry.name.data(), entry.name.size());
            // A written entry that is missing or differs counts as one wrong entry.
            if (!package.Read(name, data) || std::string(data.begin(), data.end()) != entry.data)
                ++wrong;
        }
        return wrong;
    }
    // For a damaged zip a failed read is not wrong; only an entry read as good whose name is in
    // the original and whose bytes differ is counted, and names the original lacks are passed
    // over.
    for (const qelui::CSkinPackage::Entry& entry : package.Entries()) {
        std::vector<uint8_t> data;
        const std::string* original = FindEntry(expected, qel::WideToUtf8(entry.name.data(), entry.name.size()));
        if (original != nullptr && package.Read(entry.name, data) && std::string(data.begin(), data.end()) != *original)
            ++wrong;
    }
    return wrong;
}

}  // namespace

int RunSkins(uint64_t seed, long first, long count, const std::wstring& basesDir, Figures& figures)
{
    // COM stays initialised for the whole run through com's scope, and GDI+ is started before any
    // package is set.
    qel::CComScope com;
    qel::StartGdiPlusOnce();
    qelui::CUIApp::SetInstance(GetModuleHandleW(nullptr));
    std::vector<SkinBase> bases;
    for (const std::string& bytes : ReadFilesMatching(basesDir, L"*.zip")) {
        SkinBase base;
        // One unreadable base ends the run with status 2, before any case.
        if (!UnpackBase(bytes, base)) {
            fprintf(stderr, "a skin package in %ls cannot be read\n", basesDir.c_str());
            return 2;
        }
        bases.push_back(std::move(base));
    }
    if (bases.empty()) {
        fprintf(stderr, "no *.zip in %ls\n", basesDir.c_str());
        return 2;
    }
    // Each undamaged base must build at 100 % before any case; a failure there lies with the
    // bases, ends the run with 2, and prints the first case's number.
    for (const SkinBase& base : bases) {
        if (!qelui::CUIApp::SetResourceZip(base.zip.data(), base.zip.size(), L"") || !BuildAndPaint(96)) {
            printf("case %ld: an undamaged skin package cannot be built\n", first);
            return 2;
        }
        // Term after every package, so the next SetResourceZip starts from an empty toolkit state.
        qelui::CUIApp::Term();
    }

    for (long number = first; number < first + count; ++number) {
        SetCase(number);
        Random random = CaseRandom(seed, number);
        // The base cycles with the case number, e.g. with three bases case 7 uses base 1.
        const size_t which = static_cast<size_t>(number) % bases.size();
        const SkinBase& base = bases[which];
        std::string what;
        std::string image;
        std::vector<SkinEntry> written;
        // Three cases in four are rebuilt as well-formed zips with damaged entries; the rest
        // damage the zip's bytes directly. The draws come in a fixed order, so adding or moving
        // one changes every later case for a given seed.
        const bool wellFormed = Below(random, 4) != 0;
        std::vector<uint8_t> zip;
        if (wellFormed) {
            written = DamageEntries(base, random, what, image);
            zip = Zip(written, image, random);
        } else {
            zip = DamageZipBytes(base, random, what);
        }
        // Drawn after the damage, so which scale a case gets depends on how many draws its damage
        // used.
        const int dpi = kDpis[Below(random, sizeof kDpis / sizeof kDpis[0])];
        const unsigned long heapBefore = guardedheap::Errors();
        const bool opened = qelui::CUIApp::SetResourceZip(zip.data(), zip.size(), L"");
        int wrong = 0;
        if (opened) {
            // For a damaged zip the reader is checked against the base's entries, the original
            // bytes.
            wrong = CheckReadBack(wellFormed ? written : base.entries, wellFormed);
            // A damaged image is only decoded, not laid out; otherwise the window is built and
            // painted, and only a build counts as succeeded.
            if (!image.empty())
                DecodeImage(image, dpi);
            else if (BuildAndPaint(dpi))
                ++figures.succeeded;
        } else if (wellFormed) {
            // A well-formed package the reader refuses counts as one wrong entry.
            wrong = 1;
        }
        // Term runs even when opening failed, so every case ends with the toolkit reset.
        qelui::CUIApp::Term();
        ++figures.cases;
        if (wrong != 0) {
            ++figures.findings;
            printf("case %ld (base %zu, %s): %d entries read wrongly\n", number, which, what.c_str(), wrong);
        }
        // Heap errors are printed but not added to findings; the summary takes their count from
        // guardedheap::Errors.
        if (guardedheap::Errors() != heapBefore)
            printf("case %ld (base %zu, %s): heap error\n", number, which, what.c_str());
        // When the guarded heap runs short the run stops after this case with 4, and the driver
        // starts again at the next number.
        if (guardedheap::Exhausted()) {
            printf("restart case %ld\n", number + 1);
            return 4;
        }
    }
    return 0;
}

}  // namespace fuzz
