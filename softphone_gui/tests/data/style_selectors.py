#!/usr/bin/env python3
"""Lists the style rules that name a form's widget under a class the form does not make it.

Usage: style_selectors.py REPOSITORY_ROOT

A rule "Class#name" applies only to a widget of that class or one derived from it. For every such selector of the
application's style sheets whose object name some form (a .ui file) gives a widget, the script checks that the
widget's class is Class or derives from it, and prints "sheet<TAB>selector<TAB>form classes" for each that does not:
such a rule never applies (a picture, colour or frame the sheet means to set is missing). Exits with 1 when the
classes of the application cannot be read.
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
FORM_WIDGET = re.compile(r'<widget class="(\w+)" name="(\w+)"')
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
    forms = {}
    for form in sorted(gui.rglob("*.ui")):
        if "tests" in form.relative_to(gui).parts:
            continue
        for cls, name in FORM_WIDGET.findall(form.read_text(encoding="utf-8")):
            forms.setdefault(name, set()).add(cls)

    def lineage(cls):
        seen = []
        while cls and cls not in seen:
            seen.append(cls)
            cls = bases.get(cls)
        return seen

    for sheet in sorted((gui / "Resources").rglob("*.css")):
        for cls, name in sorted(set(SELECTOR.findall(sheet.read_text(encoding="utf-8")))):
            made = forms.get(name)
            if made and not any(cls in lineage(form_class) for form_class in made):
                print(f"{sheet.relative_to(root)}\t{cls}#{name}\t{' '.join(sorted(made))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
