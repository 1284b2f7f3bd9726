#!/usr/bin/python3
"""Writes the LR(1) tables of the SIP grammars into qor/src/sip.

Five start rules (sip URIs with and without userinfo, tel URIs, Via values, address lists) are turned
into canonical LR(1) automata over byte classes: the bytes are partitioned into atoms so that every
character class of a grammar is a union of atoms, and the end mark is one more atom. The run fails on
any conflict.

Each production records a match in one of three ways: a new match (its children are the matches of the
recorded rules on its right side), an extension of the match that its left-recursive first symbol
recorded (character runs, so that a run is one match however long), or nothing (helper rules that no
reader looks at). Optional white space is no rule: each right side that allows it is written with and
without it, so that the automata take no step for an empty match.

Usage: scripts/generate-sip-grammar-tables.py [--check]; with --check nothing is written and the exit
status tells whether the committed files are current.
"""
import pathlib
import sys

FOLDER = pathlib.Path(__file__).resolve().parent.parent / "qor" / "src" / "sip"
TABLES = FOLDER / "qor_net_sip_layer_message_grammar_tables.inc"
RULES = FOLDER / "qor_net_sip_layer_message_grammar_rules.inc"

END = 256


def chars(text):
    return frozenset(ord(c) for c in text)


def span(first, last):
    return frozenset(range(ord(first), ord(last) + 1))


def nocase(letter):
    return chars(letter.lower() + letter.upper())


ALPHA = span("A", "Z") | span("a", "z")
DIGIT = span("0", "9")
HEXDIG = DIGIT | span("A", "F") | span("a", "f")
WSP = chars(" \t")
TOKEN = DIGIT | ALPHA | chars("!%'*+-._~`")
OCTET = frozenset(range(256))
DQUOTE = chars('"')
BACKSLASH = chars("\\")
QDTEXT = frozenset([0x09, 0x20, 0x21]) | frozenset(range(0x23, 0x5C)) | frozenset(range(0x5D, 0x7F)) | frozenset(
    range(0x80, 0x100))

NEW, EXTEND, NONE = 1, 2, 0


