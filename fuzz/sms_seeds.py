# Writes incoming SMS bodies (relay data around a deliver and a status report, both alone) and texts in the
# default alphabet, a national table and UCS-2 into the corpus folder given.
import os, sys

deliver = bytes.fromhex("040B919471123456F80000213041908520 8A05C8329BFD06".replace(" ", ""))
report = bytes.fromhex("062A0B919471123456F82130419085208A2130419095958A00")
concatenated = bytes.fromhex("440B919471123456F800002130419085208A0C050003010201C8329BFD06")


def relay(tpdu, reference):
    return bytes([1, reference]) + bytes.fromhex("0591947121F300") + bytes([len(tpdu)]) + tpdu


seeds = {
    "rp-deliver": relay(deliver, 5),
    "rp-report": relay(report, 6),
    "rp-concatenated": relay(concatenated, 7),
    "deliver": deliver,
    "report": report,
    "text-default": b"\x00Hello {world} \xe2\x82\xac",
    "text-turkish": b"\x01" + "ğüşİ".encode(),
    "text-kannada": b"\x07" + "ಪ ಕನ್ನಡ".encode(),
    "text-ucs2": b"\x00" + ("Жив 😀" * 20).encode(),
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
