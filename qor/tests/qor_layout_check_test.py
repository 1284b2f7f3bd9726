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
    "korvane/shared/calls/Call.h": '#include "sipua/Agent.h"\n',
    "korvane/linux/Device.h": "",
    "softphone_gui/main.cpp": '#include "calls/Call.h"\n',
    "fuzz/lindavo_agent_fuzz.cpp": '#include "sipua/Agent.h"\n',
    "bench/lindavo/Agent_bench.cpp": '#include "sipua/Agent.h"\n',
}

# Each plants one include into the tree and names the complaint it must draw; None: the tree stays in order.
cases = [
    ("an area includes itself", "qor/src/net/qor_net.cpp", "net/qor_net.h", None),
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
    ("the protocol stack includes the engine", "lindavo/src/sipua/Agent.cpp", "calls/Call.h",
     "korvane, a layer above lindavo"),
    ("the engine includes the protocol stack", "korvane/shared/calls/Call.cpp", "sipua/Agent.h", None),
    ("the engine's platform code includes its own", "korvane/linux/Device.cpp", "Device.h", None),
    ("an engine area includes the engine's platform", "korvane/shared/calls/Call.cpp", "Device.h",
     "a private header of the engine's platform layer"),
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

    def test_area_without_a_place_in_the_order(self):
        tree = dict(base_tree)
        tree["qor/src/audio/qor_audio.h"] = ""
        status, output = run(tree)
        self.assertEqual(status, 1)
        self.assertIn("qor/src/audio: an area without a place in the area order", output)


if __name__ == "__main__":
    unittest.main()
