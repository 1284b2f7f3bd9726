#!/usr/bin/env python3
"""Lists every text key that the application's screens look up through the GUI translation lookup.

Usage: translation_keys.py REPOSITORY_ROOT

Prints one line per key and call shape, "key<TAB>arguments<TAB>counted": the number of arguments the call fills
in and whether it asks for a plural form (a count). Keys come from the literals of the key argument (both sides of
a condition), through the functions and lambdas that hand one of their parameters on as the key (followed to their
callers), and from the few tables of keys that a call indexes (KEY_TABLES below). A key argument that is none of
these is a key built at run time: the script names it and exits with 1, so that its keys get a table here.
"""

import pathlib
import re
import sys

# The lookup's two spellings: the Qt one of the application and the engine's, which the product layer and the
# engine's platform layer call for the texts they show through the application.
LOOKUPS = ("GuiTranslate::translate", "Softphone::Gui::translate", "Gui::translate")
# The folders whose sources show texts, and the lookup's own definitions, which pass their key on.
SOURCE_FOLDERS = ("softphone_gui", "product_library/shared", "korvane/linux")
DEFINITIONS = ("softphone_gui/Utils/GuiTranslate.cpp", "softphone_gui/Utils/GuiTranslate.h")

# The key arguments that index a table of keys: (file, argument) -> (file of the table, pattern of its keys).
KEY_TABLES = {
    ("softphone_gui/Utils/CallUtils.cpp", "stateKeys[state]"): (
        "softphone_gui/Utils/CallUtils.cpp",
        r"stateKeys\[\] = \{(.*?)\};",
        r'"(\w+)"',
    ),
    ("softphone_gui/CallScreens/CallProgressScreen.cpp", "action.caption"): (
        "softphone_gui/CallScreens/CallProgressScreen.cpp",
        r"ActionButton& action : \{(.*?)\}\) \{",
        r'ActionButton\{[^,]*, "(\w+)"',
    ),
    ("softphone_gui/CallScreens/CallProgressScreen.cpp", "action.toolTip"): (
        "softphone_gui/CallScreens/CallProgressScreen.cpp",
        r"ActionButton& action : \{(.*?)\}\) \{",
        r'ActionButton\{[^,]*, "\w+", "(\w+)"',
    ),
    ("softphone_gui/CallScreens/ActiveCallsModel.cpp", "sections[i].titleKey"): (
        "softphone_gui/CallScreens/ActiveCallsModel.cpp",
        r"Section sections\[\] = \{(.*?)\};",
        r'\{"\w+", "([^"]+)"\}',
    ),
    ("softphone_gui/Widgets/MessageActivation/MessageActivationWidget.cpp", "statusTitleKey(status)"): (
        "softphone_gui/Widgets/MessageActivation/MessageActivationWidget.cpp",
        r"statusTitleKey\(.*?\n\}",
        r'return "(\w+)";',
    ),
    ("softphone_gui/Contacts/ContactSourceTitles.cpp", "entry->translationKey"): (
        "softphone_gui/Contacts/ContactSourceTitles.cpp",
        r"Entry entries\[\] = \{(.*?)\};",
        r'\{[^,{}]+, "(\w+)"',
    ),
    ("softphone_gui/Linux/ExternalCommandSource.cpp", "std::string(key.data(), size_t(key.size())).c_str()"): (
        "korvane/shared/Softphone/Softphone_DialAction.cpp",
        r"Label labels\[\] = \{(.*?)\};",
        r'\{\w+, "(\w+)"\}',
    ),
    ("softphone_gui/Provisioning/WizardPhoneNumberScreen.cpp", "warning"): (
        "softphone_gui/Provisioning/WizardPhoneNumber.cpp",
        r"warningKey\(.*?\n\}",
        r'return "(\w+)";',
    ),
    ("softphone_gui/MainWindow/MainApplicationScreen_Tabs.cpp", "tabTitleKeys[id]"): (
        "softphone_gui/MainWindow/MainApplicationScreen_Tabs.cpp",
        r"tabTitleKeys\[\] = \{(.*?)\};",
        r'"(\w+)"',
    ),
}

# The key arguments whose keys are the settings descriptions' own texts, data that the descriptions' test checks
# against the English tables: (file, argument).
DESCRIPTION_KEYS = {
    ("softphone_gui/Settings/Items/SettingsItemBaseWidget.cpp", "key.toUtf8().constData()"),
    ("softphone_gui/Settings/Items/SettingsItemTextFieldWidget.cpp", "pattern.toUtf8().constData()"),
    # The screen-share picker's screen names and window titles, shown translated when they name a key.
    ("softphone_gui/ScreenShare/ScreenShare.cpp", "text.toUtf8().constData()"),
}


