#!/usr/bin/python3
"""Makes the skin package's folder from its sources (nothing binary is kept in the repo).

  skin_images.py SKIN_DIR OUT_DIR

SKIN_DIR holds Layout/Layout.xml, font.xml, Image/*.svg (drawn at run time, copied as they are)
and ImageSource/*.svg (the drawings of the bitmaps; NAME@150.svg, where present, is NAME drawn
again on the pixel grid of that scale). OUT_DIR receives the package as the window
reads it: Layout/Layout.xml, font.xml and Image/ with every image of IMAGES, each bitmap at every
scale of its row (name@125.png ... name@200.png), rendered with rsvg-convert to the exact pixel
size. The code picture is a real QR code of COMMUNITY_URL. Files whose bytes did not change are
left alone, so the same sources always give the same folder.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import qrcode
from PIL import Image

ALL_SCALES = (100, 125, 150, 175, 200)

# (file, width and height at 100 %, cells across, scales), in the package's entry order. A strip of
# cells is scaled cell by cell, each cell's side rounded, so its cells stay whole pixels.
IMAGES = [
    ("BkViewInit.png", (600, 460), 1, ALL_SCALES),
    ("InstallBk0.png", (600, 460), 1, ALL_SCALES),
    ("InstallBk1.png", (600, 460), 1, ALL_SCALES),
    ("InstallBk2.png", (600, 460), 1, ALL_SCALES),
    ("BkViewComplete.png", (600, 460), 1, ALL_SCALES),
    ("CheckLicence.png", (84, 14), 6, ALL_SCALES),
    ("QuickMark.png", (164, 164), 1, (100,)),
    ("QuickMark.jpg", (258, 258), 1, (100,)),
    ("BtnInstall.svg", (864, 38), 1, ()),
    ("BkPath.svg", (1840, 34), 1, ()),
    ("EditPathBk.svg", (1696, 34), 1, ()),
    ("BtnSelectPath.svg", (152, 34), 1, ()),
    ("BtnMin.svg", (96, 24), 1, ()),
    ("BtnClose.svg", (96, 24), 1, ()),
    ("Icon.svg", (20, 20), 1, ()),
    ("ProgressBk.svg", (403, 6), 1, ()),
    ("ProgressFore.svg", (403, 6), 1, ()),
]

# The product's user community; the completion view's code leads there.
COMMUNITY_URL = "https://chat.tarvik.example/join?group=navolo"


def scaled(length, scale):
    """length at scale percent, halves rounded up (14 px at 125 % is 18)."""
    return (length * scale + 50) // 100


def variant_name(name, scale):
    stem, ext = os.path.splitext(name)
    return name if scale == 100 else "%s@%d%s" % (stem, scale, ext)


def variants():
    """(file name, pixel width, pixel height, base name, scale) of every bitmap file, in entry order."""
    for name, (width, height), cells, scales in IMAGES:
        for scale in scales:
            yield variant_name(name, scale), cells * scaled(width // cells, scale), scaled(height, scale), name, scale


def package_entries():
    """The package's entries in archive order."""
    entries = ["Layout/", "Layout/Layout.xml", "font.xml", "Image/"]
    for name, _, _, scales in IMAGES:
        entries += ["Image/" + variant_name(name, s) for s in scales] if scales else ["Image/" + name]
    return entries


