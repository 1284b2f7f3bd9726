#!/usr/bin/python3
"""Fails when the platform boundary, the include form, the area order or the layer order is broken.

Portable code (qor/src/<area>) and every layer above qor reach the platform layer only through the
area headers; qor/src/linux is private to qor, its tests and its benchmarks. Area headers are
included by their folder ("core/qor_string.h", "sipua/Sip_Shared.h"), and they state portable
contracts: none of them includes a POSIX or Linux system header. The protocol stack (lindavo/src) and
the engine (korvane/shared) name their areas unlike qor's; the engine's platform folder korvane/linux is
private to the engine, its tests and its benchmarks.

The areas of qor, of the protocol stack and of the engine each stand in an order, and an area includes
only the areas of its layer below it. The layers stand in an order too, and a layer (its sources, tests,
benchmarks and fuzz targets) includes no header of a layer above it.

The protocol stack keeps its internals in namespaces named Private: the engine's sources and the
application name none of them, and reach the stack through its public names alone.

The README's tables follow the tree: its fuzz table has one row for each target that fuzz/CMakeLists.txt adds
and no other, and its Layout table a row for each area of every layer and each benchmark folder, naming only
paths that exist (the build folders aside, which the build makes).

So does each layer's guide (qor/README.md, lindavo/README.md, korvane/README.md): its area order is the one
below, each area of the layer is named in it ("`Area/...`", "`Area`" or a heading "## area"), and each fuzz target
it names ("the fuzz target `name`") is one that fuzz/CMakeLists.txt adds for the layer. The engine's guide also lists
the files that live in another area's folder, those whose name begins with another area's namespace
("Context/Call_DefaultCallHandler.cpp"): each is matched by a pattern of its table, and each pattern matches such
files of the area that its row names.

Usage: qor_layout_check.py REPOSITORY_ROOT
"""
import fnmatch
import os
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
source = root / "qor" / "src"
platform = source / "linux"
private = {p.name for p in platform.glob("*.h")}
areas = {p.name for p in source.iterdir() if p.is_dir() and p != platform}
area_headers = {p.name: p.parent.name for a in areas for p in (source / a).iterdir() if p.suffix in (".h", ".inc")}
# Each layer's areas, lowest first; areas of one rank stand beside each other and include neither.
area_ranks = {
    "qor": {"core": 0, "files": 1, "text": 2, "dsp": 2, "crypto": 3, "net": 4, "protocols": 5, "tls": 6, "sip": 7},
    "lindavo": {"codecs": 0, "msrp": 0, "presence": 0, "rtp": 1, "sipua": 1, "xmpp": 2, "broadsoft": 2, "siphone": 3},
    "korvane": {
        "Logging": 0,
        **dict.fromkeys(["Softphone", "Storage", "PushToken", "SSO", "STUN", "WebRTC", "Services", "Product",
                         "Updater", "Devices", "Rtp", "UdpClient"], 1),
        **dict.fromkeys(["Mergeable", "NumberRewriting", "AudioFiles", "CallThrough", "Security"], 2),
        **dict.fromkeys(["PreferenceKeys", "Player", "CountryCode"], 3),
        **dict.fromkeys(["Translations", "WebService"], 4),
        **dict.fromkeys(["OAuth", "Download"], 4.5),
        "Communication": 4.6,
        **dict.fromkeys(["Account", "Contacts", "EventHistory", "Tones"], 5),
        **dict.fromkeys(["Provisioning", "Balance", "Blf", "QuickDial", "Call", "FileTransfer", "DoNotDisturb",
                         "Recorder", "PushNotification", "Index"], 6),
        **dict.fromkeys(["Messaging", "VoiceUnit", "ConfigurationManagement"], 7),
        "PushNotificationProcessor": 8,
        "Nuvel": 9,
        "Registrator": 10,
        "Bridge": 11,
        "Context": 12,
        "Interface": 13,
    },
}
# The layers, lowest first; those above qor each have their own area folders: the stack's under lindavo/src, the
# engine's under korvane/shared, the product layer's under product_library/shared, and the application's straight
# under softphone_gui (its tests folder aside).
layer_order = ["qor", "lindavo", "korvane", "product_library", "softphone_gui"]
# The fuzz targets of the two upper layers begin with these words.
fuzz_prefixes = {"product": "product_library", "softphone": "softphone_gui"}
area_roots = {"lindavo": "src", "korvane": "shared", "product_library": "shared", "softphone_gui": ""}
upper_layers = [root / name / area_roots[name] for name in layer_order[1:]]
not_areas = {"tests"}
engine_platform = root / "korvane" / "linux"
engine_private = {p.name for p in engine_platform.glob("*.h")}
may_see_engine_private = [engine_platform, root / "korvane" / "tests", root / "bench" / "korvane"]


