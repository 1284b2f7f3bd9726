#!/usr/bin/python3
"""Fails when the platform boundary, the include form, the area order or the layer order is broken.

Portable code (qor/src/<area>) and every layer above qor reach the platform layer only through the
area headers; qor/src/linux is private to qor, its tests and its benchmarks. Area headers are
included by their folder ("core/qor_string.h", "sipua/Sip_Shared.h"), and they state portable
contracts: none of them includes a POSIX or Linux system header. The protocol stack (lindavo/src) and
the engine (korvane/shared) name their areas unlike qor's; the engine's platform folder korvane/linux is
private to the engine, its tests and its benchmarks.

qor's areas stand in an order, and an area includes only the areas below it. The layers stand in an
order too, and a layer (its sources, tests, benchmarks and fuzz targets) includes no header of a layer
above it.

Usage: qor_layout_check.py REPOSITORY_ROOT
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
source = root / "qor" / "src"
platform = source / "linux"
private = {p.name for p in platform.glob("*.h")}
areas = {p.name for p in source.iterdir() if p.is_dir() and p != platform}
area_headers = {p.name: p.parent.name for a in areas for p in (source / a).iterdir() if p.suffix in (".h", ".inc")}
# qor's areas, lowest first; areas of one rank stand beside each other and include neither.
area_rank = {"core": 0, "files": 1, "text": 2, "dsp": 2, "crypto": 3, "net": 4, "protocols": 5, "tls": 6, "sip": 7}
# The layers, lowest first; those above qor each have their own area folders under <layer>/src, the
# engine's under korvane/shared.
layer_order = ["qor", "lindavo", "korvane", "product_library", "softphone_gui"]
upper_layers = [root / name / ("shared" if name == "korvane" else "src") for name in layer_order[1:]]
engine_platform = root / "korvane" / "linux"
engine_private = {p.name for p in engine_platform.glob("*.h")}
may_see_engine_private = [engine_platform, root / "korvane" / "tests", root / "bench" / "korvane"]
upper_areas = {}
for layer in upper_layers:
    for folder in sorted(p for p in layer.iterdir() if p.is_dir()) if layer.is_dir() else []:
        upper_areas[folder.name] = layer
        for header in folder.iterdir():
            if header.suffix in (".h", ".inc"):
                area_headers[header.name] = folder.name


def layer_of_area(area):
    return "qor" if area in areas else upper_areas[area].parent.name


def layer_of_file(path):
    """The layer a file belongs to: its top folder, the folder under bench/, or a fuzz target's prefix."""
    parts = path.relative_to(root).parts
    if parts[0] in layer_order:
        return parts[0]
    if parts[0] == "bench" and len(parts) > 2 and parts[1] in layer_order:
        return parts[1]
    if parts[0] == "fuzz":
        prefix = parts[-1].split("_", 1)[0]
        return prefix if prefix in layer_order else None
    return None
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
system_include = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
# The system's own headers beyond ISO C and C++: those of POSIX, of Linux and of glibc's internals.
posix_headers = {
    "aio.h", "arpa", "asm", "bits", "dirent.h", "dlfcn.h", "fcntl.h", "fnmatch.h", "glob.h", "grp.h",
    "iconv.h", "ifaddrs.h", "langinfo.h", "libgen.h", "linux", "mqueue.h", "net", "netdb.h", "netinet",
    "nl_types.h", "poll.h", "pthread.h", "pwd.h", "regex.h", "sched.h", "semaphore.h", "spawn.h",
    "strings.h", "sys", "syslog.h", "termios.h", "unistd.h", "utime.h", "wordexp.h",
}
# Trees that may see the private headers: the platform layer itself, the qor tests and the benchmarks.
may_see_private = [platform, root / "qor" / "tests", root / "bench"]
skipped = {"build", ".git"}

problems = []
for name, layer in upper_areas.items():
    if name in areas or name == platform.name:
        problems.append(f"{layer.relative_to(root)}/{name}: an area named like one of qor's")
for name in sorted(areas - set(area_rank)):
    problems.append(f"qor/src/{name}: an area without a place in the area order")
all_areas = areas | set(upper_areas)
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp", ".inc") or skipped & set(path.relative_to(root).parts):
        continue
    sees_private = any(path.is_relative_to(folder) for folder in may_see_private)
    text = path.read_text(encoding="utf-8")
    in_area = (path.parent.parent == source and path.parent.name in areas) or any(
        path.parent.parent == layer for layer in upper_layers)
    own_area = path.parent.name if path.parent.parent == source and path.parent.name in area_rank else None
    own_layer = layer_of_file(path)
    if path.suffix in (".h", ".inc") and in_area:
        for name in system_include.findall(text):
            if name.split("/", 1)[0] in posix_headers:
                problems.append(f"{path.relative_to(root)}: <{name}> is a platform header in a portable contract")
    for name in include.findall(text):
        where = f"{path.relative_to(root)}: \"{name}\""
        base = name.rsplit("/", 1)[-1]
        if name.startswith("linux/"):
            problems.append(f"{where} names the platform folder")
        elif "/" not in name and base in private and not sees_private:
            problems.append(f"{where} is a private header of the platform layer")
        elif "/" not in name and base in engine_private and not any(
                path.is_relative_to(folder) for folder in may_see_engine_private):
            problems.append(f"{where} is a private header of the engine's platform layer")
        elif "/" not in name and base in area_headers:
            problems.append(f"{where} should be \"{area_headers[base]}/{base}\"")
        elif "/" in name and name.split("/", 1)[0] in all_areas and area_headers.get(base) != name.split("/", 1)[0]:
            problems.append(f"{where} names no header of the library")
        elif "/" in name and name.split("/", 1)[0] in all_areas:
            area = name.split("/", 1)[0]
            layer = layer_of_area(area)
            if own_layer and layer_order.index(layer) > layer_order.index(own_layer):
                problems.append(f"{where} is a header of {layer}, a layer above {own_layer}")
            elif own_area and area != own_area and area_rank.get(area, -1) >= area_rank[own_area]:
                problems.append(f"{where}: {area} is not below {own_area} in the area order")

print("\n".join(problems) if problems else "layout ok")
sys.exit(1 if problems else 0)