def strip_comments(text):
    """The text with comments blanked out; string and character literals stay."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
            out.append(" ")
        elif text[i] in "\"'":
            quote = text[i]
            j = i + 1
            while j < len(text) and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i : j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """The top-level arguments of the call whose "(" is at start, and the position after its ")"."""
    arguments, depth, current, i = [], 0, [], start + 1
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            current.append(text[i : j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                arguments.append("".join(current).strip())
                return [a for a in arguments if a], i + 1
            depth -= 1
        elif c == "," and depth == 0:
            arguments.append("".join(current).strip())
            current = []
            i += 1
            continue
        current.append(c)
        i += 1
    raise ValueError("unbalanced call")


def top_level_literals(expression):
    """The string literals outside any nested call or brace: the keys of "a ? "x" : "y"" but not of "f("x")"."""
    literals, depth, i = [], 0, 0
    while i < len(expression):
        c = expression[i]
        if c == '"':
            j = i + 1
            while expression[j] != '"':
                j += 2 if expression[j] == "\\" else 1
            if depth == 0:
                literals.append(expression[i + 1 : j])
            i = j + 1
            continue
        depth += c in "([{"
        depth -= c in ")]}"
        i += 1
    return literals


def argument_count(expression):
    """The number of texts an arguments expression holds: "{}" or none 0, "{a, b}" 2; None for anything else."""
    if expression is None or expression == "{}":
        return 0
    if expression.startswith("{") and expression.endswith("}"):
        inner, _ = split_arguments("(" + expression[1:-1] + ")", 0)
        return len(inner)
    return None


SIGNATURE = re.compile(r"(\w+)\s*(?:=\s*\[[^\]]*\]\s*)?\(([^()]*)\)\s*(?:const\s*)?(?:->\s*[\w:<>]+\s*)?\{")


def parameter_names(parameters):
    names = []
    for parameter in split_arguments("(" + parameters + ")", 0)[0]:
        declaration = parameter.split("=")[0].strip()
        match = re.search(r"(\w+)\s*$", declaration)
        names.append(match.group(1) if match else "")
    return names


def enclosing_parameter(text, position, name):
    """(function, index) of the nearest definition before position that takes name as a parameter, or None."""
    found = None
    for match in SIGNATURE.finditer(text, 0, position):
        names = parameter_names(match.group(2))
        if name in names:
            found = (match.group(1), names.index(name))
    return found


class Collector:
    def __init__(self, root):
        self.root = root
        self.sources = {}
        for folder in SOURCE_FOLDERS:
            for path in sorted((root / folder).rglob("*")):
                relative = path.relative_to(root).as_posix()
                if path.suffix in (".cpp", ".h") and "/tests/" not in relative and relative not in DEFINITIONS:
                    self.sources[relative] = strip_comments(path.read_text(encoding="utf-8"))
        self.keys = set()
        self.errors = []
        self.followed = set()

    def table_keys(self, relative, argument):
        table = KEY_TABLES.get((relative, re.sub(r"\s+", " ", argument)))
        if table is None:
            return None
        source, region, pattern = table
        text = strip_comments((self.root / source).read_text(encoding="utf-8"))
        block = re.search(region, text, re.S)
        return re.findall(pattern, block.group(0) if block else "")

    def calls(self, relative, callee, key_index, arguments_index, count_index):
        """Each call of callee in the file: its key, arguments and count expressions."""
        text = self.sources[relative]
        pattern = re.compile(r"(?<![\w:.>])" + re.escape(callee) + r"\s*\(")
        for match in pattern.finditer(text):
            if callee not in LOOKUPS and SIGNATURE.match(text, match.start()):
                continue
            arguments, _ = split_arguments(text, match.end() - 1)
            if key_index >= len(arguments):
                continue

            def at(index):
                return arguments[index] if index is not None and index < len(arguments) else None

            yield match.start(), at(key_index), at(arguments_index), at(count_index)

    def follow(self, relative, callee, key_index, arguments_index=None, count_index=None, shape=None):
        """Lists the keys of every call of callee in the file. For a wrapper, shape is what its inner lookup fills
        in, (arguments, counted), with arguments None where the wrapper hands its caller's arguments on."""
        text = self.sources[relative]
        found = False
        for position, key, arguments, count in self.calls(relative, callee, key_index, arguments_index, count_index):
            found = True
            line = text.count("\n", 0, position) + 1
            filled = argument_count(arguments) if shape is None or shape[0] is None else shape[0]
            counted = shape[1] if shape else count is not None and count != "-1"
            forwarded = None
            if filled is None and re.fullmatch(r"\w+", arguments or ""):
                forwarded = enclosing_parameter(text, position, arguments)
            if filled is None and forwarded is None:
                self.errors.append(f"{relative}:{line}: arguments {arguments!r} of unknown size")
                continue
            keys = top_level_literals(key) or self.table_keys(relative, key)
            if keys is not None:
                if not keys:
                    self.errors.append(f"{relative}:{line}: the table of {key!r} has no keys")
                for listed in keys:
                    if filled is None:
                        self.errors.append(f"{relative}:{line}: arguments {arguments!r} of unknown size")
                    else:
                        self.keys.add((listed, filled, counted))
                continue
            if (relative, re.sub(r"\s+", " ", key)) in DESCRIPTION_KEYS:
                continue
            wrapper = enclosing_parameter(text, position, key) if re.fullmatch(r"\w+", key) else None
            if wrapper is None:
                self.errors.append(f"{relative}:{line}: the key {key!r} is built at run time")
                continue
            step = (relative, wrapper, forwarded, filled, counted)
            if step not in self.followed:
                self.followed.add(step)
                self.follow(relative, wrapper[0], wrapper[1], forwarded[1] if forwarded else None, None,
                            (filled, counted))
        if shape is not None and not found:
            self.errors.append(f"{relative}: {callee} hands its key on but has no caller in its file")

    def run(self):
        for relative in self.sources:
            for lookup in LOOKUPS:
                self.follow(relative, lookup, 0, 1, 2)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    collector = Collector(pathlib.Path(sys.argv[1]))
    collector.run()
    for error in collector.errors:
        print(error, file=sys.stderr)
    for key, filled, counted in sorted(collector.keys):
        print(f"{key}\t{filled}\t{int(counted)}")
    return 1 if collector.errors else 0


if __name__ == "__main__":
    sys.exit(main())