def layer_name(folder):
    """The layer whose area folders lie in the folder."""
    return folder.name if folder.name in layer_order else folder.parent.name


upper_areas = {}
# The layer of each header by its file name: an area of the product library may share its name with the engine's
# (its "Context" over the engine's), and its headers are still the product library's.
header_layers = dict.fromkeys(area_headers, "qor")
for layer in upper_layers:
    for folder in sorted(p for p in layer.iterdir() if p.is_dir() and p.name not in not_areas) if layer.is_dir() else []:
        upper_areas.setdefault(folder.name, layer)
        # An area's subfolders (the application's Utils/CallManager) hold headers of the area too.
        for header in sorted(folder.rglob("*")):
            if header.suffix in (".h", ".inc"):
                area_headers[header.name] = folder.name
                header_layers[header.name] = layer_name(layer)


def layer_of_area(area):
    return "qor" if area in areas else layer_name(upper_areas[area])


def layer_of_file(path):
    """The layer a file belongs to: its top folder, the folder under bench/, or a fuzz target's prefix."""
    parts = path.relative_to(root).parts
    if parts[0] in layer_order:
        return parts[0]
    if parts[0] == "bench" and len(parts) > 2 and parts[1] in layer_order:
        return parts[1]
    if parts[0] == "fuzz":
        prefix = parts[-1].split("_", 1)[0]
        prefix = fuzz_prefixes.get(prefix, prefix)
        return prefix if prefix in layer_order else None
    return None
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
private_name = re.compile(r"\b\w+::Private::\w+")
# The stack's users, which name none of its internals.
above_the_stack = [root / "korvane" / "shared", engine_platform, root / "softphone_gui", root / "product_library"]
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
for name in sorted(areas - set(area_ranks["qor"])):
    problems.append(f"qor/src/{name}: an area without a place in the area order")
for name, layer in sorted(upper_areas.items()):
    if layer.parent.name in area_ranks and name not in area_ranks[layer.parent.name]:
        problems.append(f"{layer.relative_to(root)}/{name}: an area without a place in the area order")
all_areas = areas | set(upper_areas)


