#!/usr/bin/python3
"""Writes korvane/shared/CountryCode/CountryCode_DialingPrefixes.cpp from
shared/data/country-codes/dialing-prefixes.tsv.

The input is tab-separated, a header line, then one line per row in table order:
    prefix  iso2  iso3  name  pattern  source
pattern is the number of one of the 34 grouping patterns below; source says where iso3 and name came from.
The run stops, writing nothing, when the rows break a rule of the table: their count, the patterns' row counts,
the pattern each zone and country takes, the per-country row counts, the telling rows, digits-only prefixes,
names of at most 50 bytes.

Usage: scripts/gen-dialing-prefixes.py [--check]
With --check nothing is written and the exit status is 1 when the committed table differs.
"""
import collections
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INPUT = ROOT / "shared" / "data" / "country-codes" / "dialing-prefixes.tsv"
OUTPUT = ROOT / "korvane" / "shared" / "CountryCode" / "CountryCode_DialingPrefixes.cpp"

# Each a list of (count, before, after) groups; None stands for no character.
PATTERNS = {
    1: [(1, None, " "), (3, "(", ")"), (3, " ", None), (4, "-", " ")],
    2: [(3, None, " "), (3, None, " "), (3, None, " "), (3, None, " ")],
    3: [(2, None, " "), (5, None, " ")],
    4: [(1, None, " "), (3, "(", ")"), (3, " ", None), (2, "-", None), (2, "-", " ")],
    5: [(2, None, " "), (3, None, " ")],
    6: [(2, None, None), (3, "-", None), (2, "-", None), (4, "-", " ")],
    7: [(2, None, " "), (4, None, " ")],
    8: [(2, None, " "), (3, None, " "), (3, None, " "), (3, None, " ")],
    9: [(2, None, None), (2, "-", None), (3, "-", None), (4, "-", " ")],
    10: [(2, None, None), (2, "-", None), (4, "-", None), (3, "-", " ")],
    11: [(2, None, " "), (3, "(", ")"), (3, " ", " "), (4, None, " ")],
    12: [(2, None, " "), (2, None, " "), (3, None, " "), (2, None, " "), (2, None, " ")],
    13: [(2, None, " "), (1, None, " "), (2, None, " "), (2, None, " "), (2, None, " "), (2, None, " ")],
    14: [(2, None, " "), (2, "(", ")"), (4, " ", " "), (4, None, " ")],
    15: [(2, None, " "), (2, None, " ")],
    16: [(3, None, " "), (2, None, " "), (3, None, " "), (4, None, " ")],
    17: [(2, None, " "), (3, None, " "), (3, None, " "), (4, None, " ")],
    18: [(2, None, " "), (2, None, " "), (4, None, " "), (4, None, " ")],
    19: [(2, None, " "), (1, None, " "), (4, None, " "), (4, None, " ")],
    20: [(3, None, " "), (1, None, " "), (2, None, " "), (3, None, " ")],
    21: [(2, None, " "), (3, None, " "), (2, None, " "), (2, None, " "), (2, None, " ")],
    22: [(2, None, None), (1, "-", None), (4, "-", None), (4, "-", " ")],
    23: [(2, None, " "), (1, None, " "), (3, None, " "), (4, None, " ")],
    24: [(2, None, " "), (2, None, " "), (3, None, " "), (4, None, " ")],
    25: [(2, None, " "), (4, "(", ")"), (6, " ", " ")],
    26: [(2, None, " "), (4, None, " "), (6, None, None)],
    27: [(2, None, " "), (2, None, " "), (2, None, " "), (2, None, " "), (2, None, " ")],
    28: [(2, None, " "), (3, None, " "), (1, None, " ")],
    29: [(2, None, None), (1, "-", None), (3, "-", None), (4, "-", " ")],
    30: [(2, None, None), (2, "-", None), (4, "-", None), (4, "-", " ")],
    31: [(3, None, " "), (4, None, " "), (4, None, " ")],
    32: [(2, None, " "), (3, None, " "), (3, None, " "), (2, None, " "), (2, None, " ")],
    33: [(3, None, " "), (1, None, " "), (3, None, " "), (4, None, " ")],
    34: [(3, None, " "), (2, None, "-"), (3, None, "-"), (4, None, " ")],
}
PATTERN_ROWS = {1: 341, 2: 208, 3: 170, 4: 96, 5: 90, 6: 62, 7: 57, 8: 39, 9: 27, 10: 18, 11: 12, 12: 10, 13: 8,
                14: 6, 15: 6, 16: 3, 17: 3, 18: 3, 19: 3, 20: 2, 21: 2, 22: 2}
