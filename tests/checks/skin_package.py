"""Checks of the skin package ("ZIP" 249) as the installer carries it: entry order, the pixel size
of every image at every scale, the runtime SVGs, the layout and the font table. Read with zipfile
and Python's XML parser only, independently of the scripts that make the package."""
import io
import re
import struct
import xml.etree.ElementTree as ET
import zipfile

BACKGROUND = {100: (600, 460), 125: (750, 575), 150: (900, 690), 175: (1050, 805), 200: (1200, 920)}
CHECK_STRIP = {100: (84, 14), 125: (108, 18), 150: (126, 21), 175: (150, 25), 200: (168, 28)}

# (image, {scale: pixel size}); a vector image has the one entry 100, its declared size.
IMAGES = [
    ("BkViewInit.png", BACKGROUND),
    ("InstallBk0.png", BACKGROUND),
    ("InstallBk1.png", BACKGROUND),
    ("InstallBk2.png", BACKGROUND),
    ("BkViewComplete.png", BACKGROUND),
    ("CheckLicence.png", CHECK_STRIP),
    ("QuickMark.png", {100: (164, 164)}),
    ("QuickMark.jpg", {100: (258, 258)}),
    ("BtnInstall.svg", {100: (864, 38)}),
    ("BkPath.svg", {100: (1840, 34)}),
    ("EditPathBk.svg", {100: (1696, 34)}),
    ("BtnSelectPath.svg", {100: (152, 34)}),
    ("BtnMin.svg", {100: (96, 24)}),
    ("BtnClose.svg", {100: (96, 24)}),
    ("Icon.svg", {100: (20, 20)}),
    ("ProgressBk.svg", {100: (403, 6)}),
    ("ProgressFore.svg", {100: (403, 6)}),
]

# The controls the window looks up or reaches by name, with their element type.
CONTROLS = {
    "TabMain": "TabLayout", "VertInitView": "VerticalLayout", "VertInstallView": "VerticalLayout",
    "VertCompleteView": "VerticalLayout", "HorizCaptionBtn": "HorizontalLayout",
    "EditInstallPath": "RichEdit", "CheckDesktopLaunch": "Option", "CheckAutoStartup": "Option",
    "CheckLicence": "Option", "BtnInstall": "Button", "ProgressInstall": "Progress",
    "LabelInstallValue": "Label", "HorizOrdinal": "HorizontalLayout", "HorizNumber": "HorizontalLayout",
    "BtnStart": "Button",
    "BtnClose": "Button", "BtnLicenceLink": "Button", "BtnSelectPath": "Button", "minbtn": "Button",
}

# Attributes the window reads back from the layout.
CONTROL_ATTRIBUTES = [
    ("EditInstallPath", "userdata", "InstallPath"),
    ("EditInstallPath", "text", "$global_install_path$"),
    ("CheckLicence", "userdata", "LicenceChk"),
    ("CheckDesktopLaunch", "userdata", "DesktopShortcutChk"),
    ("CheckAutoStartup", "userdata", "ShouldStartWithWindowsChk"),
    ("VertInstallView", "Tag", "2000"),
    ("VertInstallView", "bkimage", "file='Image/InstallBk0.png'"),
]

# id: (size, bold, underline, shared)
FONTS = {
    0: (12, False, False, False), 1: (14, False, False, False), 2: (16, False, False, False),
    3: (22, False, False, False), 4: (12, True, False, False), 5: (14, True, False, False),
    6: (16, True, False, False), 7: (18, False, False, False), 8: (15, False, False, False),
    9: (10, False, False, False), 10: (18, True, False, False), 11: (24, True, False, False),
    14: (14, False, True, False), 15: (20, False, False, False), 16: (20, True, False, False),
    17: (12, False, True, False), 18: (26, False, False, False), 1000: (14, False, False, True),
    1001: (12, False, False, True),
}

# What the toolkit's SVG renderer draws; anything else would silently vanish from a picture.
SVG_ELEMENTS = {"svg", "g", "defs", "path", "rect", "circle", "ellipse", "line", "polyline", "polygon",
                "linearGradient", "radialGradient", "stop"}

IMAGE_ATTRIBUTES = ("normalimage", "hotimage", "pushedimage", "disabledimage", "focusedimage",
                    "selectedimage", "selectedhotimage", "selectedpushedimage", "bkimage", "foreimage")


def variant(name, scale):
    stem, ext = name.rsplit(".", 1)
    return name if scale == 100 else "%s@%d.%s" % (stem, scale, ext)


def expected_entries():
    entries = ["Layout/", "Layout/Layout.xml", "font.xml", "Image/"]
    for name, sizes in IMAGES:
        entries += ["Image/" + variant(name, s) for s in sorted(sizes)]
    return entries


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        return None
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            return width, height
        pos += 2 + length
    return None


def local(tag):
    return tag.rsplit("}", 1)[-1]


def svg_problems(data):
    root = ET.fromstring(data)
    problems = []
    size = (int(float(root.get("width", "0"))), int(float(root.get("height", "0"))))
    view_box = root.get("viewBox", "").split()
    if view_box and [float(v) for v in view_box] != [0, 0, size[0], size[1]]:
        problems.append("viewBox %s differs from its size %s" % (view_box, size))
    for element in root.iter():
        if local(element.tag) not in SVG_ELEMENTS:
            problems.append("<%s> is not drawn" % local(element.tag))
        if "class" in element.attrib or "filter" in element.attrib or "mask" in element.attrib:
            problems.append("<%s> uses class, filter or mask" % local(element.tag))
        if local(element.tag).endswith("Gradient") and element.get("gradientUnits") != "userSpaceOnUse":
            # The renderer takes a bounding-box coordinate without "%" as pixels: a flat colour.
            fractions = [a for a in ("x1", "y1", "x2", "y2", "cx", "cy", "r", "fx", "fy")
                         if a in element.attrib and not element.get(a).endswith("%")]
            if fractions:
                problems.append("gradient %s gives %s as fractions, not percentages" % (element.get("id"), ", ".join(fractions)))
    return size, problems


