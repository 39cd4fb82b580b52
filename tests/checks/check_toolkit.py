#!/usr/bin/python3
"""Fails when the UI toolkit knows the product, or a program reaches past the toolkit's public
headers.

- No file of qelsetup/uilib names a control of a layout (its name or its userdata, read from the
  layouts given) or shows a message box.
- The manager includes no header of a concrete control and casts to none.
- The public headers (qelsetup/uilib/*.h) include no header of qelsetup/uilib/internal.
- The programs' sources include the toolkit through UILib.h only.
usage: check_toolkit.py SOURCE_ROOT LAYOUT.xml [LAYOUT.xml...]
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

TOOLKIT = "qelsetup/uilib"
PROGRAMS = ["qelsetup/qelinstaller", "qelsetup/qeluninstaller"]
CONTROL_HEADERS = {"UIButton.h", "UIContainer.h", "UILabel.h", "UIOption.h", "UIProgress.h", "UIRichEdit.h"}
MANAGER = ["qelsetup/uilib/internal/UIManager.h", "qelsetup/uilib/UIManager.cpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def sources(root, folder):
    for base, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(base, name)


def layout_identifiers(path):
    names = set()
    for element in ET.parse(path).getroot().iter():
        for attribute in ("name", "userdata"):
            if element.get(attribute):
                names.add(element.get(attribute))
    return names


def main():
    root, layouts = sys.argv[1], sys.argv[2:]
    problems = []
    identifiers = set()
    for layout in layouts:
        identifiers |= layout_identifiers(layout)
    named = re.compile(r"\b(%s)\b" % "|".join(sorted(map(re.escape, identifiers))))
    internal = set(os.listdir(os.path.join(root, TOOLKIT, "internal")))
    public = {name for name in os.listdir(os.path.join(root, TOOLKIT)) if name.endswith(".h")}

    for path in sources(root, TOOLKIT):
        text = open(path, encoding="utf-8").read()
        rel = os.path.relpath(path, root)
        for found in sorted(set(named.findall(text))):
            problems.append("%s names the layout's %s" % (rel, found))
        if "MessageBox" in text:
            problems.append("%s shows a message box" % rel)
        if os.path.dirname(rel) == TOOLKIT and rel.endswith(".h"):
            for header in INCLUDE.findall(text):
                if os.path.basename(header) in internal:
                    problems.append("public header %s includes the internal %s" % (rel, header))
    for rel in MANAGER:
        text = open(os.path.join(root, rel), encoding="utf-8").read()
        for header in INCLUDE.findall(text):
            if os.path.basename(header) in CONTROL_HEADERS:
                problems.append("%s includes %s" % (rel, header))
        if "dynamic_cast" in text:
            problems.append("%s casts to a control type" % rel)
    for folder in PROGRAMS:
        for path in sources(root, folder):
            for header in INCLUDE.findall(open(path, encoding="utf-8").read()):
                name = os.path.basename(header)
                if (name in public or name in internal or "uilib/" in header) and header != "UILib.h":
                    problems.append("%s includes %s, not UILib.h" % (os.path.relpath(path, root), header))

    for problem in problems:
        print("FAIL " + problem)
    print("%d layout identifiers, %d problems" % (len(identifiers), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