PATTERN_ROWS.update({n: 1 for n in range(23, 35)})
COUNTRY_ROWS = {"US": 287, "DE": 325, "RU": 92, "JP": 92, "CZ": 33, "CA": 27, "GB": 26, "KR": 20, "CH": 14,
                "FR": 8, "AU": 5, "XK": 4, "DO": 3, "KZ": 3, "PR": 2, "HU": 2, "PS": 2}
ROWS = 1180
COUNTRIES = 235
NAME_BYTES = 50

# (row, prefix, iso2, iso3, name, pattern) as the table must hold them.
TELLING_ROWS = [
    (1, "1202", "US", "USA", "USA, Washington D.C.", 1), (10, "1211", "US", "USA", "USA, Local community services", 1),
    (197, "1678", "US", "USA", "Georgia", 1), (198, "1682", "US", "USA", "Texas", 1),
    (248, "1800", "US", "USA", "USA, Toll free", 1), (340, "1", "", "?", "USA & Canada", 1),
    (373, "246", "DG", "DGA", "Diego Garcia", 2), (374, "247", "AC", "ASC", "Ascension", 2),
    (388, "262", "RE", "REU", "Reunion", 2), (396, "262", "YT", "FRA", "Mayotte", 2),
    (407, "331", "FR", "FRA", "Ile de France (PARIS region)", 13), (425, "361", "HU", "HUN", "Hungary, Budapest", 23),
    (426, "36", "HU", "HUN", "Hungary", 24), (436, "383", "XK", "KOS", "Kosovo", 16),
    (437, "3830", "XK", "KOS", "Kosovo", 20), (440, "39", "VA", "VAT", "Vatican", 2),
    (448, "39", "IT", "ITA", "Italy", 8), (451, "411", "CH", "SUI", "Switzerland", 7),
    # The second of these carries the code of its region (58), not a copy of the first row's prefix.
    (482, "42057", "CZ", "CZE", "Czech Republic, Zlín Region", 2),
    (483, "42058", "CZ", "CZE", "Czech Republic, Olomouc Region", 2),
    (500, "44", "GB", "GBR", "United Kingdom", 25), (501, "4420", "GB", "GBR", "United Kingdom, London", 14),
    (523, "447", "GB", "GBR", "United Kingdom, mobile", 26), (526, "45", "DK", "DEN", "Denmark", 27),
    (534, "4918", "DE", "GER", "Germany, vpn", 5), (564, "4930", "DE", "GER", "Germany, Berlin", 15),
    (763, "49451", "DE", "GER", "Germany, Lübeck", 28), (882, "599", "AN", "AHO", "Netherlands Antilles", 2),
    (883, "5997", "BQ", "BES", "Bonaire", 2), (884, "5999", "CW", "CUW", "Curaçao", 2),
    (887, "614", "AU", "AUS", "Australia Mobile", 8), (897, "672", "AQ", "AUS", "Australian External Territories", 2),
    (917, "7", "", "?", "Russia & Kazakhstan", 4), (918, "72", "KZ", "KAZ", "Kazakhstan", 4),
    (919, "73", "RU", "RUS", "Russia", 4), (992, "7843", "RU", "RUS", "Russia, Republic of Tatarstan", 4),
    # Ulyanovsk's code is 842; the row carries it in place of a second "7843".
    (1000, "7842", "RU", "RUS", "Russia, Ulyanovsk Oblast", 4),
    (1013, "800", "", "800", "International Freephone Service", 2),
    (1014, "808", "", "808", "International Shared Cost Service", 2), (1015, "81", "JP", "JPN", "Japan", 8),
    (1016, "813", "JP", "JPN", "Japan, Tokyo", 22), (1108, "822", "KR", "KOR", "Korea - Seoul", 29),
    (1109, "821", "KR", "KOR", "Korea - Mobile", 30), (1129, "852", "HK", "HKG", "Hong Kong", 31),
    (1130, "853", "MO", "CHN", "Macao", 2), (1133, "86", "CN", "CHN", "China", 2),
    (1134, "870", "", "870", "Inmarsat SNAC", 2), (1135, "871", "", "871", "Inmarsat (Atlantic Ocean-East)", 2),
    (1136, "872", "", "872", "Inmarsat (Pacific Ocean)", 2), (1137, "873", "", "873", "Inmarsat (Indian Ocean)", 2),
    (1138, "874", "", "874", "Inmarsat (Atlantic Ocean-West)", 2),
    (1139, "875", "", "875", "Reserved - Maritime Mobile Service Applications", 2),
    (1140, "876", "", "876", "Reserved - Maritime Mobile Service Applications", 2),
    (1141, "877", "", "877", "Reserved - Maritime Mobile Service Applications", 2),
    (1142, "878", "", "878", "Universal Personal Telecommunication Service (UPT)", 2),
    (1144, "881", "", "881", "International Mobile", 2), (1145, "882", "", "882", "International Networks, shared code", 2),
    (1146, "886", "TW", "TPE", "Taiwan", 2), (1147, "888", "", "888", "Reserved for future global service", 2),
    (1148, "90", "TR", "TUR", "Turkey", 32), (1163, "970", "PS", "PLE", "Palestine", 33),
    (1164, "9700", "PS", "PLE", "Palestine", 16), (1166, "972", "IL", "ISR", "Israel", 34),
    (1172, "979", "", "979", "International Premium Rate Service", 2),
]

