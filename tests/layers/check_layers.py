#!/usr/bin/env python3
"""Checks that no source file includes a header from a layer above its own.

Layers, lowest first (a layer may include its own headers and those of the
layers it stands on, directly or through others):

  platform      platform/              the small system layer of our own
  res           res/                   resource formats and built-in data
  driver-api    driver/public/         the driver's public header: control codes
                                       and their blocks, as a driver ships it
  imaging       imaging/               image buffers, picture files, byte source
  camera        camera/                camera models, transport, tables
  app           app/                   application object, settings, language
  capture       capture/               live capture core
  measure       measure/               shapes, charts' drawing, playback core
  imaging-gui   imaging/gui/           Qt canvas
  app-gui       app/gui/               main window, dialogs, file dialogs
  capture-gui   capture/gui/           live windows
  measure-gui   measure/gui/           measurement windows, player, exports
  programs      */programs/, */tools/  programs and build tools: may include anything

Beside that stack stand two of their own:

  driver        driver/                the camera driver and its host: platform
                                       and its own public header only
  sim           sim/                   simulated cameras: platform, imaging, the
                                       driver's public header, and of the camera
                                       layer only its file formats, the command
                                       block's shape and the models' names; never
                                       the models' command codes, sizes or register
                                       maps (it keeps its own tables, SimFacts.h)

The main window (app-gui) never includes capture or measure windows: it reaches
them through an interface, and the program wires them. Tests and benchmarks are
not checked: they may include whatever they test. Source files in any other
folder belong to no layer and are reported, so a new folder gets its place.

More rules keep the layers honest:
  - Headers of the project are named from the source root ("camera/x.h"),
    never by a relative path that could climb past a layer.
  - Qt headers (<Q...>) only in gui/ folders and programs.
  - The picture libraries' headers (jpeglib.h, png.h, tiffio.h, gif_lib.h) only
    in .cpp files, never in a header that others include.

Usage: check_layers.py SOURCE_ROOT. Prints each offending include as
file:line: message and exits 1 when there is any, else 0.
"""

import os
import re
import sys

# name: (folder prefix, layers it stands on directly)
LAYERS = {
    "platform": ("platform/", []),
    "res": ("res/", ["platform"]),
    "driver-api": ("driver/public/", []),
    "imaging": ("imaging/", ["platform"]),
    "camera": ("camera/", ["imaging", "driver-api"]),
    "app": ("app/", ["camera", "res"]),
    "capture": ("capture/", ["app"]),
    "measure": ("measure/", ["capture"]),
    "imaging-gui": ("imaging/gui/", ["imaging"]),
    "app-gui": ("app/gui/", ["app", "imaging-gui"]),
    "capture-gui": ("capture/gui/", ["measure", "app-gui"]),
    "measure-gui": ("measure/gui/", ["measure", "capture-gui"]),
    "driver": ("driver/", ["platform", "driver-api"]),
    "sim": ("sim/", ["imaging", "driver-api"]),
}

# Headers of the camera layer the simulator may use: file formats it writes and
# plain helpers, not the facts of the camera models.
SIM_MAY_USE = (
    "camera/thermo/",             # calibration files and tables it writes
    "camera/sdk/CommandBlock.h",  # the shape of a 64-byte command block
    "camera/sdk/MicroModel.h",    # the names of the microbolometer models
)

# Folders of the source root that hold no layer's code.
NOT_CHECKED = {"tests", "bench", "cmake", "docs", "scripts"}
SKIPPED_PARTS = ("programs", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".cc")
PICTURE_LIBRARY_HEADERS = {"jpeglib.h", "png.h", "tiffio.h", "gif_lib.h", "jerror.h", "pngconf.h", "tiff.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer of a repository-relative path, None for a program or tool, or
    '?' for a path under a checked folder that belongs to no layer."""
    parts = path.split("/")
    if any(p in SKIPPED_PARTS for p in parts[:-1]):
        return None
    best = None
    for name, (prefix, _) in LAYERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(LAYERS[best][0])):
            best = name
    return best if best else "?"


def below(name):
    """Every layer name may include, itself included."""
    seen = set()
    todo = [name]
    while todo:
        n = todo.pop()
        if n in seen:
            continue
        seen.add(n)
        todo.extend(LAYERS[n][1])
    return seen


def is_gui_or_program(path):
    parts = path.split("/")[:-1]
    return "gui" in parts or any(p in SKIPPED_PARTS for p in parts)


def check_file(root, rel, tops):
    problems = []
    own = layer_of(rel)
    allowed = below(own) if own not in (None, "?") else None
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, target = m.groups()
            where = f"{rel}:{number}"
            if quote == "<":
                if target.startswith("Q") and not is_gui_or_program(rel):
                    problems.append(f"{where}: Qt header <{target}> outside a gui/ folder")
                if target in PICTURE_LIBRARY_HEADERS and rel.endswith((".h", ".hpp")):
                    problems.append(f"{where}: <{target}> in a header; keep the library inside the .cpp")
                continue
            if target.startswith(("../", "./")) or "/../" in target:
                problems.append(f"{where}: includes {target} by a relative path; name it from the source root")
                continue
            if "/" not in target or target.split("/")[0] not in tops:
                continue  # a file beside this one or not one of ours
            if allowed is None:
                continue  # programs and tools may include anything
            theirs = layer_of(target)
            if theirs is None:
                problems.append(f"{where}: includes {target}, a program's or a tool's own header")
            elif theirs == "?":
                problems.append(f"{where}: includes {target}, which belongs to no layer")
            elif own == "sim" and theirs == "camera" and target.startswith(SIM_MAY_USE):
                continue
            elif theirs not in allowed:
                problems.append(f"{where}: {own} includes {target} from {theirs}, which is not below it")
    if own == "?":
        problems.append(f"{rel}: belongs to no layer; add its folder to the layer table")
    return problems


def check_tree(root):
    problems = []
    # Build folders (any folder holding a CMake cache) are not sources.
    tops = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")
                  and not d.startswith("build") and d not in NOT_CHECKED
                  and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
    known = set(tops) | {prefix.split("/")[0] for prefix, _ in LAYERS.values()}
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                problems.extend(check_file(root, rel, known))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_layers.py SOURCE_ROOT", file=sys.stderr)
        return 2
    problems = check_tree(argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
