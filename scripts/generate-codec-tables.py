#!/usr/bin/python3
"""Writes the speech codecs' constant tables from the published table files.

G.722: lindavo/src/codecs/G722Tables.inc from a folder holding `tables/` (as the reference publishes them),
`derived/` (the forms the Recommendation names) and `SHA256SUMS`, which must all match before anything is
written. Each table is written under a fixed name with the length it must have.

G.729 Annex A: lindavo/src/codecs/G729aTables.inc, the floating-point tables, from a folder holding `tables/`
and `SHA256SUMS` in the same way.

AMR-WB: lindavo/src/codecs/AmrwbTables.inc from the `amrwb` folder beside G722_FOLDER (`int16/` decoder
tables, `frame/` bit orders and homing frames), checked against its `SHA256SUMS` the same way.

Usage: scripts/generate-codec-tables.py [G722_FOLDER [G729A_FOLDER]]
(defaults: ../shared/data/codecs/g722 and ../shared/data/codecs/g729a beside the tree)
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "lindavo" / "src" / "codecs" / "G722Tables.inc"

# (C++ name, file, element count, comment)
G722_TABLES = [
    ("kG722Q6", "tables/quantl_q6_31.csv", 31, "Lower-band decision levels, index 1 to 29 used (30 is the top)."),
    ("kG722MisIl", "tables/quantl_misil_2x32.csv", 64, "IL by sign (row 0 negative) and level, 32 per row."),
    ("kG722MisIh", "tables/quanth_misih_2x3.csv", 6, "IH by sign (row 0 negative) and level 1 or 2, 3 per row."),
    ("kG722Qm4", "derived/qm4_16.csv", 16, "4-bit inverse quantiser levels times 8, signed, by IL >> 2."),
    ("kG722Qm5", "derived/qm5_32.csv", 32, "5-bit levels by IL >> 1."),
    ("kG722Qm6", "derived/qm6_64.csv", 64, "6-bit levels by IL."),
    ("kG722Qm2", "derived/qm2_4.csv", 4, "Higher-band levels by IH."),
    ("kG722Wl", "derived/wl_by_il4_16.csv", 16, "Lower-band log scale factor increments by IL >> 2."),
    ("kG722Wh", "derived/wh_by_ih_4.csv", 4, "Higher-band increments by IH."),
    ("kG722Ilb", "derived/ilb_32.csv", 32, "Inverse logarithm table of the scale factors."),
    ("kG722QmfDoubled", "tables/coef_qmf_doubled_24.csv", 24, "QMF coefficients as the reference stores them, doubled."),
    ("kG722QmfH", "derived/qmf_h_24.csv", 24, "QMF coefficients h of the Recommendation."),
]


def verified_files(folder, tables=G722_TABLES):
    sums = {}
    for line in (folder / "SHA256SUMS").read_text(encoding="ascii").splitlines():
        digest, name = line.split(None, 1)
        sums[name.strip()] = digest
    for _, name, _, _ in tables:
        if name not in sums:
            sys.exit(f"{name} is not listed in SHA256SUMS")
        actual = hashlib.sha256((folder / name).read_bytes()).hexdigest()
        if actual != sums[name]:
            sys.exit(f"{name}: checksum {actual} does not match SHA256SUMS")


def values(folder, name, count):
    text = (folder / name).read_text(encoding="ascii")
    numbers = [int(v) for v in text.replace(",", "\n").split()]
    if len(numbers) != count:
        sys.exit(f"{name}: {len(numbers)} values, expected {count}")
    if any(v < -32768 or v > 32767 for v in numbers):
        sys.exit(f"{name}: a value outside 16 bits")
    return numbers


def write_tables(path, header, folder, tables):
    out = [header, ""]
    for cname, name, count, comment in tables:
        numbers = values(folder, name, count)
        out.append(f"// {comment}")
        out.append(f"constexpr int16_t {cname}[{count}] = {{")
        for start in range(0, count, 12):
            out.append("    " + ", ".join(str(v) for v in numbers[start:start + 12]) + ",")
        out.append("};")
        out.append("")
    path.write_text("\n".join(out), encoding="ascii")
    print(f"wrote {path.relative_to(ROOT)}")


G729A_OUTPUT = ROOT / "lindavo" / "src" / "codecs" / "G729aTables.inc"

# (C++ declaration after the type, file, element count, comment); the literals are kept as printed.
G729A_TABLES = [
    ("kG729aWindow[240]", "tables/hamwindow_240.csv", 240, "LP analysis window."),
    ("kG729aLagWindow[11]", "tables/lwindow_11.csv", 11, "Lag window, [0] the white-noise correction."),
    ("kG729aGrid[51]", "tables/grid_51.csv", 51, "Cosine grid of the LSP root search."),
    ("kG729aLspCb1[128][10]", "tables/lspcb1_128x10.csv", 1280, "First-stage LSF codebook."),
    ("kG729aLspCb2[32][10]", "tables/lspcb2_32x10.csv", 320, "Second-stage codebook, both halves in a row."),
    ("kG729aFg[2][4][10]", "tables/fg_8x10.csv", 80, "MA predictors by switch and lag."),
    ("kG729aFgSum[2][10]", "tables/fg_sum_2x10.csv", 20, "1 minus the sum of each predictor."),
    ("kG729aFgSumInv[2][10]", "tables/fg_sum_inv_2x10.csv", 20, "Inverse of kG729aFgSum."),
    ("kG729aFreqPrevReset[10]", "tables/freq_prev_reset_10.csv", 10, "Reset value of the MA memory."),
    ("kG729aInter3[31]", "tables/inter_3l_31.csv", 31, "1/3-resolution interpolation filter."),
    ("kG729aGbk1[8][2]", "tables/gbk1_8x2.csv", 16, "Gain codebook GA: pitch part, code part."),
    ("kG729aGbk2[16][2]", "tables/gbk2_16x2.csv", 32, "Gain codebook GB: pitch part, code part."),
    ("kG729aMap1[8]", "tables/map1_8.csv", 8, "GA entry to transmitted index."),
    ("kG729aMap2[16]", "tables/map2_16.csv", 16, "GB entry to transmitted index."),
    ("kG729aImap1[8]", "tables/imap1_8.csv", 8, "Transmitted index to GA entry."),
    ("kG729aImap2[16]", "tables/imap2_16.csv", 16, "Transmitted index to GB entry."),
    ("kG729aCoef[2][2]", "tables/coef_2x2.csv", 4, "Gain pre-selection coefficients."),
    ("kG729aThr1[4]", "tables/thr1_4.csv", 4, "GA pre-selection thresholds."),
    ("kG729aThr2[8]", "tables/thr2_8.csv", 8, "GB pre-selection thresholds."),
]


def nested(values, dimensions, depth):
    indent = "    " * depth
    if len(dimensions) == 2:
        width = dimensions[1]
        return [indent + "{" + ", ".join(values[r * width:(r + 1) * width]) + "}," for r in range(dimensions[0])]
    size = len(values) // dimensions[0]
    lines = []
    for r in range(dimensions[0]):
        lines.append(indent + "{")
        lines.extend(nested(values[r * size:(r + 1) * size], dimensions[1:], depth + 1))
        lines.append(indent + "},")
    return lines


def write_g729a(folder):
    sums = {}
    for line in (folder / "SHA256SUMS").read_text(encoding="ascii").splitlines():
        digest, name = line.split(None, 1)
        sums[name.strip()] = digest
    out = ["// Generated by scripts/generate-codec-tables.py from the published G.729 Annex A tables; do not edit.", ""]
    for declaration, name, count, comment in G729A_TABLES:
        data = (folder / name).read_bytes()
        if sums.get(name) != hashlib.sha256(data).hexdigest():
            sys.exit(f"{name}: checksum missing or not matching SHA256SUMS")
        literals = data.decode("ascii").replace(",", "\n").split()
        if len(literals) != count:
            sys.exit(f"{name}: {len(literals)} values, expected {count}")
        integral = all(re.fullmatch(r"-?[0-9]+", v) for v in literals)
        if not integral:
            for v in literals:
                float(v)
        kind = "int32_t" if integral else "float"
        suffix = "" if integral else "f"
        out.append(f"// {comment}")
        dimensions = [int(d) for d in re.findall(r"\[([0-9]+)\]", declaration)]
        values = [v + suffix for v in literals]
        if len(dimensions) == 1:
            out.append(f"constexpr {kind} {declaration} = {{")
            per_line = 10 if count % 10 == 0 else 8
            for start in range(0, count, per_line):
                out.append("    " + ", ".join(values[start:start + per_line]) + ",")
            out.append("};")
        else:
            # Nested braces, one innermost row per line.
            out.append(f"constexpr {kind} {declaration} = {{")
            out.extend(nested(values, dimensions, 1))
            out.append("};")
        out.append("")
    G729A_OUTPUT.write_text("\n".join(out), encoding="ascii")
    print(f"wrote {G729A_OUTPUT.relative_to(ROOT)}")


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "shared" / "data" / "codecs" / "g722"
    verified_files(folder)
    write_tables(OUTPUT, "// Generated by scripts/generate-codec-tables.py from the published G.722 tables; do not edit.",
                 folder, G722_TABLES)
    g729a_folder = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT.parent / "shared" / "data" / "codecs" / "g729a"
    write_g729a(g729a_folder)
    amrwb_main(folder.parent / "amrwb")


AMRWB_OUTPUT = ROOT / "lindavo" / "src" / "codecs" / "AmrwbTables.inc"
AMRWB_FRAME_BITS = [132, 177, 253, 285, 317, 365, 397, 461, 477]
AMRWB_PARAMETERS = [18, 32, 36, 36, 36, 52, 52, 52, 56]

# (C++ name, file, element count, comment)
AMRWB_TABLES = [
    ("kAmrwbDico1Isf", "int16/dico1_isf_256x9.csv", 2304, "ISF stage 1, ISF 0 to 8, 9 per row."),
    ("kAmrwbDico2Isf", "int16/dico2_isf_256x7.csv", 1792, "ISF stage 1, ISF 9 to 15, 7 per row."),
    ("kAmrwbDico21Isf", "int16/dico21_isf_64x3.csv", 192, "46-bit stage 2, split 1."),
    ("kAmrwbDico22Isf", "int16/dico22_isf_128x3.csv", 384, "46-bit stage 2, split 2."),
    ("kAmrwbDico23Isf", "int16/dico23_isf_128x3.csv", 384, "46-bit stage 2, split 3."),
    ("kAmrwbDico24Isf", "int16/dico24_isf_32x3.csv", 96, "46-bit stage 2, split 4."),
    ("kAmrwbDico25Isf", "int16/dico25_isf_32x4.csv", 128, "46-bit stage 2, split 5."),
    ("kAmrwbDico21Isf36b", "int16/dico21_isf_36b_128x5.csv", 640, "36-bit stage 2, split 1."),
    ("kAmrwbDico22Isf36b", "int16/dico22_isf_36b_128x4.csv", 512, "36-bit stage 2, split 2."),
    ("kAmrwbDico23Isf36b", "int16/dico23_isf_36b_64x7.csv", 448, "36-bit stage 2, split 3."),
    ("kAmrwbMeanIsf", "int16/mean_isf_16.csv", 16, "Mean ISF vector."),
    ("kAmrwbIsfInit", "int16/isf_init_16.csv", 16, "Initial ISF vector."),
    ("kAmrwbIspInit", "int16/isp_init_16.csv", 16, "Initial ISP vector, Q15."),
    ("kAmrwbDico1IsfNoise", "int16/dico1_isf_noise_64x2.csv", 128, "Comfort-noise ISF codebook 1."),
    ("kAmrwbDico2IsfNoise", "int16/dico2_isf_noise_64x3.csv", 192, "Comfort-noise ISF codebook 2."),
    ("kAmrwbDico3IsfNoise", "int16/dico3_isf_noise_64x3.csv", 192, "Comfort-noise ISF codebook 3."),
    ("kAmrwbDico4IsfNoise", "int16/dico4_isf_noise_32x4.csv", 128, "Comfort-noise ISF codebook 4."),
    ("kAmrwbDico5IsfNoise", "int16/dico5_isf_noise_32x4.csv", 128, "Comfort-noise ISF codebook 5."),
    ("kAmrwbMeanIsfNoise", "int16/mean_isf_noise_16.csv", 16, "Comfort-noise mean ISF vector."),
    ("kAmrwbGain6b", "int16/qua_gain6b_64x2.csv", 128, "6-bit gains: pitch gain Q14, code-gain correction Q11."),
    ("kAmrwbGain7b", "int16/qua_gain7b_128x2.csv", 256, "7-bit gains: pitch gain Q14, code-gain correction Q11."),
    ("kAmrwbInter4", "int16/inter4_2_128.csv", 128, "Quarter-sample interpolation, Q14, 32 taps x 4 phases, phase p at p + 4k."),
    ("kAmrwbFirUp", "int16/fir_up_120.csv", 120, "12.8 to 16 kHz upsampler, Q14, 24 taps x 5 phases, phase p at p + 5k."),
    ("kAmrwbPhImpLow", "int16/ph_imp_low_64.csv", 64, "Phase-dispersion impulse response, low rate."),
    ("kAmrwbPhImpMid", "int16/ph_imp_mid_64.csv", 64, "Phase-dispersion impulse response, medium rate."),
    ("kAmrwbFir6k7k", "int16/fir_6k_7k_31.csv", 31, "6-7 kHz band-pass."),
    ("kAmrwbFir7k", "int16/fir_7k_31.csv", 31, "7 kHz low-pass."),
    ("kAmrwbHpGain", "int16/hp_gain_16.csv", 16, "High-band gains of the 23.85 kbit/s mode, Q15."),
    ("kAmrwbCdownUnusable", "int16/cdown_unusable_7.csv", 7, "Code-gain attenuation of unusable frames by bad-frame state."),
    ("kAmrwbCdownUsable", "int16/cdown_usable_7.csv", 7, "Code-gain attenuation of usable bad frames."),
    ("kAmrwbInterpolFrac", "int16/interpol_frac_4.csv", 4, "ISP interpolation factors of the four subframes, Q15."),
    ("kAmrwbPow2", "int16/pow2_33.csv", 33, "Power-of-two table."),
    ("kAmrwbLog2", "int16/log2_33.csv", 33, "Logarithm table."),
    ("kAmrwbIsqrt", "int16/isqrt_49.csv", 49, "Inverse-square-root table."),
    ("kAmrwbCos", "int16/cos_129.csv", 129, "ISF-to-ISP cosine table."),
] + [
    (f"kAmrwbBitOrderMode{m}", f"frame/bit_order_mode{m}_{bits}x2.csv", 2 * bits,
     f"Bit order of mode {m}: (parameter, weight) per frame bit in transmission order.")
    for m, bits in enumerate(AMRWB_FRAME_BITS)
] + [
    ("kAmrwbBitOrderSid", "frame/bit_order_sid_35x2.csv", 70, "Bit order of the SID parameters, (parameter, weight)."),
] + [
    (f"kAmrwbHomingMode{m}", f"frame/decoder_homing_mode{m}_{count}.csv", count, f"Decoder homing frame of mode {m}.")
    for m, count in enumerate(AMRWB_PARAMETERS)
] + [
    ("kAmrwbHomingFirstCount", "frame/nb_of_param_first_9.csv", 9, "Parameters up to the first subframe by mode."),
]


AMRWB_ENCODER_OUTPUT = ROOT / "lindavo" / "src" / "codecs" / "AmrwbEncoderTables.inc"

# (C++ name, file, element count, comment): the float encoder's tables, literals kept as printed.
AMRWB_ENCODER_TABLES = [
    ("kEncDico1Isf", "float/dico1_isf_256x9.csv", 2304, "ISF stage 1 (Hz), ISF 0 to 8."),
    ("kEncDico2Isf", "float/dico2_isf_256x7.csv", 1792, "ISF stage 1 (Hz), ISF 9 to 15."),
    ("kEncDico21Isf", "float/dico21_isf_64x3.csv", 192, "46-bit stage 2, split 1."),
    ("kEncDico22Isf", "float/dico22_isf_128x3.csv", 384, "46-bit stage 2, split 2."),
    ("kEncDico23Isf", "float/dico23_isf_128x3.csv", 384, "46-bit stage 2, split 3."),
    ("kEncDico24Isf", "float/dico24_isf_32x3.csv", 96, "46-bit stage 2, split 4."),
    ("kEncDico25Isf", "float/dico25_isf_32x4.csv", 128, "46-bit stage 2, split 5."),
    ("kEncDico21Isf36b", "float/dico21_isf_36b_128x5.csv", 640, "36-bit stage 2, split 1."),
    ("kEncDico22Isf36b", "float/dico22_isf_36b_128x4.csv", 512, "36-bit stage 2, split 2."),
    ("kEncDico23Isf36b", "float/dico23_isf_36b_64x7.csv", 448, "36-bit stage 2, split 3."),
    ("kEncMeanIsf", "float/mean_isf_16.csv", 16, "Mean ISF vector (Hz)."),
    ("kEncIsfInit", "float/isf_init_16.csv", 16, "Initial ISF vector (Hz)."),
    ("kEncDico1IsfNoise", "float/dico1_isf_noise_64x2.csv", 128, "Comfort-noise ISF codebook 1 (Hz)."),
    ("kEncDico2IsfNoise", "float/dico2_isf_noise_64x3.csv", 192, "Comfort-noise ISF codebook 2."),
    ("kEncDico3IsfNoise", "float/dico3_isf_noise_64x3.csv", 192, "Comfort-noise ISF codebook 3."),
    ("kEncDico4IsfNoise", "float/dico4_isf_noise_32x4.csv", 128, "Comfort-noise ISF codebook 4."),
    ("kEncDico5IsfNoise", "float/dico5_isf_noise_32x4.csv", 128, "Comfort-noise ISF codebook 5."),
    ("kEncMeanIsfNoise", "float/mean_isf_noise_16.csv", 16, "Comfort-noise mean ISF vector (Hz)."),
    ("kEncWindow", "float/hamming_cos_384.csv", 384, "LP analysis window."),
    ("kEncLagWindow", "float/lag_window_16.csv", 16, "Lag window of r[1..16]."),
    ("kEncGrid", "float/grid_101.csv", 101, "Root-search grid, cos(pi j / 100)."),
    ("kEncInterpolFrac", "float/interpol_frac_4.csv", 4, "ISP interpolation factors of the four subframes."),
    ("kEncGain6b", "float/qua_gain6b_64x2.csv", 128, "6-bit gains: pitch gain, code-gain correction."),
    ("kEncGain7b", "float/qua_gain7b_128x2.csv", 256, "7-bit gains: pitch gain, code-gain correction."),
    ("kEncInter4", "float/inter4_1_17.csv", 17, "Quarter-sample interpolation of normalised correlations."),
    ("kEncCorrWeight", "float/corrweight_199.csv", 199, "Open-loop correlation weighting by lag."),
    ("kEncHpWspNumerator", "float/hp_wsp_numerator_4.csv", 4, "Open-loop third-order high-pass, numerator."),
    ("kEncHpWspDenominator", "float/hp_wsp_denominator_4.csv", 4, "Open-loop third-order high-pass, denominator."),
    ("kEncFirIpol", "float/fir_ipol_61.csv", 61, "16 to 12.8 kHz interpolation filter, quarter-sample spacing."),
    ("kEncFir6k7k", "float/fir_6k_7k_31.csv", 31, "6-7 kHz band-pass at 16 kHz."),
    ("kEncHpGain", "float/hp_gain_16.csv", 16, "High-band gains of the 23.85 kbit/s mode."),
    ("kEncEnergyAdjust", "float/en_adjust_9.csv", 9, "Log-energy adjustment of the SID history by speech mode."),
]


def write_float_tables(path, folder, tables, int_tables):
    out = ["// Generated by scripts/generate-codec-tables.py from the published AMR-WB tables; do not edit.", ""]
    for cname, name, count, comment in tables:
        literals = (folder / name).read_text(encoding="ascii").replace(",", "\n").split()
        if len(literals) != count:
            sys.exit(f"{name}: {len(literals)} values, expected {count}")
        for v in literals:
            float(v)
        out.append(f"// {comment}")
        out.append(f"constexpr float {cname}[{count}] = {{")
        for start in range(0, count, 8):
            out.append("    " + ", ".join(v + ("f" if re.search(r"[.e]", v) else ".0f") for v in literals[start:start + 8]) + ",")
        out.append("};")
        out.append("")
    for cname, name, count, comment in int_tables:
        numbers = values(folder, name, count)
        out.append(f"// {comment}")
        out.append(f"constexpr int16_t {cname}[{count}] = {{")
        for start in range(0, count, 12):
            out.append("    " + ", ".join(str(v) for v in numbers[start:start + 12]) + ",")
        out.append("};")
        out.append("")
    path.write_text("\n".join(out), encoding="ascii")
    print(f"wrote {path.relative_to(ROOT)}")


AMRWB_ENCODER_INT_TABLES = [
    ("kEncTipos", "int16/tipos_36.csv", 36, "Track order of the four-track search, read from entry 4k."),
]


def amrwb_main(folder):
    verified_files(folder, AMRWB_TABLES)
    write_tables(AMRWB_OUTPUT,
                 "// Generated by scripts/generate-codec-tables.py from the published AMR-WB tables; do not edit.",
                 folder, AMRWB_TABLES)
    verified_files(folder, AMRWB_ENCODER_TABLES + AMRWB_ENCODER_INT_TABLES)
    write_float_tables(AMRWB_ENCODER_OUTPUT, folder, AMRWB_ENCODER_TABLES, AMRWB_ENCODER_INT_TABLES)


if __name__ == "__main__":
    main()
