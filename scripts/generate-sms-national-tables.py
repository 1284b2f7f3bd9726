#!/usr/bin/python3
"""Writes qor/src/protocols/qor_protocol_sms_national_tables.inc from the national language shift tables
of 3GPP TS 23.038 V18.0.0 Annex A (locking shift A.3.1, A.3.3 to A.3.13; single shift A.2.1 to A.2.13).

The input is tab-separated, one line per septet the standard fills:
    language  name  locking|single  section  0xNN  U+XXXX|ESC  character
Positions without a line are empty or reserved. Language 0 (the default alphabet and its extension
table) is not in the input: it is qor::gsm0338's, read here from qor/src/text/qor_gsm.cpp for the checks.

The tables get their particulars: U+0020 at every empty or reserved position and at the escape 0x1B of the
single shift tables, U+00A0 at the escape of the locking tables, and U+00E7 (small c with cedilla) at 0x09 of
the Turkish locking table, where the standard prints the capital. Any other input stops the run.

Usage: scripts/generate-sms-national-tables.py PATH/national-tables.tsv
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "qor" / "src" / "protocols" / "qor_protocol_sms_national_tables.inc"
GSM_SOURCE = ROOT / "qor" / "src" / "text" / "qor_gsm.cpp"

EXPECTED_SHA256 = "43cbf75cea80ea5d9c8330edb62a2621154e459792d013f37f5803d29fc77334"
EXPECTED_LINES = 2318
NAMES = ["Unspecified", "Turkish", "Spanish", "Portuguese", "Bengali", "Gujarati", "Hindi", "Kannada",
         "Malayalam", "Oriya", "Punjabi", "Tamil", "Telugu", "Urdu"]
LOCKING_LANGUAGES = [1] + list(range(3, 14))
SINGLE_LANGUAGES = list(range(1, 14))
SPACE = 0x20
NO_BREAK_SPACE = 0xA0
SMALL_C_CEDILLA = 0xE7
CAPITAL_C_CEDILLA = 0xC7
ESCAPE = 0x1B
DEFAULT_EXTENSION = {0x0A: 0x000C, 0x14: 0x005E, 0x28: 0x007B, 0x29: 0x007D, 0x2F: 0x005C, 0x3C: 0x005B,
                     0x3D: 0x007E, 0x3E: 0x005D, 0x40: 0x007C, 0x65: 0x20AC}


def fail(message):
    sys.exit(f"generate-sms-national-tables: {message}")


def read_input(path):
    data = path.read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    if digest != EXPECTED_SHA256:
        fail(f"{path} has SHA-256 {digest}, not the reviewed {EXPECTED_SHA256}")
    filled = {}
    count = 0
    for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 7:
            fail(f"line {number}: {len(fields)} columns")
        language, name, kind, section, septet, code, _ = fields
        language = int(language)
        if not 1 <= language <= 13 or NAMES[language] != name:
            fail(f"line {number}: language {language} {name}")
        expected_section = ("A.3." if kind == "locking" else "A.2.") + str(language)
        if kind not in ("locking", "single") or section != expected_section:
            fail(f"line {number}: table {kind} {section}")
        if not re.fullmatch(r"0x[0-7][0-9A-F]", septet):
            fail(f"line {number}: septet {septet}")
        position = int(septet, 16)
        if code == "ESC":
            if position != ESCAPE:
                fail(f"line {number}: escape at {septet}")
            value = None
        elif re.fullmatch(r"U\+[0-9A-F]{4,6}", code):
            value = int(code[2:], 16)
        else:
            fail(f"line {number}: code point {code}")
        key = (kind, language)
        table = filled.setdefault(key, {})
        if position in table:
            fail(f"line {number}: {kind} table of language {language} lists {septet} twice")
        table[position] = value
        count += 1
    if count != EXPECTED_LINES:
        fail(f"{count} lines, not {EXPECTED_LINES}")
    if sorted(l for k, l in filled if k == "locking") != LOCKING_LANGUAGES:
        fail("unexpected set of locking shift tables")
    if sorted(l for k, l in filled if k == "single") != SINGLE_LANGUAGES:
        fail("unexpected set of single shift tables")
    return filled


def complete(kind, filled):
    """The 128 code points of a table with the particulars applied."""
    table = []
    for position in range(128):
        if position == ESCAPE:
            if filled.get(position, "absent") is not None:
                fail(f"{kind} table lacks the escape at 0x1B")
            table.append(NO_BREAK_SPACE if kind == "locking" else SPACE)
        else:
            table.append(filled.get(position, SPACE))
    return table


def read_default_tables():
    text = GSM_SOURCE.read_text(encoding="utf-8")

    def array(name):
        match = re.search(r"const uint32_t " + name + r"\[128\] = \{(.*?)\};", text, re.S)
        if not match:
            fail(f"{GSM_SOURCE} has no {name}")
        values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]+)", match.group(1))]
        if len(values) != 128:
            fail(f"{name} has {len(values)} entries")
        return values

    return array("to_unicode"), array("extension_to_unicode")


def check(locking, single, default_locking, default_extension):
    """Stops unless the tables hold the particulars the codec relies on."""

    def expect(condition, message):
        if not condition:
            fail(message)

    expect(default_locking[0x09] == SMALL_C_CEDILLA, "default alphabet: U+00E7 at 0x09")
    expect(default_locking[ESCAPE] == NO_BREAK_SPACE, "default alphabet: U+00A0 at 0x1B")
    expect(default_locking[0x20] == SPACE, "default alphabet: U+0020 at 0x20")
    for position, value in enumerate(default_extension):
        expect(value == DEFAULT_EXTENSION.get(position, SPACE), f"default extension table at 0x{position:02X}")
    for language, table in locking.items():
        expect(table[ESCAPE] == NO_BREAK_SPACE, f"locking {language}: U+00A0 at 0x1B")
        expect(table[0x20] == SPACE, f"locking {language}: U+0020 at 0x20")
    for language, table in single.items():
        expect(table[ESCAPE] == SPACE, f"single shift {language}: U+0020 at 0x1B")
    expect(locking[1][0x09] == SMALL_C_CEDILLA and locking[1][0x60] == SMALL_C_CEDILLA,
           "Turkish locking: U+00E7 at 0x09 and 0x60")
    expect(locking[1][0x0C] == 0x011F and single[1][0x67] == 0x011F, "Turkish: U+011F at locking 0x0C, single 0x67")
    expect(locking[7][0x24] == 0x0CAA and locking[7][0x3D] == 0x0CAA, "Kannada locking: U+0CAA at 0x24 and 0x3D")


def format_table(name, comment, table):
    lines = [f"// {comment}", f"const uint32_t {name}[128] = {{"]
    for row in range(0, 128, 8):
        lines.append("    " + " ".join(f"0x{v:04X}," for v in table[row:row + 8]))
    lines.append("};")
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    filled = read_input(pathlib.Path(sys.argv[1]))
    locking = {l: complete("locking", filled[("locking", l)]) for l in LOCKING_LANGUAGES}
    single = {l: complete("single", filled[("single", l)]) for l in SINGLE_LANGUAGES}
    # The codec reads 0x09 as the small letter, which the Turkish table also holds at 0x60.
    if locking[1][0x09] != CAPITAL_C_CEDILLA:
        fail("Turkish locking 0x09 is not the standard's U+00C7")
    locking[1][0x09] = SMALL_C_CEDILLA
    default_locking, default_extension = read_default_tables()
    check(locking, single, default_locking, default_extension)
    lines = [
        "// Generated by scripts/generate-sms-national-tables.py from the national language tables of",
        "// 3GPP TS 23.038 V18.0.0 Annex A (national-tables.tsv, SHA-256",
        f"// {EXPECTED_SHA256}); do not edit.",
        "// Empty and reserved positions hold U+0020; the escape 0x1B holds U+00A0 in locking shift tables,",
        "// U+0020 in single shift tables. Turkish locking 0x09 holds U+00E7 where the standard prints U+00C7.",
        "// clang-format off",
    ]
    for language in LOCKING_LANGUAGES:
        lines += format_table(f"locking_shift_{language}", f"{NAMES[language]} locking shift table (A.3.{language})",
                              locking[language])
    for language in SINGLE_LANGUAGES:
        lines += format_table(f"single_shift_{language}", f"{NAMES[language]} single shift table (A.2.{language})",
                              single[language])
    lines.append("// clang-format on")
    OUTPUT.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
