#!/usr/bin/env python3
"""Keeps the source folders layered: platform -> color -> gif -> render -> pictures -> app ->
app/gui.

Fails (exit 1, one line per finding) on
  - an #include "folder/..." that names a higher layer than the including file's own
    (tests/<layer>/ counts as that layer; tests/support/ as platform);
  - a member of a class defined in another folder than the header that declares the class.
The program's entry (app/main.cpp), fuzz/ and bench/ stand above every layer.

  tools/check_layers.py [ROOT]      check the tree at ROOT (default: the repository)
  tools/check_layers.py --self-test check that the checks find what they must find
"""
import pathlib
import re
import sys
import tempfile

LAYERS = ["platform", "color", "gif", "render", "pictures", "app", "app/gui"]
TOP = len(LAYERS)
SOURCE_SUFFIXES = {".h", ".cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A class or struct with a body (not a forward declaration).
CLASS = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(T[A-Za-z0-9_]+)\b[^;{]*\{",
                   re.M)
# An out-of-class member definition starting a line: "Type TClass::Member(" or
# "TClass::TClass(" / "TClass::~TClass(".
MEMBER = re.compile(r"^(?:[A-Za-z_][\w:<>,\s\*&]*?[\s\*&])?(T[A-Za-z0-9_]+)::(~?[A-Za-z_]\w*)\s*\(",
                    re.M)


def layer_of_folder(rel: pathlib.PurePosixPath) -> int | None:
    """The layer of a path relative to the root, or None for files outside the layers."""
    parts = rel.parts
    if not parts:
        return None
    if parts[0] == "tests":
        if len(parts) < 3:
            return None
        if parts[1] == "support":
            return 0
        if parts[1] == "gui":
            return LAYERS.index("app/gui")
        return LAYERS.index(parts[1]) if parts[1] in LAYERS else None
    if parts[0] == "app" and len(parts) > 2 and parts[1] == "gui":
        return LAYERS.index("app/gui")
    if rel == pathlib.PurePosixPath("app/main.cpp"):
        return TOP
    return LAYERS.index(parts[0]) if parts[0] in LAYERS else None


def layer_of_include(name: str) -> int | None:
    parts = pathlib.PurePosixPath(name).parts
    if len(parts) > 2 and parts[0] == "app" and parts[1] == "gui":
        return LAYERS.index("app/gui")
    if len(parts) > 1 and parts[0] in LAYERS:
        return LAYERS.index(parts[0])
    return None


def owning_folder(rel: pathlib.PurePosixPath) -> str:
    parent = str(rel.parent)
    return parent


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def check(root: pathlib.Path) -> list[str]:
    findings: list[str] = []
    files = sorted(p for p in root.rglob("*")
                   if p.suffix in SOURCE_SUFFIXES and p.is_file()
                   and not any(part.startswith(".") or part == "build"
                               for part in p.relative_to(root).parts))
    class_folder: dict[str, str] = {}
    texts: dict[pathlib.PurePosixPath, str] = {}
    for path in files:
        rel = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        texts[rel] = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        if rel.suffix == ".h" and layer_of_folder(rel) is not None and rel.parts[0] != "tests":
            for name in CLASS.findall(texts[rel]):
                class_folder.setdefault(name, owning_folder(rel))

    for rel, text in texts.items():
        own = layer_of_folder(rel)
        if own is None:
            continue
        for line_no, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of_include(match.group(1))
            if target is not None and target > own:
                findings.append(f"{rel}:{line_no}: includes {match.group(1)}, a higher layer "
                                f"({LAYERS[target]} above {LAYERS[own]})")
        if rel.suffix != ".cpp" or rel.parts[0] == "tests":
            continue
        for match in MEMBER.finditer(text):
            name = match.group(1)
            folder = class_folder.get(name)
            if folder is not None and folder != owning_folder(rel):
                line_no = text.count("\n", 0, match.start()) + 1
                findings.append(f"{rel}:{line_no}: defines {name}::{match.group(2)}, "
                                f"a member of a class declared in {folder}/")
    return findings


def self_test() -> int:
    cases = {
        "a clean tree": ({}, 0),
        "a back-include": ({"color/reduce.cpp": '#include "gif/gif_image.h"\n'}, 1),
        "a back-include in a test": ({"tests/gif/x_test.cpp": '#include "render/draw.h"\n'}, 1),
        "the codec including the picture files":
            ({"render/draw.cpp": '#include "pictures/picture_files.h"\n'}, 1),
        "the picture files including the application":
            ({"pictures/png.cpp": '#include "app/converter_model.h"\n'}, 1),
        "the application including the picture files":
            ({"app/convert.cpp": '#include "pictures/picture_files.h"\n'}, 0),
        "a member defined in another folder":
            ({"render/draw.cpp": "void TGIFImage::Draw(int x) {\n}\n"}, 1),
        "a constructor defined in another folder":
            ({"render/draw.cpp": "TGIFImage::TGIFImage() {}\n"}, 1),
    }
    base = {
        "platform/stream.h": "class TStream {\n};\n",
        "gif/gif_image.h": '#include "platform/stream.h"\nclass TGIFImage {\n  void Draw(int x);\n};\n',
        "gif/gif_image.cpp": '#include "gif/gif_image.h"\nvoid TGIFImage::Draw(int x) {}\n',
        "render/draw.h": '#include "gif/gif_image.h"\n// #include "app/converter_model.h"\n',
        "render/draw.cpp": '#include "render/draw.h"\n',
        "app/main.cpp": '#include "app/gui/Tolvo_f1.h"\n',
        "tests/gif/y_test.cpp": '#include "gif/gif_image.h"\n#include "support/gif_builder.h"\n',
    }
    failures = 0
    for name, (extra, expected) in cases.items():
        with tempfile.TemporaryDirectory() as scratch:
            root = pathlib.Path(scratch)
            for rel, text in {**base, **extra}.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(text)
            found = check(root)
            if len(found) != expected:
                failures += 1
                print(f"self-test: {name}: expected {expected} finding(s), got {found}")
    print(f"self-test: {len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main(argv: list[str]) -> int:
    if argv[1:2] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    findings = check(root)
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} layering finding(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
