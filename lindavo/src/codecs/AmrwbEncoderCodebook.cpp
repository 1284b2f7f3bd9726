/*
 * Finds the pulse positions and signs of a 64-sample codebook vector and packs them into indices.
 * Both searches start with prepare, which folds the pulse signs into the correlations of a local
 * Search, so the loops after it treat each pulse as positive. They maximise squared correlation
 * over energy, then build writes the vector and its filtered form. The four-track search finally
 * gives each pulse a code with its sign in bit 4, and the quantPulses functions pack the codes of
 * a track by halving it repeatedly. No state outlives a call, but the caller's dn is changed in
 * place.
 */
#include "codecs/AmrwbEncoder.h"

#include <cmath>
#include <cstring>

namespace
{

#include "codecs/AmrwbEncoderTables.inc"

constexpr int kSubframe = 64;

int32_t mask(int n)
{
    return (int32_t(1) << n) - 1;
}

// The sign stays at bit 4 whatever n a caller works with, so halving a track never moves it.
int32_t signOf(int p)
{
    return (p >> 4) & 1;
}

// Gives n + 1 bits. With n = 3, code 25 (position 9, negative) becomes 1 + 8 = 9; the dropped half
// bit is sent by the caller.
int32_t quantPulse1(int p, int n)
{
    return (p & mask(n)) + (signOf(p) << n);
}

bool upperHalf(int p, int n)
{
    return ((p >> (n - 1)) & 1) != 0;
}

// Splits pulse codes by the half of the track (bit n - 1 of the position) they lie in.
int splitHalves(const int* p, int count, int n, int* lower, int* upper)
{
    int lowerCount = 0;
    int upperCount = 0;
    for (int i = 0; i < count; ++i) {
        if (upperHalf(p[i], n))
            upper[upperCount++] = p[i];
        else
            lower[lowerCount++] = p[i];
    }
    return lowerCount;
}

// Sign flags of the chosen positions and the search tables of one call.
struct Search
{
    // One sign per position, so two pulses on the same position cannot cancel each other.
    float sign[kSubframe];
    // Symmetric, with both signs multiplied in; the diagonal holds the energy of a single pulse's
    // response.
    float rr[kSubframe][kSubframe];
};

// Signs, normalised pre-selection and the sign-folded correlations of the shifted impulse responses.
void prepare(float* dn, const float* cn, const float* h, float alpha, Search& search, float* dn2)
{
    // Starting both energies at one keeps the ratio finite for all-zero input.
    float dnEnergy = 1.0f;
    float cnEnergy = 1.0f;
    for (int i = 0; i < kSubframe; ++i) {
        dnEnergy += dn[i] * dn[i];
        cnEnergy += cn[i] * cn[i];
    }
    const float s = std::sqrt(dnEnergy / cnEnergy);
    for (int i = 0; i < kSubframe; ++i) {
        // The factor s brings cn to the energy of dn before they are mixed. The sign comes from
        // the mixture, so a folded dn[i] can still be negative where dn and cn disagree, while dn2
        // cannot.
        float v = s * cn[i] + alpha * dn[i];
        search.sign[i] = 1.0f;
        if (v < 0.0f) {
            search.sign[i] = -1.0f;
            dn[i] = -dn[i];
            v = -v;
        }
        dn2[i] = v;
    }
    // Each diagonal is one running sum: every step down in i adds a single product, which replaces
    // a full sum per pair. For d = 2 it starts at i = 61 with h[2] * h[0].
    for (int d = 0; d < kSubframe; ++d) {
        float acc = 0.0f;
        for (int i = kSubframe - 1 - d; i >= 0; --i) {
            acc += h[kSubframe - 1 - i] * h[kSubframe - 1 - i - d];
            const float value = acc * search.sign[i] * search.sign[i + d];
            search.rr[i][i + d] = value;
            search.rr[i + d][i] = value;
        }
    }
}

// Pulses on one position add up, so two positive ones leave 1024 in code. y is summed from unit
// pulses and thus has 1/512 of the scale of code.
void build(const int* positions, int count, const Search& search, const float* h, int16_t* code, float* y)
{
    std::memset(code, 0, sizeof(int16_t) * kSubframe);
    std::memset(y, 0, sizeof(float) * kSubframe);
    for (int p = 0; p < count; ++p) {
        const int i = positions[p];
        const bool negative = search.sign[i] < 0.0f;
        code[i] = static_cast<int16_t>(code[i] + (negative ? -512 : 512));
        for (int n = i; n < kSubframe; ++n)
            y[n] += negative ? -h[n - i] : h[n - i];
    }
}

// A row describes one codebook size. The pulses beyond the fixed ones are searched in pairs, each
// with its own entry in candidates: 18 pulses with 4 fixed leave 7 pairs.
struct Configuration
{
    int bits;
    int pulses;
    int fixed;
    int iterations;
    float alpha;
    // How many positions of a pair's first pulse are tried; at most 8, the number ranked per
    // track.
    int candidates[10];
};

// With n = 4, one to six pulses on a track take 5, 9, 13, 16, 20 and 22 bits. Eighteen pulses
// shared out as 5, 5, 4 and 4 therefore need 20 + 20 + 16 + 16 = 72.
constexpr Configuration kConfigurations[] = {
    {20, 4, 0, 4, 2.0f, {4, 8}},
    {36, 8, 2, 4, 1.0f, {4, 8, 8}},
    {44, 10, 2, 4, 1.0f, {4, 6, 8, 8}},
    {52, 12, 4, 4, 1.0f, {4, 6, 8, 8}},
    {64, 16, 4, 3, 0.8f, {4, 4, 6, 6, 8, 8}},
    {72, 18, 4, 3, 0.75f, {2, 3, 4, 5, 6, 7, 8}},
    {88, 24, 4, 2, 0.5f, {2, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
};

} // namespace

// Packs two pulses into 2n + 1 bits with one sign bit: positions in ascending or equal order mean
// equal signs, descending order means opposite ones. For n = 4, codes 3 and 25 give 9 * 16 + 3 +
// 256 = 403. Pulses on equal positions must therefore have equal signs.
int32_t quantPulses2(int p1, int p2, int n) noexcept
{
    const int32_t a = p1 & mask(n);
    const int32_t b = p2 & mask(n);
    int32_t index = 0;
    if (signOf(p1) == signOf(p2)) {
        index = a <= b ? (a << n) + b : (b << n) + a;
        index += signOf(p1) << (2 * n);
    } else if (a > b) {
        // The larger position first: its sign is sent, the other one's is the opposite.
        index = (a << n) + b + (signOf(p1) << (2 * n));
    } else {
        index = (b << n) + a + (signOf(p2) << (2 * n));
    }
    return index;
}

// Takes 3n + 1 bits. Two of three pulses must share a half, so that pair is coded with n - 1
// position bits plus one common half bit, and the third pulse keeps all n bits above them.
int32_t quantPulses3(int p1, int p2, int p3, int n) noexcept
{
    const int nb = 1 << (n - 1);
    int pair1 = p1;
    int pair2 = p2;
    int single = p3;
    if (((p1 ^ p3) & nb) == 0 && ((p1 ^ p2) & nb) != 0) {
        pair2 = p3;
        single = p2;
    } else if (((p1 ^ p2) & nb) != 0) {
        pair1 = p2;
        pair2 = p3;
        single = p1;
    }
    int32_t index = quantPulses2(pair1, pair2, n - 1);
    if (pair1 & nb)
        index += int32_t(1) << (2 * n - 1);
    return index + (quantPulse1(single, n) << (2 * n));
}

// Takes 4n + 1 bits: a pair from one half in the low 2n bits, the other two pulses with full
// positions above it.
int32_t quantPulses4Odd(const int* p, int n) noexcept
{
    const int nb = 1 << (n - 1);
    // Of four pulses two always share a half: the first such pair.
    int first = -1;
    int second = -1;
    for (int i = 0; i < 4 && first < 0; ++i)
        for (int j = i + 1; j < 4 && first < 0; ++j)
            if (((p[i] ^ p[j]) & nb) == 0) {
                first = i;
                second = j;
            }
    int rest[2];
    int r = 0;
    for (int i = 0; i < 4; ++i)
        if (i != first && i != second)
            rest[r++] = p[i];
    int32_t index = quantPulses2(p[first], p[second], n - 1);
    if (p[first] & nb)
        index += int32_t(1) << (2 * n - 1);
    return index + (quantPulses2(rest[0], rest[1], n) << (2 * n));
}

// Takes 4n bits. The top two hold the number of pulses in the lower half, with 0 standing for both
// none and four; bit 4n - 3 then tells these two apart. The cases share the remaining bits
// differently, so the shifts must match the widths of the packed parts.
int32_t quantPulses4(const int* p, int n) noexcept
{
    int lower[4];
    int upper[4];
    const int lowerCount = splitHalves(p, 4, n, lower, upper);
    const int n1 = n - 1;
    switch (lowerCount) {
    case 0:
    case 4: {
        int32_t index = quantPulses4Odd(p, n1);
        if (lowerCount == 0)
            index += int32_t(1) << (4 * n1 + 1);
        return index;
    }
    case 1:
        return quantPulses3(upper[0], upper[1], upper[2], n1) + (quantPulse1(lower[0], n1) << (3 * n1 + 1)) +
               (int32_t(1) << (4 * n - 2));
    case 2:
        return quantPulses2(upper[0], upper[1], n1) + (quantPulses2(lower[0], lower[1], n1) << (2 * n1 + 1)) +
               (int32_t(2) << (4 * n - 2));
    default:
        return quantPulse1(upper[0], n1) + (quantPulses3(lower[0], lower[1], lower[2], n1) << (n1 + 1)) +
               (int32_t(3) << (4 * n - 2));
    }
}

// Takes 5n bits. One half holds at least three pulses: three of them are coded with n - 1 position
// bits, the other two with n, and the top bit names the half.
int32_t quantPulses5(const int* p, int n) noexcept
{
    int lower[5];
    int upper[5];
    const int lowerCount = splitHalves(p, 5, n, lower, upper);
    const bool high = lowerCount < 3;
    const int* three = high ? upper : lower;
    const int* other = high ? lower : upper;
    const int otherCount = high ? lowerCount : 5 - lowerCount;
    // Two pulses anywhere: the other half's and what is left beyond three of the chosen half.
    int rest[2];
    int r = 0;
    for (int i = 0; i < otherCount; ++i)
        rest[r++] = other[i];
    for (int i = 3; r < 2; ++i)
        rest[r++] = three[i];
    int32_t index = quantPulses2(rest[0], rest[1], n);
    index += quantPulses3(three[0], three[1], three[2], n - 1) << (2 * n + 1);
    if (high)
        index += int32_t(1) << (5 * n - 1);
    return index;
}

// Takes 6n - 2 bits. The top two tell how the pulses divide between the halves, and the bit below
// names the fuller half. An even 3-3 split needs no such bit, and its two groups fill that space.
int32_t quantPulses6(const int* p, int n) noexcept
{
    int lower[6];
    int upper[6];
    const int lowerCount = splitHalves(p, 6, n, lower, upper);
    const int n1 = n - 1;
    const bool high = lowerCount < 3;
    const int* chosen = high ? upper : lower;
    const int* other = high ? lower : upper;
    const int32_t highBit = high ? int32_t(1) << (6 * n - 5) : 0;
    switch (high ? 6 - lowerCount : lowerCount) {
    case 6:
        return quantPulse1(chosen[5], n1) + (quantPulses5(chosen, n1) << n) + highBit;
    case 5:
        return quantPulse1(other[0], n1) + (quantPulses5(chosen, n1) << n) + highBit + (int32_t(1) << (6 * n - 4));
    case 4:
        return quantPulses2(other[0], other[1], n1) + (quantPulses4(chosen, n1) << (2 * n1 + 1)) + highBit +
               (int32_t(2) << (6 * n - 4));
    default:
        return quantPulses3(upper[0], upper[1], upper[2], n1) +
               (quantPulses3(lower[0], lower[1], lower[2], n1) << (3 * n1 + 1)) + (int32_t(3) << (6 * n - 4));
    }
}

int32_t searchCodebook2Tracks(float* dn, const float* cn, const float* h, int16_t* code, float* y) noexcept
{
    Search search;
    float dn2[kSubframe];
    prepare(dn, cn, h, 2.0f, search, dn2);
    float bestSq = -1.0f;
    float bestAlp = 1.0f;
    int best0 = 0;
    int best1 = 1;
    for (int i0 = 0; i0 < kSubframe; i0 += 2) {
        for (int i1 = 1; i1 < kSubframe; i1 += 2) {
            const float ps = dn[i0] + dn[i1];
            const float sq = ps * ps;
            // Half the energy of the two-pulse response; the constant factor does not affect the
            // comparison, which cross-multiplies to avoid a division.
            const float alp = 0.5f * (search.rr[i0][i0] + search.rr[i1][i1]) + search.rr[i0][i1];
            if (sq * bestAlp > bestSq * alp) {
                bestSq = sq;
                bestAlp = alp;
                best0 = i0;
                best1 = i1;
            }
        }
    }
    const int positions[2] = {best0, best1};
    build(positions, 2, search, h, code, y);
    // Six bits per pulse. Positions 10 (positive) and 7 (negative) give 5 and 3 + 32 = 35, packed
    // as 5 * 64 + 35 = 355.
    const int32_t c0 = best0 / 2 + (search.sign[best0] < 0.0f ? 32 : 0);
    const int32_t c1 = (best1 - 1) / 2 + (search.sign[best1] < 0.0f ? 32 : 0);
    return c0 * 64 + c1;
}

void searchCodebook4Tracks(float* dn, const float* cn, const float* h, int16_t* code, float* y, int bits, int mode,
                           int32_t* indices) noexcept
{
    // An unlisted bit count falls back to the first row.
    const Configuration* config = &kConfigurations[0];
    for (const Configuration& c : kConfigurations)
        if (c.bits == bits)
            config = &c;
    Search search;
    float dn2[kSubframe];
    prepare(dn, cn, h, config->alpha, search, dn2);

    // Eight candidates per track, best first; the lowest position on equal values.
    int candidates[4][8];
    for (int t = 0; t < 4; ++t) {
        bool taken[16] = {};
        for (int k = 0; k < 8; ++k) {
            int best = -1;
            for (int j = 0; j < 16; ++j)
                if (!taken[j] && (best < 0 || dn2[t + 4 * j] > dn2[t + 4 * best]))
                    best = j;
            taken[best] = true;
            candidates[t][k] = t + 4 * best;
        }
    }

    const int pulses = config->pulses;
    const int iterations = bits == 88 && mode == 8 ? 1 : config->iterations;
    int bestPositions[24] = {};
    float bestSq = -1.0f;
    float bestAlp = 1.0f;
    for (int k = 0; k < iterations; ++k) {
        int tracks[24];
        for (int p = 0; p < pulses; ++p)
            tracks[p] = kEncTipos[4 * k + p];
        // The last pair is forced onto tracks 0 and 1 in every iteration, whatever the table gives
        // for it.
        if (bits == 44) {
            tracks[8] = 0;
            tracks[9] = 1;
        } else if (bits == 72) {
            tracks[16] = 0;
            tracks[17] = 1;
        }
        int positions[24];
        float ps = 0.0f;
        float alp = 0.0f;
        float cross[kSubframe] = {};
        // Adds a pulse to the running correlation and half energy. cross must be read before it is
        // updated, or the pulse would count its own correlation. A second pulse on a position with
        // rr = 1 adds 0.5 + 1 to the first 0.5, giving 2, half of 2 squared.
        auto place = [&](int i) {
            ps += dn[i];
            alp += 0.5f * search.rr[i][i] + cross[i];
            for (int j = 0; j < kSubframe; ++j)
                cross[j] += search.rr[i][j];
        };
        for (int p = 0; p < config->fixed; ++p) {
            positions[p] = candidates[tracks[p]][0];
            place(positions[p]);
        }
        for (int pair = 0, p = config->fixed; p < pulses; ++pair, p += 2) {
            float pairSq = -1.0f;
            float pairAlp = 1.0f;
            int chosen0 = candidates[tracks[p]][0];
            int chosen1 = tracks[p + 1];
            for (int c = 0; c < config->candidates[pair]; ++c) {
                const int i0 = candidates[tracks[p]][c];
                const float ps0 = ps + dn[i0];
                const float alp0 = alp + 0.5f * search.rr[i0][i0] + cross[i0];
                // The second pulse tries all 16 positions of its track, not just the ranked ones.
                for (int i1 = tracks[p + 1]; i1 < kSubframe; i1 += 4) {
                    const float ps1 = ps0 + dn[i1];
                    const float sq = ps1 * ps1;
                    const float alp1 = alp0 + 0.5f * search.rr[i1][i1] + cross[i1] + search.rr[i0][i1];
                    if (sq * pairAlp > pairSq * alp1) {
                        pairSq = sq;
                        pairAlp = alp1;
                        chosen0 = i0;
                        chosen1 = i1;
                    }
                }
            }
            positions[p] = chosen0;
            positions[p + 1] = chosen1;
            place(chosen0);
            place(chosen1);
        }
        const float sq = ps * ps;
        if (sq * bestAlp > bestSq * alp) {
            bestSq = sq;
            bestAlp = alp;
            std::memcpy(bestPositions, positions, sizeof(int) * size_t(pulses));
        }
    }

    build(bestPositions, pulses, search, h, code, y);
    int trackCodes[4][6];
    int counts[4] = {};
    for (int p = 0; p < pulses; ++p) {
        const int i = bestPositions[p];
        const int t = i & 3;
        // Bit 4 carries the sign that signOf reads: position 37, negative, is code 9 + 16 = 25 on
        // track 1.
        trackCodes[t][counts[t]++] = i / 4 + (search.sign[i] < 0.0f ? 16 : 0);
    }
    for (int t = 0; t < 4; ++t) {
        const int* c = trackCodes[t];
        switch (counts[t]) {
        case 1:
            indices[t] = quantPulse1(c[0], 4);
            break;
        case 2:
            indices[t] = quantPulses2(c[0], c[1], 4);
            break;
        case 3:
            indices[t] = quantPulses3(c[0], c[1], c[2], 4);
            break;
        case 4: {
            // From four pulses on, a track's index is split in two, so indices needs eight
            // entries: the high bits go to t and the low bits to t + 4.
            const int32_t index = quantPulses4(c, 4);
            indices[t] = index >> 14;
            indices[t + 4] = index & mask(14);
            break;
        }
        case 5: {
            const int32_t index = quantPulses5(c, 4);
            indices[t] = index >> 10;
            indices[t + 4] = index & mask(10);
            break;
        }
        default: {
            const int32_t index = quantPulses6(c, 4);
            indices[t] = index >> 11;
            indices[t + 4] = index & mask(11);
            break;
        }
        }
    }
}