TWO_DIGIT = {"33": 13, "36": 24, "44": 25, "45": 27, "49": 7, "82": 10, "86": 2, "90": 32}
FIXED = {"492129": 7, "49451": 28, "4915": 8, "4916": 8, "4918": 5, "498": 7, "821": 30, "822": 29,
         "4420": 14, "44238": 14, "44239": 14, "4424": 14, "4428": 14, "4429": 14, "443": 17, "448": 17, "449": 17,
         "445": 18, "4470": 18, "4476": 18, "447": 26, "411": 7, "418": 21, "419": 21, "4181": 12, "4191": 12,
         "4198": 12, "4199": 12, "614": 8, "612": 19, "613": 19, "618": 19, "361": 23, "383": 16, "3834": 16,
         "3830": 20, "38304": 20, "970": 33, "9700": 16, "972": 34, "852": 31}
FIXED.update({p: 15 for p in ("4930", "4940", "4969", "4970", "4971", "4989")})
FIXED.update({"41" + d: 12 for d in "234567"})


def expected_pattern(prefix, iso2):
    """The pattern the table's rules give a row."""
    if prefix.startswith("1"):
        return 1
    if prefix.startswith("7"):
        return 4
    if prefix in FIXED:
        return FIXED[prefix]
    if prefix == "39":
        return 2 if iso2 == "VA" else 8
    if prefix.startswith("33"):
        return 13
    if prefix.startswith("49") and len(prefix) > 2:
        return {6: 3, 5: 5, 4: 7}[len(prefix)]
    if prefix.startswith("81") and len(prefix) > 2:
        return {3: 22, 4: 9, 5: 6}[len(prefix)]
    if prefix.startswith("82") and len(prefix) == 4:
        return 10
    if prefix.startswith("44") and len(prefix) == 5:
        return 11
    if len(prefix) == 2:
        return TWO_DIGIT.get(prefix, 8)
    if len(prefix) == 3 or prefix.startswith("420") or prefix in ("5997", "5999"):
        return 2
    raise ValueError(f"no rule gives prefix {prefix} a pattern")


def fail(message):
    sys.exit(f"gen-dialing-prefixes: {message}")


