/*
 * Checks that the UI toolkit turns the real installer skin, and small skin zips built on the spot,
 * into the expected control tree. It checks that named controls have their classes and attributes,
 * and that their rectangles match the layout's numbers at 96 and 144 DPI. It also covers children
 * added at run time, damaged or odd layouts, focus-ring colour, accessible names, text clipping,
 * image variants by scale and SVG rasterising limits. The LayoutTest fixture starts graphics once
 * per suite. Each test starts and ends on the real skin at 96 DPI, so a test that swaps in its own
 * zip or raises the DPI does not affect the next one. CheckRectangles walks the three tab views
 * and compares every row of kNamed, scaled, with what the window reports.
 */
#include "UIPackage.h"
#include "UIRender.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"
#include "support/ZipMaker.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <cwchar>

using namespace qelui;

namespace {

// Shared fixture for the tests that open windows; the text and image tests further down that use
// plain TEST start graphics or read the cache without it.
class LayoutTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so graphics are started a single time for all
    // of them.
    static void SetUpTestSuite()
    {
        uitest::EnsureGraphics();
    }
    void SetUp() override
    {
        // Tests that call UseSkinZip or UseLayout replace the skin, so each test puts the real one
        // back first; 96 DPI is the scale at which the at100 rectangles hold.
        uitest::UseRealSkin();
        CUIApp::SetAllDpi(96);
    }
    void TearDown() override
    {
        // Restores both the DPI and the skin, since RealSkinRectanglesAt100And150Percent leaves
        // every window at 144 DPI and several tests leave a custom zip in place.
        CUIApp::SetAllDpi(96);
        uitest::UseRealSkin();
    }
};

// One expected control: its layout name, the class GetClass must return, the view it belongs to
// and its rectangle at 100 %.
struct NamedRect {
    const wchar_t* name;
    const wchar_t* className;
    int view;          // tab index that shows it, -1 for every view
    RECT at100;        // what the layout's sizes and paddings put it at, 600 x 460
};

// The named controls of the real layout and where the layout's numbers put them.
const NamedRect kNamed[] = {
    {L"TabMain", kClassTabLayout, -1, {0, 0, 600, 460}},
    {L"VertInitView", kClassVerticalLayout, 0, {0, 0, 600, 460}},
    {L"BtnInstall", kClassButton, 0, {192, 231, 408, 269}},
    {L"EditInstallPath", kClassRichEdit, 0, {70, 357, 530, 391}},
    {L"BtnSelectPath", kClassButton, 0, {492, 357, 530, 391}},
    {L"CheckDesktopLaunch", kClassOption, 0, {76, 409, 191, 425}},
    {L"CheckAutoStartup", kClassOption, 0, {241, 409, 416, 425}},
    {L"VertInstallView", kClassVerticalLayout, 1, {0, 0, 600, 460}},
    {L"ProgressInstall", kClassProgress, 1, {55, 398, 545, 404}},
    {L"LabelInstallValue", kClassLabel, 1, {245, 420, 355, 439}},
    {L"VertCompleteView", kClassVerticalLayout, 2, {0, 0, 600, 460}},
    {L"BtnStart", kClassButton, 2, {192, 360, 408, 398}},
    {L"HorizCaptionBtn", kClassHorizontalLayout, -1, {0, 10, 600, 34}},
    {L"minbtn", kClassButton, -1, {540, 10, 564, 34}},
    {L"BtnClose", kClassButton, -1, {566, 10, 590, 34}},
};

// Each side is scaled and truncated toward zero, for example top 231 at 1.5 gives 346.5, which
// becomes 346; the toolkit may round the other way, which is why the 150 % check allows 2 pixels.
RECT Scaled(const RECT& rc, double scale)
{
    return {static_cast<LONG>(rc.left * scale), static_cast<LONG>(rc.top * scale),
            static_cast<LONG>(rc.right * scale), static_cast<LONG>(rc.bottom * scale)};
}

// Formats a rectangle as "left,top,right,bottom" for failure messages.
std::string Show(const RECT& rc)
{
    return std::to_string(rc.left) + "," + std::to_string(rc.top) + "," + std::to_string(rc.right) + "," +
           std::to_string(rc.bottom);
}

