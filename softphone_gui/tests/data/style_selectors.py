#!/usr/bin/env python3
"""Lists the style rules that name a form's widget under a class the form does not make it.

Usage: style_selectors.py REPOSITORY_ROOT

A rule "Class#name" applies only to a widget of that class or one derived from it. For every such selector of the
application's style sheets whose object name a form (a .ui file) gives a widget, the script checks that the widget's
class is Class or derives from it, and prints "sheet<TAB>selector<TAB>form classes" for each that does not: such a
rule never applies (a picture, colour or frame the sheet means to set is missing). A selector that begins with a
class ("CallProgressScreen QPushButton#recordCallButton") is checked against the widgets of that class's form only,
and not at all when no form makes that class. Exits with 1 when the classes of the application cannot be read.
"""

import pathlib
import re
import sys

# The bases of the Qt classes the forms make, as Qt declares them.
QT_BASES = {
    "QAbstractButton": "QWidget", "QPushButton": "QAbstractButton", "QToolButton": "QAbstractButton",
    "QCheckBox": "QAbstractButton", "QRadioButton": "QAbstractButton", "QFrame": "QWidget", "QLabel": "QFrame",
    "QLineEdit": "QWidget", "QAbstractScrollArea": "QFrame", "QTextEdit": "QAbstractScrollArea",
    "QTextBrowser": "QTextEdit", "QPlainTextEdit": "QAbstractScrollArea", "QScrollArea": "QAbstractScrollArea",
    "QAbstractItemView": "QAbstractScrollArea", "QListView": "QAbstractItemView", "QListWidget": "QListView",
    "QTreeView": "QAbstractItemView", "QTableView": "QAbstractItemView", "QTableWidget": "QTableView",
    "QAbstractSlider": "QWidget", "QSlider": "QAbstractSlider", "QScrollBar": "QAbstractSlider",
    "QAbstractSpinBox": "QWidget", "QSpinBox": "QAbstractSpinBox", "QProgressBar": "QWidget",
    "QComboBox": "QWidget", "QStackedWidget": "QFrame", "QTabWidget": "QWidget", "QToolBar": "QWidget",
    "QGroupBox": "QWidget", "QSplitter": "QFrame", "QDialog": "QWidget", "QMainWindow": "QWidget",
    "QMenu": "QWidget", "QVideoWidget": "QWidget", "QWebEngineView": "QWidget", "QWidget": None,
}

SELECTOR = re.compile(r"(?<![\w#.-])([A-Z]\w*)#(\w+)")
FORM_CLASS = re.compile(r"<class>(\w+)</class>")
FORM_WIDGET = re.compile(r'<widget class="(\w+)" name="(\w+)"')
COMMENT = re.compile(r"/\*.*?\*/", re.S)
RULE = re.compile(r"([^{}]+)\{[^{}]*\}")
CLASS_BASE = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+(\w+)")


def main(root):
    gui = root / "softphone_gui"
    bases = dict(QT_BASES)
    for header in sorted(gui.rglob("*.h")):
        if "tests" in header.relative_to(gui).parts:
            continue
        for derived, base in CLASS_BASE.findall(header.read_text(encoding="utf-8")):
            bases.setdefault(derived, base)
    if len(bases) == len(QT_BASES):
        print("no classes of the application found under " + str(gui), file=sys.stderr)
        return 1
    # Per form class, the class of each widget name; under None, those of every form.
    forms = {None: {}}
    for form in sorted(gui.rglob("*.ui")):
        if "tests" in form.relative_to(gui).parts:
            continue
        text = form.read_text(encoding="utf-8")
        owner = FORM_CLASS.search(text)
        for cls, name in FORM_WIDGET.findall(text):
            for key in (None, owner.group(1) if owner else None):
                forms.setdefault(key, {}).setdefault(name, set()).add(cls)

    def lineage(cls):
        seen = []
        while cls and cls not in seen:
            seen.append(cls)
            cls = bases.get(cls)
        return seen

    found = set()
    for sheet in sorted((gui / "Resources").rglob("*.css")):
        text = COMMENT.sub("", sheet.read_text(encoding="utf-8"))
        for selectors in RULE.findall(text):
            for selector in selectors.split(","):
                words = selector.split()
                within = words[0] if len(words) > 1 and re.fullmatch(r"[A-Z]\w*", words[0]) else None
                if within not in forms:
                    continue  # inside a screen no form makes: its widgets are made in code
                for cls, name in SELECTOR.findall(selector):
                    made = forms[within].get(name)
                    if made and not any(cls in lineage(form_class) for form_class in made):
                        found.add(f"{sheet.relative_to(root)}\t{cls}#{name}\t{' '.join(sorted(made))}")
    for line in sorted(found):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
