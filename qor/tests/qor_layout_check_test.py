#!/usr/bin/python3
"""Runs the layout check on small planted trees: each back include is refused, each include downwards passes.

Usage: qor_layout_check_test.py (the check is the qor_layout_check.py beside this file)
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

check = pathlib.Path(__file__).resolve().parent / "qor_layout_check.py"

# A tree in order: every area and layer includes only what lies below it.
base_tree = {
    "qor/src/core/qor_a.h": '#include "core/qor_b.h"\n',
    "qor/src/core/qor_b.h": "",
    "qor/src/text/qor_text.h": '#include "core/qor_a.h"\n',
    "qor/src/dsp/qor_dsp.h": '#include "core/qor_a.h"\n',
    "qor/src/net/qor_net.h": '#include "text/qor_text.h"\n',
    "qor/src/tls/qor_tls.h": '#include "net/qor_net.h"\n',
    "qor/src/sip/qor_sip.cpp": '#include "tls/qor_tls.h"\n',
    "qor/src/linux/qor_platform.cpp": '#include "sip/qor_sip.h"\n',
    "qor/src/sip/qor_sip.h": "",
    "qor/tests/core/qor_a_test.cpp": '#include "sip/qor_sip.h"\n',
    "lindavo/src/sipua/Agent.h": '#include "sip/qor_sip.h"\n',
    "lindavo/src/rtp/Rtp.h": "",
    "lindavo/src/siphone/Phone.h": '#include "sipua/Agent.h"\n#include "rtp/Rtp.h"\n',
    "korvane/shared/Call/Call.h": '#include "siphone/Phone.h"\n',
    "korvane/shared/Registrator/Registrator_Agent.h": '#include "Call/Call.h"\n',
    "korvane/shared/Context/Context.h": '#include "Registrator/Registrator_Agent.h"\n',
    "korvane/linux/Device.h": "",
    "product_library/shared/Context/Product_Context.h": '#include "Context/Context.h"\n',
    "softphone_gui/main.cpp": '#include "Context/Context.h"\n',
    "softphone_gui/MainWindow/MainWindow.h": '#include "Context/Context.h"\n',
    "softphone_gui/tests/MainWindow_test.cpp": '#include <sys/stat.h>\n#include "MainWindow/MainWindow.h"\n',
    "fuzz/lindavo_agent_fuzz.cpp": '#include "sipua/Agent.h"\n',
    "bench/lindavo/Agent_bench.cpp": '#include "sipua/Agent.h"\n',
}

# Each plants one include into the tree and names the complaint it must draw; None: the tree stays in order.
cases = [
    ("an area includes itself", "qor/src/net/qor_net.cpp", "net/qor_net.h", None),
    ("an application area includes the engine", "softphone_gui/MainWindow/MainWindow.cpp", "Context/Context.h",
     None),
    ("the engine includes an application area", "korvane/shared/Context/Context.cpp", "MainWindow/MainWindow.h",
     "softphone_gui, a layer above korvane"),
    ("an area includes a lower one", "qor/src/crypto/qor_c.cpp", "text/qor_text.h", None),
    ("core includes text", "qor/src/core/qor_b.cpp", "text/qor_text.h", "text is not below core"),
    ("a header includes a higher area", "qor/src/files/qor_f.h", "crypto/qor_c.h", "crypto is not below files"),
    ("net includes tls", "qor/src/net/qor_net.cpp", "tls/qor_tls.h", "tls is not below net"),
    ("the communicator builds TLS sockets itself", "qor/src/net/qor_net_communicator2.cpp", "tls/qor_tls.h",
     "tls is not below net"),
    ("tls includes sip", "qor/src/tls/qor_tls.cpp", "sip/qor_sip.h", "sip is not below tls"),
    ("text includes dsp beside it", "qor/src/text/qor_t.cpp", "dsp/qor_dsp.h", "dsp is not below text"),
    ("qor includes the protocol stack", "qor/src/sip/qor_s.cpp", "sipua/Agent.h", "a layer above qor"),
    ("a qor test includes the protocol stack", "qor/tests/sip/qor_s_test.cpp", "sipua/Agent.h",
     "a layer above qor"),
    ("a qor fuzz target includes the protocol stack", "fuzz/qor_s_fuzz.cpp", "sipua/Agent.h", "a layer above qor"),
    ("a qor benchmark includes the protocol stack", "bench/qor/qor_s_bench.cpp", "sipua/Agent.h",
     "a layer above qor"),
    ("the protocol stack includes the engine", "lindavo/src/sipua/Agent.cpp", "Call/Call.h",
     "korvane, a layer above lindavo"),
    ("the phone includes the user agent", "lindavo/src/siphone/Phone.cpp", "sipua/Agent.h", None),
    ("the user agent includes the phone", "lindavo/src/sipua/Agent.cpp", "siphone/Phone.h",
     "siphone is not below sipua"),
    ("rtp includes sipua beside it", "lindavo/src/rtp/Rtp.cpp", "sipua/Agent.h", "sipua is not below rtp"),
    ("a stack test includes the phone", "lindavo/tests/sipua/Agent_test.cpp", "siphone/Phone.h", None),
    ("the engine includes the protocol stack", "korvane/shared/Call/Call.cpp", "sipua/Agent.h", None),
    ("an agent includes the call model", "korvane/shared/Registrator/Registrator_Agent.cpp", "Call/Call.h", None),
    ("an agent includes the engine context", "korvane/shared/Registrator/Registrator_Agent.cpp",
     "Context/Context.h", "Context is not below Registrator"),
    ("the call model includes an agent", "korvane/shared/Call/Call.h", "Registrator/Registrator_Agent.h",
     "Registrator is not below Call"),
    ("an engine test includes the context", "korvane/tests/Registrator/Registrator_Agent_test.cpp",
     "Context/Context.h", None),
    ("the engine's platform code includes its own", "korvane/linux/Device.cpp", "Device.h", None),
    ("an engine area includes the engine's platform", "korvane/shared/Call/Call.cpp", "Device.h",
     "a private header of the engine's platform layer"),
    ("the product library includes the engine", "product_library/shared/Context/Product_Call.cpp", "Call/Call.h",
     None),
    ("the engine includes the product library's area of the same name", "korvane/shared/Context/Context.cpp",
     "Context/Product_Context.h", "product_library, a layer above korvane"),
    ("the application includes the product library", "softphone_gui/window.cpp", "Context/Product_Context.h", None),
]


def run(tree):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text in tree.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        result = subprocess.run([sys.executable, str(check), str(root)], capture_output=True, text=True)
        return result.returncode, result.stdout


class LayoutCheck(unittest.TestCase):
    def test_tree_in_order_passes(self):
        self.assertEqual(run(base_tree), (0, "layout ok\n"))

    def test_planted_includes(self):
        for title, path, included, complaint in cases:
            with self.subTest(title):
                tree = dict(base_tree)
                tree["qor/src/crypto/qor_c.h"] = ""
                tree[path] = tree.get(path, "") + f'#include "{included}"\n'
                status, output = run(tree)
                if complaint is None:
                    self.assertEqual((status, output), (0, "layout ok\n"))
                else:
                    self.assertEqual(status, 1, output)
                    self.assertIn(f'{path}: "{included}"', output)
                    self.assertIn(complaint, output)
                    self.assertEqual(output.count("\n"), 1, output)

    def test_private_names_of_the_stack(self):
        private = " is a private name of the protocol stack"
        for path, used, complaint in [
                ("korvane/shared/Call/Call_Sip.cpp", "Siphone::Private::BasicCall::State",
                 "korvane/shared/Call/Call_Sip.cpp: Siphone::Private::BasicCall" + private),
                ("softphone_gui/main.cpp", "Rtp::Private::AudioIo",
                 "softphone_gui/main.cpp: Rtp::Private::AudioIo" + private),
                ("korvane/shared/Call/Call_Sip.cpp", "Siphone::CallState", None),
                ("lindavo/src/siphone/Phone.cpp", "Rtp::Private::AudioIo", None),
                ("korvane/tests/Call/Call_Sip_test.cpp", "Siphone::Private::BasicCall", None)]:
            with self.subTest(f"{path} names {used}"):
                tree = dict(base_tree)
                tree[path] = tree.get(path, "") + f"using Name = {used};\n"
                self.assertEqual(run(tree), (1, complaint + "\n") if complaint else (0, "layout ok\n"))

    def test_area_without_a_place_in_the_order(self):
        for header, area in [("qor/src/audio/qor_audio.h", "qor/src/audio"),
                             ("lindavo/src/video/Video.h", "lindavo/src/video"),
                             ("korvane/shared/Gadget/Gadget.h", "korvane/shared/Gadget")]:
            with self.subTest(area):
                tree = dict(base_tree)
                tree[header] = ""
                status, output = run(tree)
                self.assertEqual((status, output), (1, f"{area}: an area without a place in the area order\n"))


# A README whose tables follow base_tree, and the fuzz targets the tree adds.
readme = """# tree