// Each side within tolerance pixels (each number of the layout is rounded on its own).
bool Near(const RECT& a, const RECT& b, int tolerance)
{
    // With a tolerance of 0 this is exact equality of all four sides.
    return std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
           std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance;
}

// Selects each of the three tab views in turn and checks the rows of kNamed for that view plus the
// rows marked -1, which are checked in every view. For view 0 it also checks the licence row,
// whose rectangles are not in the table.
void CheckRectangles(uitest::CTestWindow& window, double scale, int tolerance)
{
    auto* tab = ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"));
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on
    // running.
    ASSERT_NE(tab, nullptr);
    for (int view = 0; view < 3; ++view) {
        tab->SelectItem(view, false);
        for (const NamedRect& n : kNamed) {
            if (n.view != -1 && n.view != view)
                continue;
            const RECT got = window.Rect(n.name);
            const RECT want = Scaled(n.at100, scale);
            // Failure messages name the control, the scale in percent and both rectangles, e.g.
            // "BtnInstall at 150 %: 288,346,612,403".
            EXPECT_TRUE(Near(got, want, tolerance))
                << qeltest::WideToUtf8(n.name) << " at " << scale * 100 << " %: " << Show(got)
                << ", the layout implies " << Show(want);
        }
        if (view == 0) {
            // The licence row: option and link side by side, centred between two springs.
            const RECT check = window.Rect(L"CheckLicence");
            const RECT link = window.Rect(L"BtnLicenceLink");
            // The option's width is a fixed 100 rounded to the nearest pixel (100 at 1.0, 150 at
            // 1.5), unlike Scaled, which truncates.
            EXPECT_EQ(check.right - check.left, static_cast<LONG>(100 * scale + 0.5));
            // The link starts exactly where the option ends, with no gap between them.
            EXPECT_EQ(check.right, link.left);
            // The link's width comes from measuring its text, so only a lower bound of 80 scaled
            // pixels is checked.
            EXPECT_GT(link.right - link.left, static_cast<LONG>(80 * scale)) << "width from its text";
            // Centred means the gap before the option equals the gap after the link: check.left is
            // close to the window width (600 × scale) minus link.right, within 2 pixels.
            EXPECT_NEAR(check.left, static_cast<LONG>(600 * scale) - link.right, 2) << "centred";
            // 286 at 100 %, 429 at 150 %, within one pixel.
            EXPECT_NEAR(check.top, 286 * scale, 1);
        }
    }
    // Leaves the init view selected, where the window starts.
    tab->SelectItem(0, false);
}

}  // namespace

// Every kNamed row must exist with its exact class, and the other controls the installer looks up
// must pass the right type tests.
TEST_F(LayoutTest, RealSkinNamedControlsHaveTheirTypes)
{
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    for (const NamedRect& n : kNamed) {
        CControlUI* control = window.FindControl(n.name);
        // ASSERT rather than EXPECT, because the next line dereferences the control.
        ASSERT_NE(control, nullptr) << qeltest::WideToUtf8(n.name);
        EXPECT_STREQ(control->GetClass(), n.className) << qeltest::WideToUtf8(n.name);
    }
    // The rest of the controls the installer window looks up, by type.
    EXPECT_NE(ControlAs<COptionUI>(window.FindControl(L"CheckLicence")), nullptr);
    EXPECT_NE(ControlAs<CButtonUI>(window.FindControl(L"BtnLicenceLink")), nullptr);
    EXPECT_NE(ControlAs<CHorizontalLayoutUI>(window.FindControl(L"HorizNumber")), nullptr);
    // An option passes the button type test and still reports the option class.
    EXPECT_EQ(ControlAs<CButtonUI>(window.FindControl(L"CheckLicence"))->GetClass(), std::wstring(kClassOption));
    // A failed type test gives nullptr rather than a pointer of the wrong type.
    EXPECT_EQ(ControlAs<CProgressUI>(window.FindControl(L"BtnInstall")), nullptr) << "a type test fails cleanly";
    // Commented out in the layout, so it does not exist.
    EXPECT_EQ(window.FindControl(L"CheckTaskbarLaunch"), nullptr);

    // Attributes the installer reads.
    EXPECT_EQ(window.FindControl(L"EditInstallPath")->GetText(), L"$global_install_path$");
    EXPECT_EQ(window.FindControl(L"EditInstallPath")->GetUserData(), L"InstallPath");
    // The tag attribute is read as an unsigned number.
    EXPECT_EQ(window.FindControl(L"VertInstallView")->GetTag(), 2000u);
    EXPECT_TRUE(ControlAs<COptionUI>(window.FindControl(L"CheckAutoStartup"))->IsSelected());
    EXPECT_EQ(window.FindControl(L"CheckAutoStartup")->GetUserData(), L"ShouldStartWithWindowsChk");
    EXPECT_EQ(window.FindControl(L"minbtn")->GetToolTip(), L"最小化");
    auto* init = ControlAs<CContainerUI>(window.FindControl(L"VertInitView"));
    // Three options: CheckDesktopLaunch and CheckAutoStartup from kNamed, plus CheckLicence; the
    // commented-out CheckTaskbarLaunch does not count.
    EXPECT_EQ(init->FindControlsOfClass(kClassOption).size(), 3u);
    auto* progress = ControlAs<CProgressUI>(window.FindControl(L"ProgressInstall"));
    // The progress bar keeps a range of 0 to 100.
    EXPECT_EQ(progress->GetMinValue(), 0);
    EXPECT_EQ(progress->GetMaxValue(), 100);
}