def image_strings(layout):
    """(control description, attribute, {key: value}) of every image string in the layout."""
    for element in layout.iter():
        for attribute in IMAGE_ATTRIBUTES:
            value = element.get(attribute)
            if value:
                where = "%s %s" % (element.tag, element.get("name", ""))
                yield where.strip(), attribute, dict(re.findall(r"(\w+)='([^']*)'", value))


def check_layout(z, sizes, check):
    try:
        layout = ET.fromstring(z.read("Layout/Layout.xml"))
        fonts = ET.fromstring(z.read("font.xml"))
    except ET.ParseError as e:
        check(False, "layout or font table does not parse: %s" % e)
        return
    check(layout.tag == "Window", "layout root is <%s>" % layout.tag)
    for attribute, value in (("size", "600,460"), ("mininfo", "600,460"), ("caption", "0,0,0,66"),
                             ("sizebox", "0,0,0,0"), ("autodpi", "true"), ("showshadow", "true")):
        check(layout.get(attribute) == value, "layout %s is %r, not %r" % (attribute, layout.get(attribute), value))
    children = list(layout)
    check(len(children) >= 2 and children[0].tag == "Include" and children[0].get("source") == "font.xml",
          "layout's first child does not include font.xml")
    check(len(children) >= 2 and children[1].tag == "Container", "layout's second child is not the Container")

    named = {}
    for element in layout.iter():
        if element.get("name"):
            check(element.get("name") not in named, "control %s defined twice" % element.get("name"))
            named[element.get("name")] = element
    for name, kind in CONTROLS.items():
        check(name in named and named[name].tag == kind,
              "control %s: %s, not %s" % (name, named[name].tag if name in named else "missing", kind))
    check("CheckTaskbarLaunch" not in named, "CheckTaskbarLaunch exists")
    for name, attribute, value in CONTROL_ATTRIBUTES:
        got = named[name].get(attribute) if name in named else None
        check(got == value, "%s %s is %r, not %r" % (name, attribute, got, value))
    for element in layout.iter():
        if element.tag in ("Button", "Option", "Progress", "RichEdit"):
            check(element.get("text") or element.get("tooltip"),
                  "%s %s has neither text nor tooltip: nothing for a screen reader to say" % (element.tag, element.get("name", "")))
    views = [c.get("name") for c in named["TabMain"]] if "TabMain" in named else []
    check(views == ["VertInitView", "VertInstallView", "VertCompleteView"], "tab views in order: %s" % views)

    for where, attribute, image in image_strings(layout):
        path = image.get("file", "")
        check(path in sizes, "%s %s names %r, not in the package" % (where, attribute, path))
        for key, scale in (("source", 100), ("source125", 125), ("source175", 175)):
            if key not in image or path not in sizes:
                continue
            rect = [int(v) for v in image[key].split(",")]
            size = sizes[path].get(scale, sizes[path][100])
            check(0 <= rect[0] < rect[2] <= size[0] and 0 <= rect[1] < rect[3] <= size[1],
                  "%s %s %s %s lies outside %s %s" % (where, attribute, key, image[key], variant(path, scale), size))

    check(fonts.tag == "Window", "font table root is <%s>" % fonts.tag)
    got = {}
    for font in fonts.iter("Font"):
        check(font.get("name") == "微软雅黑", "font %s face %r" % (font.get("id"), font.get("name")))
        got[int(font.get("id"))] = (int(font.get("size")), font.get("bold") == "true",
                                    font.get("underline") == "true", font.get("shared") == "true")
    check(got == FONTS, "font table differs: %s" % sorted(set(got.items()) ^ set(FONTS.items())))
    defaults = [f.get("id") for f in fonts.iter("Font") if f.get("default") == "true"]
    check(defaults == ["0"], "default fonts: %s" % defaults)


def check_skin(data, check):
    """Runs every check of the package bytes; check(condition, message) records failures."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        names = z.namelist()
        wanted = expected_entries()
        check(names == wanted, "skin entries out of order or wrong: %s" % (
            [(i, n, w) for i, (n, w) in enumerate(zip(names + [None] * len(wanted), wanted + [None] * len(names))) if n != w][:4]))
        for info in z.infolist():
            check(info.is_dir() or info.compress_type == zipfile.ZIP_DEFLATED, "%s is not deflated" % info.filename)
            check(info.flag_bits & 1 == 0, "%s is encrypted" % info.filename)
        check(z.testzip() is None, "skin package has a bad entry")

        sizes = {}
        for name, by_scale in IMAGES:
            sizes["Image/" + name] = by_scale
            for scale, size in by_scale.items():
                entry = "Image/" + variant(name, scale)
                if entry not in names:
                    continue
                body = z.read(entry)
                if name.endswith(".png"):
                    got = png_size(body)
                elif name.endswith(".jpg"):
                    got = jpeg_size(body)
                else:
                    got, problems = svg_problems(body)
                    check(not problems, "%s: %s" % (entry, "; ".join(problems)))
                check(got == size, "%s is %s, not %s" % (entry, got, size))
        if "Layout/Layout.xml" in names and "font.xml" in names:
            check_layout(z, sizes, check)
    return len(names)
