#!/usr/bin/python3
"""Records the first request that each peer sends into this folder: sipp's built-in uac scenario and a
baresip that dials. Both send to a UDP socket of this script on 127.0.0.1; nothing answers them.

After recording, write the expected trees with
    QOR_TEST_WRITE_SIP_CORPUS=1 build/test/qor/tests/qor_tests --gtest_filter='SipCorpus.Every*'
and review the new .xml files before committing them.

Usage: qor/tests/data/sip/record-peers.py
"""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_datagram(command, listener):
    peer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        listener.settimeout(10)
        return listener.recvfrom(65536)[0]
    finally:
        os.killpg(peer.pid, signal.SIGTERM)
        peer.wait()


# The account module reads the accounts file; the menu module runs "/dial"; no audio device module.
def baresip_folder(folder, port):
    modules = next(p for p in subprocess.run(["dpkg", "-L", "baresip-core"], capture_output=True, text=True,
                                             check=True).stdout.split() if p.endswith("/g711.so"))
    (folder / "config").write_text(f"sip_listen 127.0.0.1:{port}\nmodule_path {os.path.dirname(modules)}\n"
                                   "module g711.so\nmodule_app account.so\nmodule_app menu.so\n")
    (folder / "accounts").write_text(f"<sip:recorder@127.0.0.1:{port}>;regint=0\n")


def main():
    for program in ("sipp", "baresip"):
        if not shutil.which(program):
            sys.exit(f"{program} is missing: run scripts/install-deps")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener:
        listener.bind(("127.0.0.1", 0))
        target = listener.getsockname()[1]
        sipp = ["sipp", "-sn", "uac", f"127.0.0.1:{target}", "-i", "127.0.0.1", "-p", str(free_port(socket.SOCK_DGRAM)),
                "-cp", str(free_port(socket.SOCK_DGRAM)), "-m", "1", "-nostdin"]
        (HERE / "sipp-uac-invite.sip").write_bytes(first_datagram(sipp, listener))
        with tempfile.TemporaryDirectory() as folder:
            baresip_folder(pathlib.Path(folder), free_port(socket.SOCK_DGRAM))
            baresip = ["baresip", "-f", folder, "-e", f"/dial sip:recorded@127.0.0.1:{target}", "-t", "10"]
            (HERE / "baresip-invite.sip").write_bytes(first_datagram(baresip, listener))
    print("recorded sipp-uac-invite.sip and baresip-invite.sip")


main()