// The window's outer size follows the DPI, 600 × 460 at 96 and 900 × 690 at 144, and the control
// rectangles follow it: exactly at 1.0 and within 2 pixels at 1.5.
TEST_F(LayoutTest, RealSkinRectanglesAt100And150Percent)
{
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    RECT rc;
    GetWindowRect(window.GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 600);
    EXPECT_EQ(rc.bottom - rc.top, 460);
    CheckRectangles(window, 1.0, 0);

    // The DPI changes on the window that is already open, so the same window is laid out again at
    // 144; TearDown restores 96.
    CUIApp::SetAllDpi(144);
    GetWindowRect(window.GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 900);
    EXPECT_EQ(rc.bottom - rc.top, 690);
    CheckRectangles(window, 1.5, 2);
}

// HorizNumber sits in the complete view and takes its width from its children, so it is 0 wide
// when empty and 3 × 28 = 84 wide with three 28-wide cells.
TEST_F(LayoutTest, WelcomeNumberBoxesMadeAtRunTime)
{
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    ControlAs<CTabLayoutUI>(window.FindControl(L"TabMain"))->SelectItem(2, false);
    auto* number = ControlAs<CContainerUI>(window.FindControl(L"HorizNumber"));
    ASSERT_NE(number, nullptr);
    const RECT empty = window.Rect(L"HorizNumber");
    EXPECT_EQ(empty.right - empty.left, 0) << "width from content, and there is none yet";
    for (int i = 0; i < 3; ++i) {
        // Cells and labels are created with new and handed to the containers; the test deletes
        // none of them itself, and RemoveAll below clears them.
        auto* cell = new CHorizontalLayoutUI;
        cell->SetFixedWidth(28);
        cell->SetFixedHeight(36);
        auto* label = new CLabelUI;
        label->SetName(L"Digit" + std::to_wstring(i));
        label->SetFixedWidth(24);
        // With horizontal centring, the 24-wide label sits (28 − 24) / 2 = 2 pixels into its
        // 28-wide cell.
        label->SetHorzPaddingCenter(true);
        label->SetBorderSize({1, 1, 2, 2});
        label->SetAttribute(L"align", L"center");
        label->SetText(std::to_wstring(i));
        cell->Add(label);
        number->Add(cell);
    }
    // Read after the three Adds, so the row's rectangle reflects the new content.
    const RECT row = window.Rect(L"HorizNumber");
    EXPECT_EQ(row.right - row.left, 84);
    // The 36-pixel cell height gives a row from 75 to 111.
    EXPECT_EQ(row.top, 75);
    EXPECT_EQ(row.bottom, 111);
    const RECT first = window.Rect(L"Digit0");
    EXPECT_EQ(first.left, row.left + 2) << "centred in its 28-wide box";
    EXPECT_EQ(first.right - first.left, 24);
    // The third digit is two cells in, 2 × 28 = 56, plus the same 2-pixel centring offset.
    EXPECT_EQ(window.Rect(L"Digit2").left, row.left + 56 + 2);
    number->RemoveAll();
    // After RemoveAll, the named children can no longer be found by name.
    EXPECT_EQ(window.FindControl(L"Digit0"), nullptr);
    EXPECT_EQ(number->GetCount(), 0);
}