## Layout

| Path | Contents |
| --- | --- |
| `qor/src/core` | core |
| `qor/src/text` | text |
| `qor/src/dsp` | dsp |
| `qor/src/net` | net |
| `qor/src/tls` | tls |
| `qor/src/sip` | sip |
| `qor/src/linux` | the platform layer |
| `lindavo/src/sipua` | the user agent |
| `lindavo/src/rtp` | media |
| `lindavo/src/siphone` | the phone |
| `korvane/shared/Call` | calls |
| `korvane/shared/Registrator` | agents |
| `korvane/shared/Context` | the context |
| `product_library/shared/Context` | the product's context |
| `softphone_gui/MainWindow` | the window |
| `bench/lindavo` | benchmarks |
| `build/test` | made by the build |

## Fuzzing

| Target | What it reads |
| --- | --- |
| `agent` | the agent |
"""
fuzz_cmake = "lindavo_add_fuzz_target(agent lindavo_agent_fuzz.cpp)\n"

# Each edits the README or fuzz/CMakeLists.txt of that tree and names the complaints it must draw.
readme_cases = [
    ("a target without a row", "fuzz/CMakeLists.txt", fuzz_cmake + "qor_add_fuzz_target(xml qor_xml_fuzz.cpp)\n",
     ["the fuzz table has no row for the target xml"]),
    ("an application target without a row", "fuzz/CMakeLists.txt",
     fuzz_cmake + "softphone_add_fuzz_target(softphone softphone_desktop command-message s_fuzz.cpp)\n",
     ["the fuzz table has no row for the target command-message"]),
    ("a row without a target", "fuzz/CMakeLists.txt", "",
     ["the fuzz table names agent, a target fuzz/CMakeLists.txt does not add"]),
    ("a row of two targets", "README.md", readme.replace("| `agent` |", "| `agent`, `xml` |"),
     ["the fuzz table's row `agent`, `xml` should name one target",
      "the fuzz table names xml, a target fuzz/CMakeLists.txt does not add"]),
    ("an area without a row", "README.md", readme.replace("| `lindavo/src/rtp` | media |\n", ""),
     ["the Layout table has no row for lindavo/src/rtp"]),
    ("an application area without a row", "README.md",
     readme.replace("| `softphone_gui/MainWindow` | the window |\n", ""),
     ["the Layout table has no row for softphone_gui/MainWindow"]),
    ("a benchmark folder without a row", "README.md", readme.replace("| `bench/lindavo` | benchmarks |\n", ""),
     ["the Layout table has no row for bench/lindavo"]),
    ("a row for a folder that is gone", "README.md", readme.replace("| `qor/src/dsp` |", "| `qor/src/video` |"),
     ["the Layout table has no row for qor/src/dsp", "the Layout table names qor/src/video, which does not exist"]),
]


class ReadmeTables(unittest.TestCase):
    def tree(self):
        tree = dict(base_tree)
        tree["README.md"] = readme
        tree["fuzz/CMakeLists.txt"] = fuzz_cmake
        return tree

    def test_tables_that_follow_the_tree_pass(self):
        self.assertEqual(run(self.tree()), (0, "layout ok\n"))

    def test_drifted_tables(self):
        for title, path, text, complaint in readme_cases:
            with self.subTest(title):
                tree = self.tree()
                tree[path] = text
                status, output = run(tree)
                self.assertEqual(status, 1, output)
                self.assertEqual(output.splitlines(), ["README.md: " + line for line in complaint], output)



def stated_order_of(layer):
    """The area order the check holds for the layer, read from its complaint about a guide without one."""
    output = run(dict(base_tree, **{f"{layer}/README.md": "Area order: none.\n"}))[1]
    return output.split("the area order is not the check's: ", 1)[1].splitlines()[0]


# The engine's guide of base_tree: its order, its areas named, a fuzz target of the engine, and the table of the files
# that live in another area's folder, which holds one row.
guide = """# the engine