def quick_mark_svg(margin):
    """The community code as SVG: dark modules on a white plate, rounded finder eyes and the product
    mark in the middle (quartile error correction carries the covered modules)."""
    code = qrcode.QRCode(version=None, error_correction=qrcode.constants.ERROR_CORRECT_Q, border=0)
    code.add_data(COMMUNITY_URL)
    code.make(fit=True)
    matrix = code.get_matrix()
    n = len(matrix)
    side = n + 2 * margin
    logo = 7 if n >= 29 else 5
    lo = (n - logo) // 2

    def in_finder(r, c):
        return (r < 7 or r >= n - 7) and (c < 7 or c >= n - 7) and not (r >= n - 7 and c >= n - 7)

    def under_logo(r, c):
        return lo <= r < lo + logo and lo <= c < lo + logo

    dots = []
    for r, row in enumerate(matrix):
        for c, dark in enumerate(row):
            if dark and not in_finder(r, c) and not under_logo(r, c):
                dots.append('<rect x="%d.08" y="%d.08" width="0.84" height="0.84" rx="0.28"/>' % (c + margin, r + margin))
    eyes = []
    for r, c in ((0, 0), (0, n - 7), (n - 7, 0)):
        x, y = c + margin, r + margin
        eyes.append('<path fill-rule="evenodd" d="M%g %g h5 a2 2 0 0 1 2 2 v3 a2 2 0 0 1 -2 2 h-3 a2 2 0 0 1 -2 -2 v-5 z '
                    'M%g %g h3.6 a1.2 1.2 0 0 1 1.2 1.2 v2.6 a1.2 1.2 0 0 1 -1.2 1.2 h-2.6 a1.2 1.2 0 0 1 -1.2 -1.2 v-3.8 z"/>'
                    % (x, y, x + 1.1, y + 1.1))
        eyes.append('<rect x="%g" y="%g" width="3" height="3" rx="0.9"/>' % (x + 2, y + 2))
    lx = ly = lo + margin
    return """<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" viewBox="0 0 {side} {side}">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3BE6A2"/><stop offset="1" stop-color="#129E60"/>
    </linearGradient>
  </defs>
  <rect width="{side}" height="{side}" rx="{plate_r}" fill="#FFFFFF"/>
  <g fill="#0E1B1D">{dots}{eyes}</g>
  <rect x="{lx}" y="{ly}" width="{logo}" height="{logo}" rx="1.8" fill="url(#tile)" stroke="#FFFFFF" stroke-width="0.6"/>
  <circle cx="{cx}" cy="{cy}" r="1.45" fill="none" stroke="#FFFFFF" stroke-width="0.7"/>
  <line x1="{hx1}" y1="{hy1}" x2="{hx2}" y2="{hy2}" stroke="#FFFFFF" stroke-width="0.8" stroke-linecap="round"/>
</svg>
""".format(side=side, plate_r=margin * 0.6, dots="".join(dots), eyes="".join(eyes), lx=lx, ly=ly, logo=logo,
           cx=lx + logo * 0.45, cy=ly + logo * 0.45, hx1=lx + logo * 0.45 + 1.1, hy1=ly + logo * 0.45 + 1.1,
           hx2=lx + logo * 0.72, hy2=ly + logo * 0.72)


def render(svg_path, width, height):
    result = subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), svg_path],
                            capture_output=True, check=False)
    if result.returncode != 0:
        sys.exit("rsvg-convert %s: %s" % (svg_path, result.stderr.decode(errors="replace").strip()))
    return result.stdout


def jpeg_from_png(png):
    """JPEG bytes of a PNG flattened onto white (no metadata, fixed quality)."""
    image = Image.open(io.BytesIO(png)).convert("RGBA")
    flat = Image.new("RGB", image.size, (255, 255, 255))
    flat.paste(image, mask=image.getchannel("A"))
    out = io.BytesIO()
    flat.save(out, "JPEG", quality=92, subsampling=0)
    return out.getvalue()


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def bitmap_source(skin, work, base, scale):
    """The SVG a bitmap is drawn from: ImageSource/<name>@<scale>.svg where a drawing is hinted to
    that scale's pixel grid, else ImageSource/<name>.svg, or the generated code picture."""
    stem, ext = os.path.splitext(base)
    if stem == "QuickMark":
        path = os.path.join(work, base + ".svg")
        with open(path, "w", encoding="utf-8") as f:
            # 33 modules at 4 px with a 4-module margin make 164 px; at 6 px a 5-module margin makes 258.
            f.write(quick_mark_svg(margin=4 if ext == ".png" else 5))
        return path
    hinted = os.path.join(skin, "ImageSource", variant_name(stem + ".svg", scale))
    return hinted if os.path.exists(hinted) else os.path.join(skin, "ImageSource", stem + ".svg")


def make_images(skin, out_image):
    jobs = []
    with tempfile.TemporaryDirectory() as work:
        for file_name, width, height, base, scale in variants():
            jobs.append((file_name, bitmap_source(skin, work, base, scale), width, height))

        def one(job):
            file_name, source, width, height = job
            data = render(source, width, height)
            if file_name.endswith(".jpg"):
                data = jpeg_from_png(data)
            write_if_changed(os.path.join(out_image, file_name), data)

        with ThreadPoolExecutor(max_workers=2) as pool:
            list(pool.map(one, jobs))
    for name, _, _, scales in IMAGES:
        if not scales:
            with open(os.path.join(skin, "Image", name), "rb") as f:
                write_if_changed(os.path.join(out_image, name), f.read())


def copy_file(src, dst):
    with open(src, "rb") as f:
        write_if_changed(dst, f.read())


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    skin, out = argv
    os.makedirs(os.path.join(out, "Layout"), exist_ok=True)
    os.makedirs(os.path.join(out, "Image"), exist_ok=True)
    copy_file(os.path.join(skin, "Layout", "Layout.xml"), os.path.join(out, "Layout", "Layout.xml"))
    copy_file(os.path.join(skin, "font.xml"), os.path.join(out, "font.xml"))
    make_images(skin, os.path.join(out, "Image"))
    wanted = {e for e in package_entries() if not e.endswith("/")}
    for folder in ("Layout", "Image"):
        for name in os.listdir(os.path.join(out, folder)):
            if folder + "/" + name not in wanted:
                os.remove(os.path.join(out, folder, name))


if __name__ == "__main__":
    main(sys.argv[1:])