// A layout with an unknown Window attribute, an unknown Label attribute and an unknown element
// still opens at its declared width, and each unknown item produces one debug line.
TEST_F(LayoutTest, MissingNamedControlAndUnknownAttributeStillBuild)
{
    qeltest::CZipMaker maker;
    maker.Add("Layout/Layout.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Window size=\"300,200\" caption=\"0,0,0,30\" sparkle=\"on\">\n"
              "  <Include source=\"font.xml\" />\n"
              "  <VerticalLayout>\n"
              "    <Label name=\"LabelOnly\" height=\"20\" text=\"only this\" frobnicate=\"1\" />\n"
              "    <Gizmo name=\"Unknown\" />\n"
              "  </VerticalLayout>\n"
              "</Window>\n",
              true);
    // The included font file is stored rather than deflated, since the third argument chooses
    // compression.
    maker.Add("font.xml", "<Window><Font id=\"0\" name=\"微软雅黑\" size=\"12\" default=\"true\"/></Window>", false);
    ASSERT_TRUE(uitest::UseSkinZip(maker));

    // The capture is created before Open so it collects the lines the builder writes while
    // building.
    qeltest::DebugCapture capture;
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    EXPECT_NE(window.FindControl(L"LabelOnly"), nullptr);
    // The real skin has been replaced, so its controls are absent.
    EXPECT_EQ(window.FindControl(L"BtnInstall"), nullptr);
    EXPECT_EQ(window.FindControl(L"Unknown"), nullptr);
    RECT rc;
    GetWindowRect(window.GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 300);
    const std::vector<std::wstring> lines = capture.Lines();
    // Whole-line equality, so each message must match exactly, not just by prefix.
    auto has = [&](const wchar_t* line) {
        for (const std::wstring& l : lines) {
            if (l == line)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(has(L"xm Label: attribute frobnicate=\"1\" ignored"));
    EXPECT_TRUE(has(L"xm Window: attribute sparkle=\"on\" ignored"));
    EXPECT_TRUE(has(L"xm layout: unknown element Gizmo skipped"));
}

// A layout nested far deeper than any window (a damaged or hostile skin) builds, lays out and
// paints with the tree cut at 64 levels instead of running the stack out.
TEST_F(LayoutTest, DeeplyNestedLayoutIsCut)
{
    // 20000 nested VerticalLayouts named L0, L1 and so on, each with a background colour; only L0
    // to L63, 64 levels, are expected to be built.
    std::string xml = "<Window size=\"300,200\">";
    constexpr int kLevels = 20000;
    for (int i = 0; i < kLevels; ++i)
        xml += "<VerticalLayout name=\"L" + std::to_string(i) + "\" bkcolor=\"#FF203040\">";
    for (int i = 0; i < kLevels; ++i)
        xml += "</VerticalLayout>";
    xml += "</Window>";
    qeltest::CZipMaker maker;
    maker.Add("Layout/Layout.xml", xml, true);
    ASSERT_TRUE(uitest::UseSkinZip(maker));

    qeltest::DebugCapture capture;
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    EXPECT_NE(window.FindControl(L"L63"), nullptr);
    EXPECT_EQ(window.FindControl(L"L64"), nullptr);
    auto* deepest = ControlAs<CContainerUI>(window.FindControl(L"L63"));
    ASSERT_NE(deepest, nullptr);
    // The deepest layout that is kept has no children, because the cut drops everything below it.
    EXPECT_EQ(deepest->GetCount(), 0);
    EXPECT_GE(qeltest::IndexStartingWith(capture.Lines(), L"xm layout: VerticalLayout nested deeper than 64 controls"), 0);
    // A memory DC compatible with the screen, with a 300 × 200 32-bit DIB selected into it, is the
    // paint target.
    CWindowDc screen(nullptr);
    CMemoryDc dc(CreateCompatibleDC(screen.Get()));
    void* bits = nullptr;
    CBitmapHandle bitmap = CreateDib32(screen.Get(), 300, 200, &bits);
    ASSERT_TRUE(dc && bitmap);
    CSelectObject selected(dc.Get(), bitmap.Get());
    EXPECT_TRUE(window.Manager().PaintTo(dc.Get(), {0, 0, 300, 200}));
    // The centre pixel shows the layouts' colour, so the cut tree was laid out over the whole
    // window and painted.
    EXPECT_EQ(GetPixel(dc.Get(), 150, 100), RGB(0x20, 0x30, 0x40));
}

// The focus ring's colour is the layout's: "focusringcolor", else the window's default text
// colour; the toolkit has none of its own.
TEST_F(LayoutTest, FocusRingTakesItsColourFromTheLayout)
{
    struct Case {
        const char* window;
        uint32_t ring;
    };
    // In the first case focusringcolor sets the ring colour; in the second only defaultfontcolor
    // is given, and the ring takes it. Expected values are the colour without its alpha byte, as
    // Paint().At returns them.
    const Case cases[] = {
        {"<Window size=\"200,100\" focusringcolor=\"#FFFF0000\">", 0xFF0000},
        {"<Window size=\"200,100\" defaultfontcolor=\"#FF0000FF\">", 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ASSERT_TRUE(uitest::UseLayout(std::string(c.window) +
                                      "<VerticalLayout bkcolor=\"#FF000000\"><Button name=\"B\" padding=\"50,30,0,0\" "
                                      "width=\"100\" height=\"30\" borderround=\"30,30\" /></VerticalLayout></Window>"));
        uitest::CTestWindow window;
        ASSERT_TRUE(window.Open());
        CControlUI* button = window.FindControl(L"B");
        ASSERT_NE(button, nullptr);
        // The button spans x 50 to 150 and y 30 to 60, so (100, 63) is 3 pixels below its middle;
        // there the black background (0) still shows.
        EXPECT_EQ(window.Paint().At(100, 63), 0u) << "no ring before the keyboard is used";
        // The second argument gives focus as the keyboard does, which is what makes the ring show.
        window.Manager().SetFocus(button, true);
        const RECT p = button->GetPos();
        // The same point below the button's middle, computed from its actual position, now carries
        // the ring colour.
        EXPECT_EQ(window.Paint().At((p.left + p.right) / 2, p.bottom + 3), c.ring);
    }
}

// What a screen reader is told of a control without words: its tooltip, never the layout's name
// or userdata; a picture without a tooltip is decoration, out of the tree.
TEST_F(LayoutTest, ControlsWithoutWordsAreNamedByTheirTooltipsOnly)
{
    // Two buttons, a progress bar and two picture labels. Some have a name and userdata only, and
    // some also have a tooltip.
    ASSERT_TRUE(uitest::UseLayout("<Window size=\"200,100\"><VerticalLayout>"
                                  "<Button name=\"BtnBare\" userdata=\"BareBtn\" />"
                                  "<Button name=\"BtnTipped\" userdata=\"TippedBtn\" tooltip=\"更改安装位置\" />"
                                  "<Progress name=\"ProgressBare\" />"
                                  "<Label name=\"LabelPicture\" bkimage=\"Image/Code.png\" tooltip=\"二维码\" />"
                                  "<Label name=\"LabelDecoration\" bkimage=\"Image/Icon.svg\" userdata=\"Icon\" />"
                                  "</VerticalLayout></Window>"));
    uitest::CTestWindow window;
    ASSERT_TRUE(window.Open());
    struct Case {
        const wchar_t* control;
        LONG role;
        const wchar_t* name;
    };
    // Role 0 with an empty name is the decoration case: a picture label without a tooltip is left
    // out of the accessibility tree.
    const Case cases[] = {
        {L"BtnBare", ROLE_SYSTEM_PUSHBUTTON, L""},
        {L"BtnTipped", ROLE_SYSTEM_PUSHBUTTON, L"更改安装位置"},
        {L"ProgressBare", ROLE_SYSTEM_PROGRESSBAR, L""},
        {L"LabelPicture", ROLE_SYSTEM_GRAPHIC, L"二维码"},
        {L"LabelDecoration", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qeltest::WideToUtf8(c.control));
        const CControlUI* control = window.FindControl(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetAccessibleRole(), c.role);
        EXPECT_EQ(control->GetAccessibleName(), c.name);
    }
}

// Malformed XML (an unclosed VerticalLayout) and a layout file missing from the zip both make Open
// return false.
TEST_F(LayoutTest, UnusableLayoutLeavesNoWindow)
{
    qeltest::CZipMaker maker;
    maker.Add("Layout/Layout.xml", "<Window><VerticalLayout></Window>", true);
    ASSERT_TRUE(uitest::UseSkinZip(maker));
    {
        // The inner block destroys both windows before MessageLoop runs, so no window of this test
        // is left.
        uitest::CTestWindow broken;
        EXPECT_FALSE(broken.Open());
        uitest::CTestWindow missing(L"Layout/Other.xml");
        EXPECT_FALSE(missing.Open());
    }
    // Nothing to wait for: the loop returns at once instead of blocking the run.
    EXPECT_EQ(CUIApp::MessageLoop(), 0);
}

// A line a little wider than its box keeps every glyph (the licence option's text is a pixel
// wider than the option): the last glyph's ink reaches past the box's right edge.
TEST(TextDrawing, LineWiderThanItsBoxKeepsItsLastGlyph)
{
    // A plain TEST without the fixture, so graphics are started here.
    uitest::EnsureGraphics();
    const std::wstring text = L"我已阅读并同意";
    // The negative height asks GDI for a 12-pixel character height, in the font the licence option
    // uses.
    CFontHandle font(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"微软雅黑"));
    ASSERT_TRUE(font);
    const SIZE size = MeasureText(text, font.Get());
    // Guards the measurement, since the box below is derived from it.
    ASSERT_GT(size.cx, 40);
    Gdiplus::Bitmap bitmap(200, 40, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&bitmap);
    g.Clear(Gdiplus::Color(255, 255, 255, 255));
    CTextStyle style;
    style.font = font.Get();
    style.format = DT_LEFT | DT_VCENTER;
    // The box starts at x = 10 and is 3 pixels narrower than the measured text.
    const RECT box = {10, 0, 10 + size.cx - 3, 40};
    DrawTextGdiPlus(g, text, box, style);
    // On a white background, any pixel whose red channel is below 128 counts as ink; this finds
    // the rightmost column that has any.
    int rightmostInk = -1;
    for (int x = 0; x < 200; ++x) {
        for (int y = 0; y < 40; ++y) {
            Gdiplus::Color pixel;
            bitmap.GetPixel(x, y, &pixel);
            if (pixel.GetR() < 128)
                rightmostInk = x;
        }
    }
    // box.right − 1 is the last column inside the box, so ink there or further right means the
    // last glyph was drawn, not dropped.
    EXPECT_GE(rightmostInk, box.right - 1) << "the line ends at " << rightmostInk << ", the box at " << box.right;
}

// ImageSourceRect picks the source rectangle by the decoded image's scale, not by the DPI. A scale
// with its own sourceNNN (125, 175) uses it; other scales multiply the 100 % rectangle, e.g.
// 14,0,28,14 at 150 % gives 21,0,42,21.
TEST(ImageVariants, SourceRectanglesByScale)
{
    CImageSpec spec;
    ASSERT_TRUE(CImageSpec::Parse(L"file='Image/CheckLicence.png' source='14,0,28,14' source125='18,0,36,18' "
                                  L"source175='25,0,50,25' dest='0,1,14,15'",
                                  spec));
    EXPECT_EQ(spec.file, L"Image/CheckLicence.png");
    ASSERT_TRUE(spec.hasDest);
    struct Case {
        int scalePercent;
        bool vector;
        int dpi;
        RECT want;
    };
    const Case cases[] = {
        {100, false, 96, {14, 0, 28, 14}},
        {125, false, 120, {18, 0, 36, 18}},    // its own rectangle
        {150, false, 144, {21, 0, 42, 21}},    // the 100 % one scaled
        {175, false, 168, {25, 0, 50, 25}},
        {200, false, 192, {28, 0, 56, 28}},
        {100, false, 144, {14, 0, 28, 14}},    // no @150 file: the 100 % pixels
        {150, true, 144, {21, 0, 42, 21}},     // SVG rasterised at the scale
    };
    for (const Case& c : cases) {
        // A stand-alone image record 200 × 40 wide, whose scalePercent and vector flag choose the
        // rule.
        CImageData image;
        image.width = 200;
        image.height = 40;
        image.scalePercent = c.scalePercent;
        image.vector = c.vector;
        const RECT got = ImageSourceRect(spec, image, c.dpi);
        EXPECT_TRUE(EqualRect(&got, &c.want)) << c.scalePercent << " % " << Show(got);
    }
    // The variant name for 144 DPI adds an @150 suffix before the extension; at 96 DPI the name is
    // unchanged.
    EXPECT_EQ(ImageVariantName(L"Image/BkViewInit.png", 144), L"Image/BkViewInit@150.png");
    EXPECT_EQ(ImageVariantName(L"Image/BkViewInit.png", 96), L"Image/BkViewInit.png");
    // DpiStep rounds down to a known step: 143 becomes 120 and 200 becomes 192; 72, below 96,
    // comes back as it is.
    EXPECT_EQ(DpiStep(143), 120);
    EXPECT_EQ(DpiStep(200), 192);
    EXPECT_EQ(DpiStep(72), 72);
}

// The cache decodes the variant file for the DPI when one exists and records its scale. BkViewInit
// at 144 reads the @150 file at 900 × 690; QuickMark at 144 has no variant and keeps its 100 %
// pixels; SVGs are rasterised at the scale, 864 × 38 becoming 1296 × 57.
TEST_F(LayoutTest, RealSkinImagesDecodedAtEveryScale)
{
    struct Case {
        const wchar_t* file;
        int dpi;
        int width;
        int height;
        int scalePercent;
    };
    const Case cases[] = {
        {L"Image/BkViewInit.png", 96, 600, 460, 100},
        {L"Image/BkViewInit.png", 144, 900, 690, 150},    // the @150 file
        {L"Image/InstallBk2.png", 192, 1200, 920, 200},
        {L"Image/CheckLicence.png", 120, 108, 18, 125},
        {L"Image/CheckLicence.png", 168, 150, 25, 175},
        {L"Image/QuickMark.png", 144, 164, 164, 100},     // one scale only: the 100 % pixels
        {L"Image/QuickMark.jpg", 96, 258, 258, 100},
        {L"Image/BtnInstall.svg", 96, 864, 38, 100},
        {L"Image/BtnInstall.svg", 144, 1296, 57, 150},   // rasterised at the scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qeltest::WideToUtf8(c.file) + " at " + std::to_string(c.dpi));
        const CImageData* image = CImageCache::Instance().Get(c.file, c.dpi);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->scalePercent, c.scalePercent);
    }
    // A file missing from the skin gives nullptr.
    EXPECT_EQ(CImageCache::Instance().Get(L"Image/Nothing.png", 96), nullptr);
}

// A gradient left with one stop (a damaged picture) paints that stop's colour everywhere; the
// rasteriser alone would read past the stop for the rest of its colour table.
TEST_F(LayoutTest, AGradientWithOneStopPaintsItsColour)
{
    // A linear gradient with a single stop at offset 0, filling the whole 40 × 10 picture.
    qeltest::CZipMaker maker;
    maker.Add("Image/One.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"10\">"
              "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">"
              "<stop offset=\"0\" stop-color=\"#2040C0\"/></linearGradient></defs>"
              "<rect width=\"40\" height=\"10\" fill=\"url(#g)\"/></svg>",
              false);
    ASSERT_TRUE(uitest::UseSkinZip(maker));
    const CImageData* image = CImageCache::Instance().Get(L"Image/One.svg", 96);
    ASSERT_NE(image, nullptr);
    // The left edge, middle and right edge all carry the stop's colour with full alpha.
    for (int x : {1, 20, 38}) {
        Gdiplus::Color pixel;
        ASSERT_EQ(image->bitmap->GetPixel(x, 5, &pixel), Gdiplus::Ok);
        EXPECT_EQ(pixel.GetValue(), 0xFF2040C0u) << "at x " << x;
    }
}

// A picture whose declared size is absurd (a damaged or hostile skin) is refused before anything
// is allocated for it; one at the edge of the limit still decodes.
TEST_F(LayoutTest, AnAbsurdlyLargeSvgIsNotRasterised)
{
    // 8000 × 8000 and a width of 1e30 are refused; 4096 × 4096 decodes at 96 DPI but becomes 8192
    // × 8192 at 192 and is refused.
    qeltest::CZipMaker maker;
    const char* sizes[] = {"width=\"8000\" height=\"8000\"", "width=\"1e30\" height=\"4\"", "width=\"4096\" height=\"4096\""};
    for (int i = 0; i < 3; ++i) {
        maker.Add("Image/Big" + std::to_string(i) + ".svg",
                  std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + sizes[i] +
                      "><rect width=\"4\" height=\"4\" fill=\"#FF0000\"/></svg>",
                  false);
    }
    ASSERT_TRUE(uitest::UseSkinZip(maker));
    qeltest::DebugCapture capture;
    EXPECT_EQ(CImageCache::Instance().Get(L"Image/Big0.svg", 96), nullptr);
    EXPECT_EQ(CImageCache::Instance().Get(L"Image/Big1.svg", 96), nullptr);
    // The refusal is reported with the declared pixel size.
    EXPECT_GE(qeltest::IndexStartingWith(capture.Lines(), L"xm svg picture of 8000 x 8000 pixels not rasterised"), 0);
    const CImageData* edge = CImageCache::Instance().Get(L"Image/Big2.svg", 96);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->width, 4096);
    EXPECT_EQ(CImageCache::Instance().Get(L"Image/Big2.svg", 192), nullptr) << "8192 x 8192 is past the limit";
}