def sources():
    """The files of the tree, the skipped folders not entered: the build folders change while tests run."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [name for name in subfolders if name not in skipped]
        for name in files:
            yield pathlib.Path(folder) / name


for path in sorted(sources()):
    if path.suffix not in (".h", ".cpp", ".inc"):
        continue
    sees_private = any(path.is_relative_to(folder) for folder in may_see_private)
    text = path.read_text(encoding="utf-8")
    in_area = (path.parent.parent == source and path.parent.name in areas) or (
        path.parent.name not in not_areas and any(path.parent.parent == layer for layer in upper_layers))
    own_area = path.parent.name if in_area and path.parent.name in all_areas else None
    own_layer = layer_of_file(path)
    if path.suffix in (".h", ".inc") and in_area:
        for name in system_include.findall(text):
            if name.split("/", 1)[0] in posix_headers:
                problems.append(f"{path.relative_to(root)}: <{name}> is a platform header in a portable contract")
    if any(path.is_relative_to(folder) for folder in above_the_stack):
        for name in sorted(set(private_name.findall(text))):
            problems.append(f"{path.relative_to(root)}: {name} is a private name of the protocol stack")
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
            layer = header_layers.get(base, layer_of_area(area))
            if own_layer and layer_order.index(layer) > layer_order.index(own_layer):
                problems.append(f"{where} is a header of {layer}, a layer above {own_layer}")
            elif own_area and area != own_area and layer == own_layer:
                ranks = area_ranks.get(layer, {})
                if own_area in ranks and area in ranks and ranks[area] >= ranks[own_area]:
                    problems.append(f"{where}: {area} is not below {own_area} in the area order")



def table_rows(text, header):
    """The first cells of the rows of the Markdown table under the header line, in order."""
    if header not in text:
        return None
    rows = []
    for line in text[text.index(header):].splitlines()[2:]:
        if not line.startswith("|"):
            break
        rows.append(line.split("|")[1].strip())
    return rows


def stated_order(text):
    """The ranks of an area order written "a < b, c < d", as sets, lowest first."""
    return [{name.strip() for name in rank.split(",")} for rank in " ".join(text.split()).split("<")]


def order_problems(where, layer, text):
    ranks = area_ranks[layer]
    expected = [{name for name, rank in ranks.items() if rank == value} for value in sorted(set(ranks.values()))]
    if stated_order(text) == expected:
        return []
    wanted = " < ".join(", ".join(sorted(rank)) for rank in expected)
    return [f"{where}: the area order is not the check's: {wanted}"]


# The engine's files whose name begins with another area's namespace, by their path under korvane/shared.
engine = root / "korvane" / "shared"
engine_areas = {name for name, layer in upper_areas.items() if layer == engine}
elsewhere = {}
for area in sorted(engine_areas):
    for path in sorted((engine / area).iterdir()):
        prefix = path.name.split("_", 1)[0].split(".", 1)[0].lower()
        owner = next((other for other in engine_areas if other.lower() == prefix), None)
        if path.is_file() and owner and owner != area:
            elsewhere[f"{area}/{path.name}"] = owner


def elsewhere_problems(where, text):
    header = "| Files | Their namespace's area |"
    if header not in text:
        return [f"{where}: no table of the files that live in another area's folder"] if elsewhere else []
    found, matched = [], set()
    for line in text[text.index(header):].splitlines()[2:]:
        if not line.startswith("|"):
            break
        cells = line.split("|")
        owner = cells[2].strip().strip("`")
        for pattern in re.findall(r"`([^`]+)`", cells[1]):
            files = [f for f in elsewhere if fnmatch.fnmatchcase(f, pattern)]
            if not files:
                found.append(f"{where}: {pattern} matches no file that lives in another area's folder")
            for f in files:
                matched.add(f)
                if elsewhere[f] != owner:
                    found.append(f"{where}: {f} keeps the namespace of {elsewhere[f]}, not {owner}")
    found += [f"{where}: {f} lives in another area's folder and has no row" for f in elsewhere if f not in matched]
    return found


def guide_problems(layer, text, added):
    where = f"{layer}/README.md"
    found = []
    order = re.search(r"^Area order[^:]*:([^.]+)\.", text, re.M)
    found += order_problems(where, layer, order.group(1)) if order else [f"{where}: no area order"]
    rest = text[:order.start()] + text[order.end():] if order else text
    for name in sorted(set(area_ranks[layer]) & {a for a in all_areas if layer_of_area(a) == layer}):
        if f"`{name}/" not in rest and f"`{name}`" not in rest and not re.search(rf"^## {name}\b", rest, re.M):
            found.append(f"{where}: the area {name} is named nowhere")
    for names in re.findall(r"fuzz\s+targets?\s+((?:`[a-z0-9-]+`(?:,?\s+(?:and\s+)?)?)+)", text):
        for name in re.findall(r"`([a-z0-9-]+)`", names):
            if name not in added:
                found.append(f"{where}: the fuzz target {name} is none that fuzz/CMakeLists.txt adds for {layer}")
    if layer == "korvane":
        found += elsewhere_problems(where, text)
    return found


readme = root / "README.md"
fuzz_cmake = root / "fuzz" / "CMakeLists.txt"
fuzz_text = fuzz_cmake.read_text(encoding="utf-8") if fuzz_cmake.is_file() else ""
# The layers' targets name themselves first; the application's after its program and library.
targets = re.findall(r"^\s*(qor|lindavo|korvane|product)_add_fuzz_target\(([\w-]+)", fuzz_text, re.M) + re.findall(
    r"^\s*(softphone)_add_fuzz_target\([\w-]+\s+[\w-]+\s+([\w-]+)", fuzz_text, re.M)
for layer in area_ranks:
    guide = root / layer / "README.md"
    if guide.is_file():
        problems += guide_problems(layer, guide.read_text(encoding="utf-8"),
                                   [name for owner, name in targets if owner == layer])

if readme.is_file():
    text = readme.read_text(encoding="utf-8")
    added = [name for _, name in targets]
    fuzz_rows = table_rows(text, "| Target | What it reads |")
    if fuzz_rows is None:
        problems.append("README.md: no fuzz table")
    else:
        listed = []
        for cell in fuzz_rows:
            names = re.findall(r"`([^`]+)`", cell)
            if len(names) != 1:
                problems.append(f"README.md: the fuzz table's row {cell} should name one target")
            listed += names
        for name in added:
            if name not in listed:
                problems.append(f"README.md: the fuzz table has no row for the target {name}")
        for name in listed:
            if name not in added:
                problems.append(f"README.md: the fuzz table names {name}, a target fuzz/CMakeLists.txt does not add")
    layout_rows = table_rows(text, "| Path | Contents |")
    if layout_rows is None:
        problems.append("README.md: no Layout table")
    else:
        paths = [cell.strip("`").rstrip("/") for cell in layout_rows]
        folders = [source / a for a in sorted(areas)] + [
            folder for layer in upper_layers if layer.is_dir() for folder in sorted(layer.iterdir())
            if folder.is_dir() and folder.name not in not_areas]
        folders += sorted(p for p in (root / "bench").iterdir() if p.is_dir()) if (root / "bench").is_dir() else []
        for folder in folders:
            if str(folder.relative_to(root)) not in paths:
                problems.append(f"README.md: the Layout table has no row for {folder.relative_to(root)}")
        for path in paths:
            if "<" not in path and not path.startswith("build/") and not (root / path).exists():
                problems.append(f"README.md: the Layout table names {path}, which does not exist")

print("\n".join(problems) if problems else "layout ok")
sys.exit(1 if problems else 0)