class Grammar:
    """Rules in order of definition; a rule is public (its matches are recorded) or hidden."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.rules = {}
        self.hidden = set()
        self.order = []
        self.optionals = {}

    def rule(self, name, *alternatives, hidden=False):
        # An alternative is a list of symbols: rule names (str) or byte sets; "" as a whole alternative is empty.
        assert name not in self.rules, name
        self.order.append(name)
        self.rules[name] = [([] if alt == "" else list(alt) if isinstance(alt, list) else [alt], None)
                            for alt in alternatives]
        if hidden:
            self.hidden.add(name)

    def optional(self, name, symbol):
        # A name for "the symbol or nothing", written into each right side as the two variants, so that no
        # automaton spends a step on an empty reduction; it records nothing and is no rule of its own.
        assert name not in self.rules and name not in self.optionals, name
        self.optionals[name] = symbol

    def expanded(self, rhs):
        # The right side with every optional name present or absent, in all combinations.
        variants = [[]]
        for s in rhs:
            if isinstance(s, str) and s in self.optionals:
                variants = [v + extra for v in variants for extra in ([], [self.optionals[s]])]
            else:
                variants = [v + [s] for v in variants]
        return variants

    def run(self, name, item, empty=False, hidden=False):
        # One or more (zero or more with `empty`) items, left-recursive: one match extended per item.
        assert name not in self.rules, name
        self.order.append(name)
        items = item if isinstance(item, list) else [[item]]
        if empty:
            alts = [([], NEW)] + [([name] + i, EXTEND) for i in items]
        else:
            alts = [(list(i), NEW) for i in items] + [([name] + i, EXTEND) for i in items]
        self.rules[name] = alts
        if hidden:
            self.hidden.add(name)


def common_rules(g, recorded_quotes):
    # Right-recursive, so that the wildcard's white space and a display name's stay undecided.
    g.rule("wsp-run", WSP, [WSP, "wsp-run"], hidden=True)
    # Optional white space and the parts of an IPv6 reference are read only through the spans around them.
    g.optional("ows", "wsp-run")
    g.run("ipv6-chars", chars(".:") | HEXDIG, hidden=True)
    g.rule("ipv6-reference", [chars("["), "ipv6-chars", chars("]")], hidden=True)
    g.run("token", TOKEN, hidden=True)
    # Tokens and colons in any order.
    g.run("token-colons", TOKEN | chars(":"), hidden=True)
    g.run("quoted-text", [[BACKSLASH, OCTET], [QDTEXT]], empty=True, hidden=True)
    if recorded_quotes:
        g.rule("quoted-string", [DQUOTE, "quoted-text", DQUOTE])
    g.rule("hidden-quoted-string", [DQUOTE, "quoted-text", DQUOTE], hidden=True)
    # A recorded run rather than a rule over "token": one step less per parameter.
    g.run("param-name", TOKEN)
    g.rule("param-value", "ipv6-reference", "token-colons", "hidden-quoted-string",
           ["ipv6-reference", chars(":"), "token"])


def sip_uri(start):
    g = Grammar("sip")
    mark = chars("!'()*-._~")
    user_char = mark | chars("#$%&+,/;=?") | DIGIT | ALPHA
    password_char = mark | chars("$%&+,=") | DIGIT | ALPHA
    param_char = mark | chars("$%&+/:[]") | DIGIT | ALPHA
    header_char = mark | chars("$%+/:?[]") | DIGIT | ALPHA
    host_char = chars("!%'*+-._~`") | DIGIT | ALPHA
    tail = ["scheme"] + (["userinfo"] if start == "uri-with-userinfo" else []) + ["hostport", "uri-parameters"]
    g.rule(start, tail, tail + [chars("?"), "uri-headers"])
    g.rule("scheme", [nocase("S"), nocase("I"), nocase("P"), chars(":")],
           [nocase("S"), nocase("I"), nocase("P"), nocase("S"), chars(":")])
    g.rule("userinfo", ["user", chars("@")], ["user", chars(":"), "password", chars("@")])
    g.run("user", user_char)
    g.run("password", password_char, empty=True)
    g.rule("hostport", "host", ["host", chars(":"), "port"], ["host", chars(":"), "port", chars(":"), "port"])
    g.rule("host", "ipv6-reference", "hostname")
    g.run("ipv6-chars", chars(".:") | HEXDIG, hidden=True)
    g.rule("ipv6-reference", [chars("["), "ipv6-chars", chars("]")], hidden=True)
    g.run("hostname", host_char)
    g.run("port", DIGIT)
    g.rule("uri-parameters", "", [chars(";"), "uri-parameter", "uri-parameters"])
    g.rule("uri-parameter", "param-name", ["param-name", chars("="), "param-value"])
    g.run("param-name", param_char)
    g.run("param-value", param_char)
    g.rule("uri-headers", "uri-header", ["uri-header", chars("&"), "uri-headers"])
    g.rule("uri-header", ["header-name", chars("="), "header-value"])
    g.run("header-name", header_char)
    g.run("header-value", header_char, empty=True)
    return g


def tel_uri():
    g = Grammar("tel")
    separator = chars("-.()")
    local_digit = HEXDIG | chars("*#")
    param_char = ALPHA | DIGIT | chars("!$%&'()*+-./:[]_~")
    g.rule("uri", ["scheme", "telephone-subscriber", "parameters"])
    g.rule("scheme", [nocase("T"), nocase("E"), nocase("L"), chars(":")])
    g.rule("telephone-subscriber", "global-number", "local-number")
    g.rule("global-number", [chars("+"), "global-lead", "global-tail"], hidden=True)
    g.rule("global-lead", DIGIT, [separator, "global-lead"], hidden=True)
    g.run("global-tail", separator | DIGIT, empty=True, hidden=True)
    g.rule("local-number", ["local-lead", "local-tail"], hidden=True)
    g.rule("local-lead", local_digit, [separator, "local-lead"], hidden=True)
    g.run("local-tail", separator | local_digit, empty=True, hidden=True)
    g.rule("parameters", "", [chars(";"), "parameter", "parameters"])
    g.rule("parameter", "param-name", ["param-name", chars("="), "param-value"])
    g.run("param-text", param_char, hidden=True)
    g.rule("param-name", "param-text")
    g.rule("param-value", "param-text")
    return g


def via_list():
    g = Grammar("via")
    g.rule("list", "parm", ["parm", chars(","), "ows", "list"])
    g.rule("parm", ["sent-protocol", "wsp-run", "sent-by", "params"])
    g.rule("sent-protocol", ["protocol-name", "ows", chars("/"), "ows", "protocol-version", "ows", chars("/"), "ows",
                             "transport"])
    g.run("protocol-name", TOKEN)
    g.run("protocol-version", TOKEN)
    g.run("transport", TOKEN)
    g.rule("sent-by", ["host", "ows"], ["host", "ows", chars(":"), "ows", "port", "ows"],
           ["host", "ows", chars(":"), "ows", "port", "ows", chars(":"), "ows", "port", "ows"])
    g.rule("host", "ipv6-reference", "token")
    g.run("port", DIGIT)
    g.rule("params", "", [chars(";"), "ows", "param", "params"])
    g.rule("param", ["param-name", "ows"], ["param-name", "ows", chars("="), "ows", "param-value", "ows"])
    common_rules(g, recorded_quotes=False)
    return g


def address_list():
    g = Grammar("address")
    scheme_punct = chars("+-.")
    display_punct = chars("!%'_~`")
    display_first = chars("*") | DIGIT | scheme_punct | ALPHA | display_punct
    unreserved = ALPHA | DIGIT | chars("!'()*-._~")
    uri_common = WSP | chars("#[]") | unreserved
    g.rule("list", "addresses", "wildcard")
    g.rule("wildcard", [chars("*"), "ows"])
    g.rule("addresses", "address", ["address", chars(","), "ows", "addresses"])
    g.rule("address", ["bare-addr-spec", "params"], ["name-addr", "params"])
    g.rule("name-addr", [chars("<"), "addr-spec", chars(">"), "ows"],
           ["display-name", chars("<"), "addr-spec", chars(">"), "ows"])
    g.rule("display-name", "display-words", ["quoted-string", "ows"])
    g.rule("display-words", [display_first, "display-tail"])
    # Right-recursive like the scheme's tail, so that the two stay undecided until ":" or "<".
    g.rule("display-tail", "", [display_first | WSP, "display-tail"], hidden=True)
    g.rule("addr-spec", ["uri-scheme", "uri-chars"])
    g.rule("bare-addr-spec", ["uri-scheme", "bare-uri-chars"])
    g.rule("uri-scheme", [ALPHA, "scheme-tail"], hidden=True)
    g.rule("scheme-tail", chars(":"), [DIGIT | scheme_punct | ALPHA, "scheme-tail"], hidden=True)
    g.rule("escaped", [chars("%"), HEXDIG, HEXDIG], hidden=True)
    g.run("uri-chars", [["escaped"], ["hidden-quoted-string"], [uri_common | chars("$&+,/:;=?@")]], hidden=True)
    g.run("bare-uri-chars", [["escaped"], ["hidden-quoted-string"], [uri_common | chars("$&+/:=?@")]], hidden=True)
    g.rule("params", "", [chars(";"), "ows", "param", "params"])
    g.rule("param", ["param-name", "ows"], ["param-name", "ows", chars("="), "ows", "param-value", "ows"])
    common_rules(g, recorded_quotes=True)
    return g


class Tables:
    def __init__(self, grammar, start):
        self.g = grammar
        self.nonterminals = list(grammar.order)
        self.index = {n: i for i, n in enumerate(self.nonterminals)}
        self.atoms_of_byte, atom_sets = self.partition()
        self.atom_count = len(atom_sets) + 1  # the end mark is the last atom
        self.end_atom = self.atom_count - 1
        self.atom_sets = atom_sets
        # Production 0 is the augmented start.
        self.productions = [("$start", [start], NONE)]
        for name in grammar.order:
            for written, mode in grammar.rules[name]:
                if mode is None:
                    mode = NEW
                if name in grammar.hidden:
                    mode = NONE
                for rhs in grammar.expanded(written):
                    self.productions.append((name, [self.symbol(s) for s in rhs], mode))
        self.check_modes()
        self.by_lhs = {}
        for i, (lhs, _, _) in enumerate(self.productions):
            self.by_lhs.setdefault(lhs, []).append(i)
        self.compute_first()
        self.build()

    def partition(self):
        sets = set()
        for name in self.g.order:
            for rhs, _ in self.g.rules[name]:
                for s in rhs:
                    if not isinstance(s, str):
                        sets.add(frozenset(s))
        signature = {}
        for b in range(256):
            key = tuple(sorted(id_ for id_, s in enumerate(sorted(sets, key=sorted)) if b in s))
            signature.setdefault(key, []).append(b)
        atoms = [frozenset(v) for k, v in sorted(signature.items(), key=lambda kv: min(kv[1]))]
        of_byte = [0] * 256
        for i, a in enumerate(atoms):
            for b in a:
                of_byte[b] = i
        return of_byte, atoms

    def symbol(self, s):
        if isinstance(s, str):
            assert s in self.g.rules, s
            return s
        return frozenset(i for i, a in enumerate(self.atom_sets) if a <= s)

    def recorded(self, s):
        return isinstance(s, str) and s not in self.g.hidden

    def check_modes(self):
        for lhs, rhs, mode in self.productions:
            if mode == EXTEND:
                assert rhs[0] == lhs and not any(self.recorded(s) for s in rhs[1:]), lhs

    def compute_first(self):
        self.nullable = set()
        self.first = {n: set() for n in self.by_lhs}
        changed = True
        while changed:
            changed = False
            for lhs, rhs, _ in self.productions:
                f = self.first_of(rhs)
                if not f <= self.first[lhs]:
                    self.first[lhs] |= f
                    changed = True
                if lhs not in self.nullable and all(isinstance(s, str) and s in self.nullable for s in rhs):
                    self.nullable.add(lhs)
                    changed = True

    def first_of(self, symbols, lookahead=None):
        out = set()
        for s in symbols:
            if isinstance(s, str):
                out |= self.first.get(s, set())
                if s not in self.nullable:
                    return out
            else:
                return out | set(s)
        if lookahead is not None:
            out.add(lookahead)
        return out

    def closure(self, items):
        items = set(items)
        work = list(items)
        while work:
            p, dot, la = work.pop()
            rhs = self.productions[p][1]
            if dot < len(rhs) and isinstance(rhs[dot], str):
                for b in self.first_of(rhs[dot + 1:], la):
                    for q in self.by_lhs[rhs[dot]]:
                        item = (q, 0, b)
                        if item not in items:
                            items.add(item)
                            work.append(item)
        return frozenset(items)

    def build(self):
        start = self.closure({(0, 0, self.end_atom)})
        self.states = [start]
        number = {start: 0}
        self.shifts = []
        self.gotos = []
        i = 0
        while i < len(self.states):
            state = self.states[i]
            moves = {}
            for p, dot, la in state:
                rhs = self.productions[p][1]
                if dot < len(rhs):
                    s = rhs[dot]
                    keys = [s] if isinstance(s, str) else list(s)
                    for k in keys:
                        moves.setdefault(k, set()).add((p, dot + 1, la))
            shift, goto = {}, {}
            for k, kernel in moves.items():
                target = self.closure(kernel)
                if target not in number:
                    number[target] = len(self.states)
                    self.states.append(target)
                (goto if isinstance(k, str) else shift)[k] = number[target]
            self.shifts.append(shift)
            self.gotos.append(goto)
            i += 1
        self.actions = []
        for n, state in enumerate(self.states):
            row = {a: ("s", t) for a, t in self.shifts[n].items()}
            for p, dot, la in state:
                if dot == len(self.productions[p][1]):
                    if la in row and row[la] != ("r", p):
                        sys.exit(f"{self.g.prefix}: conflict in state {n} on atom {la}: {row[la]} and reduce "
                                 f"{self.productions[p][0]} -> {self.productions[p][1]}")
                    row[la] = ("r", p)
            self.actions.append(row)


SHIFT_REDUCE = 8192
LOOP = 16384


def pure_reduction(self, state):
    # The production that a state reduces by on every lookahead it accepts, when it has no shift.
    row = self.actions[state]
    if self.gotos[state]:
        return None
    kinds = set(row.values())
    if len(kinds) == 1:
        kind, p = next(iter(kinds))
        if kind == "r" and p != 0:
            return p
    return None


def encoded_shift(self, target):
    p = self.pure_reduction(target)
    if p is None:
        return target + 1
    lhs, rhs, mode = self.productions[p]
    if len(rhs) == 2 and rhs[0] == lhs and not isinstance(rhs[1], str) and mode in (EXTEND, NONE):
        return LOOP + p
    return SHIFT_REDUCE + p


Tables.pure_reduction = pure_reduction
Tables.encoded_shift = encoded_shift


def cxx_name(prefix, rule):
    return (prefix + "_" + rule).replace("-", "_")


def emit(grammars):
    rules_lines = ["// Generated by scripts/generate-sip-grammar-tables.py; do not edit.",
                   "// The rules whose matches the automata record."]
    names = []
    for key, t in grammars:
        for n in t.g.order:
            if n not in t.g.hidden:
                name = cxx_name(t.g.prefix, n)
                if name not in names:
                    names.append(name)
    rules_lines.append("enum class rule : uint32_t")
    rules_lines.append("{")
    rules_lines += [f"    {n}," for n in names]
    rules_lines.append("};")
    ids = {n: i for i, n in enumerate(names)}

    out = ["// Generated by scripts/generate-sip-grammar-tables.py; do not edit."]
    for key, t in grammars:
        assert len(t.states) < SHIFT_REDUCE and len(t.productions) < SHIFT_REDUCE, key
        out.append(f"// {key}: {len(t.states)} states, {t.atom_count} atoms, {len(t.productions)} productions.")
        out.append(f"constexpr uint8_t {key}_atoms[256] = {{")
        out += wrap([str(a) for a in t.atoms_of_byte])
        out.append("};")
        out.append(f"constexpr production {key}_productions[] = {{")
        rows = []
        for lhs, rhs, mode in t.productions:
            nt = t.index.get(lhs, 0)
            children = sum(1 for s in rhs if t.recorded(s)) if mode == NEW else 0
            rule_id = ids.get(cxx_name(t.g.prefix, lhs), 0)
            rows.append(f"{{{nt}, {len(rhs)}, {mode}, {children}, {rule_id}}}")
        out += wrap(rows)
        out.append("};")
        # Actions: 0 error, s + 1 shift to state s, -(p + 1) reduce by production p; SHIFT_REDUCE + p shifts
        # into a state whose only action is reducing by p, and LOOP + p does so for a run's extension, which
        # returns to the same state.
        out.append(f"constexpr int16_t {key}_actions[] = {{")
        cells = []
        for row in t.actions:
            for a in range(t.atom_count):
                act = row.get(a)
                if act is None:
                    cells.append("0")
                elif act[0] == "r":
                    cells.append(str(-(act[1] + 1)))
                else:
                    cells.append(str(t.encoded_shift(act[1])))
        out += wrap(cells)
        out.append("};")
        out.append(f"constexpr int16_t {key}_gotos[] = {{")
        cells = []
        for row in t.gotos:
            for n in t.nonterminals:
                cells.append(str(row.get(n, -1)))
        out += wrap(cells)
        out.append("};")
    out.append("constexpr grammar_tables all_tables[] = {")
    for key, t in grammars:
        out.append(f"    {{{key}_atoms, {key}_productions, {key}_actions, {key}_gotos, {t.atom_count}, "
                   f"{len(t.nonterminals)}}},")
    out.append("};")
    return "\n".join(rules_lines) + "\n", "\n".join(out) + "\n"


def wrap(cells, width=116):
    lines, line = [], "   "
    for c in cells:
        piece = " " + c + ","
        if len(line) + len(piece) > width:
            lines.append(line)
            line = "   "
        line += piece
    if line.strip():
        lines.append(line)
    return lines


def main():
    grammars = [("sip_uri_with_userinfo", Tables(sip_uri("uri-with-userinfo"), "uri-with-userinfo")),
                ("sip_uri_without_userinfo", Tables(sip_uri("uri-without-userinfo"), "uri-without-userinfo")),
                ("tel_uri", Tables(tel_uri(), "uri")),
                ("via_list", Tables(via_list(), "list")),
                ("address_list", Tables(address_list(), "list"))]
    rules, tables = emit(grammars)
    if "--check" in sys.argv[1:]:
        current = RULES.exists() and RULES.read_text() == rules and TABLES.exists() and TABLES.read_text() == tables
        print("grammar tables current" if current else "grammar tables out of date: run " + sys.argv[0])
        sys.exit(0 if current else 1)
    RULES.write_text(rules)
    TABLES.write_text(tables)
    for key, t in grammars:
        print(f"{key}: {len(t.states)} states, {t.atom_count} atoms")


main()