def read_rows():
    lines = INPUT.read_text(encoding="utf-8").splitlines()
    if lines[0].split("\t") != ["prefix", "iso2", "iso3", "name", "pattern", "source"]:
        fail("the header is not prefix, iso2, iso3, name, pattern, source")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != 6:
            fail(f"line {number} has {len(fields)} fields")
        prefix, iso2, iso3, name, pattern, _ = fields
        if not (prefix.isascii() and prefix.isdigit() and 1 <= len(prefix) <= 6):
            fail(f"line {number}: prefix {prefix!r} is not 1 to 6 digits")
        if not pattern.isdigit() or int(pattern) not in PATTERNS:
            fail(f"line {number}: no pattern {pattern!r}")
        if not name or len(name.encode("utf-8")) > NAME_BYTES:
            fail(f"line {number}: name {name!r} is empty or longer than {NAME_BYTES} bytes")
        if len(iso2) not in (0, 2) or not iso3:
            fail(f"line {number}: codes {iso2!r} {iso3!r}")
        rows.append((prefix, iso2, iso3, name, int(pattern)))
    return rows


def check(rows):
    if len(rows) != ROWS:
        fail(f"{len(rows)} rows, not {ROWS}")
    for row, prefix, iso2, iso3, name, pattern in TELLING_ROWS:
        if rows[row] != (prefix, iso2, iso3, name, pattern):
            fail(f"row {row} is {rows[row]}, not {(prefix, iso2, iso3, name, pattern)}")
    for index, (prefix, iso2, iso3, name, pattern) in enumerate(rows):
        if pattern != expected_pattern(prefix, iso2):
            fail(f"row {index} ({prefix}) has pattern {pattern}, the rules give {expected_pattern(prefix, iso2)}")
        if not iso2 and iso3 not in ("?", prefix):
            fail(f"row {index} ({prefix}) has no two-letter code but three-letter code {iso3}")
    counts = collections.Counter(pattern for *_, pattern in rows)
    if dict(counts) != PATTERN_ROWS:
        fail(f"pattern row counts {sorted(counts.items())}")
    countries = collections.Counter(iso2 for _, iso2, *_ in rows if iso2)
    if len(countries) != COUNTRIES:
        fail(f"{len(countries)} two-letter codes, not {COUNTRIES}")
    for iso2, count in countries.items():
        if count != COUNTRY_ROWS.get(iso2, 1):
            fail(f"{iso2} has {count} rows, not {COUNTRY_ROWS.get(iso2, 1)}")
    for iso2 in countries:
        codes = {iso3 for _, code, iso3, *_ in rows if code == iso2}
        if len(codes) != 1:
            fail(f"{iso2} has three-letter codes {sorted(codes)}")
    if sum(1 for _, iso2, iso3, *_ in rows if not iso2 and iso3 != "?") != 15:
        fail("not 15 international-service rows")


def c_text(text):
    out = []
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C) or byte < 0x20 or byte > 0x7E:
            out.append(f'\\{byte:03o}')
        else:
            out.append(chr(byte))
    return '"' + "".join(out) + '"'


def c_pattern(groups):
    data = []
    for count, before, after in groups:
        data.append(f"'{count}'")
        for char in (before, after):
            data.append("0" if char is None else f"'{char}'")
    data.append("0")
    return "{" + ", ".join(data) + "}"


def render(rows):
    out = ["// Generated by scripts/gen-dialing-prefixes.py from shared/data/country-codes/dialing-prefixes.tsv;",
           "// edit the input and run the script.", "#include \"CountryCode/CountryCode_DialingPrefixes.h\"", "",
           "namespace Softphone::CountryCode", "{", "namespace", "{"]
    for number in sorted(PATTERNS):
        out.append(f"constexpr char pattern{number}[] = {c_pattern(PATTERNS[number])};")
    out += ["} // namespace", "", f"const DialingPrefix dialingPrefixes[{ROWS + 1}] = {{"]
    for prefix, iso2, iso3, name, pattern in rows:
        out.append(f"    {{{c_text(prefix)}, {c_text(iso2)}, {c_text(iso3)}, {c_text(name)}, pattern{pattern}}},")
    out += ["    {nullptr, nullptr, nullptr, nullptr, nullptr},", "};", "} // namespace Softphone::CountryCode", ""]
    return "\n".join(out)


def main():
    rows = read_rows()
    check(rows)
    text = render(rows)
    if "--check" in sys.argv[1:]:
        sys.exit(0 if OUTPUT.exists() and OUTPUT.read_text(encoding="utf-8") == text else 1)
    OUTPUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