namespace {

// A window that makes "Gizmo" elements as labels and answers one text id.
class CCallbackWindow : public uitest::CTestWindow
{
public:
    // Called by the builder for an element name it does not know; nullptr hands the element back
    // to the builder, which skips it.
    CControlUI* CreateControl(const wchar_t* className) override
    {
        return std::wstring(className) == L"Gizmo" ? new CLabelUI : nullptr;
    }
    // Logs each query as "id/type"; nullptr lets the element keep its own text attribute.
    const wchar_t* QueryControlText(const wchar_t* id, const wchar_t* type) override
    {
        queried.push_back(std::wstring(id) + L"/" + type);
        return std::wstring(id) == L"greeting" ? L"你好" : nullptr;
    }
    std::vector<std::wstring> queried;
};

}  // namespace

// Gizmo becomes a label 20 pixels high at the top of the layout, so its bottom is 20. The builder
// asks for texts only of elements with a textid, in document order, passing the element type.
TEST_F(LayoutTest, BuilderAsksTheWindowForUnknownElementsAndTexts)
{
    qeltest::CZipMaker maker;
    maker.Add("Layout/Layout.xml",
              "<Window size=\"200,100\"><VerticalLayout>"
              "<Gizmo name=\"Made\" height=\"20\" />"
              "<Label name=\"Greeting\" textid=\"greeting\" text=\"fallback\" />"
              "<Button name=\"Other\" textid=\"nothing\" text=\"kept\" />"
              "</VerticalLayout></Window>",
              true);
    ASSERT_TRUE(uitest::UseSkinZip(maker));
    CCallbackWindow window;
    ASSERT_TRUE(window.Open());
    ASSERT_NE(ControlAs<CLabelUI>(window.FindControl(L"Made")), nullptr);
    EXPECT_EQ(window.Rect(L"Made").bottom, 20);
    EXPECT_EQ(window.FindControl(L"Greeting")->GetText(), L"你好");
    EXPECT_EQ(window.FindControl(L"Other")->GetText(), L"kept");
    EXPECT_EQ(window.queried, (std::vector<std::wstring>{L"greeting/Label", L"nothing/Button"}));
}