Area order (an area includes only the areas before it): {order}.

`Call/Call.h` is the call, `Registrator/Registrator_Agent.h` the agent, `Context/Context.h` the context; the fuzz
target `calls` feeds the call.

| Files | Their namespace's area | Why they live here |
| --- | --- | --- |
| `Context/Call_*` | `Call` | the handler needs the agents |
"""
guide_tree = {"korvane/shared/Context/Call_Handler.cpp": '#include "Registrator/Registrator_Agent.h"\n',
              "fuzz/CMakeLists.txt": "korvane_add_fuzz_target(calls korvane_calls_fuzz.cpp)\n"}

# Each edits the engine's guide or plants a file and names the complaints it must draw.
guide_cases = [
    ("an area order of another shape", lambda g: g.replace("Area order (an area includes only the areas before it): ",
                                                           "Area order (an area includes only the areas before it): "
                                                           "Interface < "), None,
     ["korvane/README.md: the area order is not the check's: "]),
    ("an area named nowhere", lambda g: g.replace("`Registrator/Registrator_Agent.h` the agent, ", ""), None,
     ["korvane/README.md: the area Registrator is named nowhere"]),
    ("a fuzz target the layer does not add", lambda g: g.replace("`calls`", "`dials`"), None,
     ["korvane/README.md: the fuzz target dials is none that fuzz/CMakeLists.txt adds for korvane"]),
    ("a file in another area's folder without a row", lambda g: g,
     ("korvane/shared/Registrator/Call_Dialer.h", ""),
     ["korvane/README.md: Registrator/Call_Dialer.h lives in another area's folder and has no row"]),
    ("a row naming another namespace's area", lambda g: g.replace("| `Call` |", "| `Registrator` |"), None,
     ["korvane/README.md: Context/Call_Handler.cpp keeps the namespace of Call, not Registrator"]),
    ("a row matching no file", lambda g: g.replace("`Context/Call_*`", "`Context/Call_*`, `Bridge/Rtp_*`"), None,
     ["korvane/README.md: Bridge/Rtp_* matches no file that lives in another area's folder"]),
    ("no table while a file lives in another area's folder", lambda g: g[:g.index("| Files")], None,
     ["korvane/README.md: no table of the files that live in another area's folder"]),
]


class LayerGuides(unittest.TestCase):
    def tree(self, edit=lambda g: g, planted=None):
        tree = dict(base_tree, **guide_tree)
        tree["korvane/README.md"] = edit(guide.format(order=stated_order_of("korvane")))
        if planted:
            tree[planted[0]] = planted[1]
        return tree

    def test_a_guide_that_follows_the_tree_passes(self):
        self.assertEqual(run(self.tree()), (0, "layout ok\n"))

    def test_drifted_guides(self):
        for title, edit, planted, complaints in guide_cases:
            with self.subTest(title):
                status, output = run(self.tree(edit, planted))
                self.assertEqual(status, 1, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), len(complaints), output)
                for line, complaint in zip(lines, complaints):
                    self.assertTrue(line.startswith(complaint), output)


if __name__ == "__main__":
    unittest.main()
