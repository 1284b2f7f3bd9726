/*
 * Finds random primes in a range and tests numbers for primality. A draw picks a random start in
 * the range, lets the sieve move it up to a value that no small prime rules out, applies the
 * caller's check and then runs Miller-Rabin rounds, their number taken from a table by bit length.
 * A rejection at any step leads to a new random start, while cancellation ends the draw. Numbers
 * are held as 32-bit words, most significant first. Separate functions recognise and hand out
 * fixed, published primes.
 */
#include "crypto/qor_prime.h"

#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_random.h"

#include <algorithm>

namespace qor::math::prime
{
namespace
{
using big = unbounded_unsigned_integer;

// The last of the first 2048 primes is 17863, which bounds both the trial divisors and the
// remainders kept by the sieve.
constexpr int32_t sieve_prime_count = 2048;

struct small_primes
{
    uint32_t values[sieve_prime_count];

    // Fills the table in ascending order by trial division with the primes found so far. The first
    // candidate, 2, meets an empty table and lands at index 0, and the sieve relies on that when
    // it starts at index 1 to skip it.
    small_primes() noexcept
    {
        int32_t count = 0;
        for (uint32_t candidate = 2; count < sieve_prime_count; ++candidate) {
            bool prime = true;
            // A composite has a prime factor no larger than its square root, so the search can
            // stop there. For 49 the divisors 2, 3 and 5 fail, then 7 * 7 <= 49 still holds and 7
            // divides it. The squares stay far below 2^32 for primes of this size.
            for (int32_t i = 0; i < count && values[i] * values[i] <= candidate; ++i)
                if (candidate % values[i] == 0) {
                    prime = false;
                    break;
                }
            if (prime)
                values[count++] = candidate;
        }
    }
};

const small_primes& table() noexcept
{
    // Built on the first call and shared afterwards. The language guarantees that concurrent first
    // calls construct it once.
    static const small_primes primes;
    return primes;
}

bool asks_to_cancel(const cancel_check& cancel)
{
    // An empty callback means that the caller never cancels. It must not be invoked, since calling
    // an empty function object is an error.
    return cancel && cancel();
}

// Most significant word first, as in the other tables here. The number of words matters as well as
// their values: modp_prime derives the bit size from it, here 48 * 32 = 1536.
const uint32_t modp_1536[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08,
                              0x8A67CC74, 0x020BBEA6, 0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B,
                              0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245, 0xE485B576, 0x625E7EC6, 0xF44C42E9,
                              0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411, 0x7C4B1FE6,
                              0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8,
                              0xFD24CF5F, 0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D,
                              0x670C354E, 0x4ABC9804, 0xF1746C08, 0xCA237327, 0xFFFFFFFF, 0xFFFFFFFF};
// Shares its first 45 words with modp_1536 and then differs, so the shorter prime is not a prefix
// of the longer one and each has to be stored whole.
const uint32_t modp_2048[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74,
    0x020BBEA6, 0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437,
    0x4FE1356D, 0x6D51C245, 0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED,
    0xEE386BFB, 0x5A899FA5, 0xAE9F2411, 0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05,
    0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F, 0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB,
    0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08, 0xCA18217C, 0x32905E46, 0x2E36CE3B,
    0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9, 0xDE2BCBF6, 0x95581718,
    0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AACAA68, 0xFFFFFFFF, 0xFFFFFFFF};
const uint32_t modp_3072[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA93AD2CA, 0xFFFFFFFF, 0xFFFFFFFF};
const uint32_t modp_4096[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA9210801, 0x1A723C12, 0xA787E6D7, 0x88719A10, 0xBDBA5B26, 0x99C32718,
    0x6AF4E23C, 0x1A946834, 0xB6150BDA, 0x2583E9CA, 0x2AD44CE8, 0xDBBBC2DB, 0x04DE8EF9, 0x2E8EFC14, 0x1FBECAA6,
    0x287C5947, 0x4E6BC05D, 0x99B2964F, 0xA090C3A2, 0x233BA186, 0x515BE7ED, 0x1F612970, 0xCEE2D7AF, 0xB81BDD76,
    0x2170481C, 0xD0069127, 0xD5B05AA9, 0x93B4EA98, 0x8D8FDDC1, 0x86FFB7DC, 0x90A6C08F, 0x4DF435C9, 0x34063199,
    0xFFFFFFFF, 0xFFFFFFFF};
const uint32_t modp_6144[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA9210801, 0x1A723C12, 0xA787E6D7, 0x88719A10, 0xBDBA5B26, 0x99C32718,
    0x6AF4E23C, 0x1A946834, 0xB6150BDA, 0x2583E9CA, 0x2AD44CE8, 0xDBBBC2DB, 0x04DE8EF9, 0x2E8EFC14, 0x1FBECAA6,
    0x287C5947, 0x4E6BC05D, 0x99B2964F, 0xA090C3A2, 0x233BA186, 0x515BE7ED, 0x1F612970, 0xCEE2D7AF, 0xB81BDD76,
    0x2170481C, 0xD0069127, 0xD5B05AA9, 0x93B4EA98, 0x8D8FDDC1, 0x86FFB7DC, 0x90A6C08F, 0x4DF435C9, 0x34028492,
    0x36C3FAB4, 0xD27C7026, 0xC1D4DCB2, 0x602646DE, 0xC9751E76, 0x3DBA37BD, 0xF8FF9406, 0xAD9E530E, 0xE5DB382F,
    0x413001AE, 0xB06A53ED, 0x9027D831, 0x179727B0, 0x865A8918, 0xDA3EDBEB, 0xCF9B14ED, 0x44CE6CBA, 0xCED4BB1B,
    0xDB7F1447, 0xE6CC254B, 0x33205151, 0x2BD7AF42, 0x6FB8F401, 0x378CD2BF, 0x5983CA01, 0xC64B92EC, 0xF032EA15,
    0xD1721D03, 0xF482D7CE, 0x6E74FEF6, 0xD55E702F, 0x46980C82, 0xB5A84031, 0x900B1C9E, 0x59E7C97F, 0xBEC7E8F3,
    0x23A97A7E, 0x36CC88BE, 0x0F1D45B7, 0xFF585AC5, 0x4BD407B2, 0x2B4154AA, 0xCC8F6D7E, 0xBF48E1D8, 0x14CC5ED2,
    0x0F8037E0, 0xA79715EE, 0xF29BE328, 0x06A1D58B, 0xB7C5DA76, 0xF550AA3D, 0x8A1FBFF0, 0xEB19CCB1, 0xA313D55C,
    0xDA56C9EC, 0x2EF29632, 0x387FE8D7, 0x6E3C0468, 0x043E8F66, 0x3F4860EE, 0x12BF2D5B, 0x0B7474D6, 0xE694F91E,
    0x6DCC4024, 0xFFFFFFFF, 0xFFFFFFFF};
const uint32_t modp_8192[] = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xC90FDAA2, 0x2168C234, 0xC4C6628B, 0x80DC1CD1, 0x29024E08, 0x8A67CC74, 0x020BBEA6,
    0x3B139B22, 0x514A0879, 0x8E3404DD, 0xEF9519B3, 0xCD3A431B, 0x302B0A6D, 0xF25F1437, 0x4FE1356D, 0x6D51C245,
    0xE485B576, 0x625E7EC6, 0xF44C42E9, 0xA637ED6B, 0x0BFF5CB6, 0xF406B7ED, 0xEE386BFB, 0x5A899FA5, 0xAE9F2411,
    0x7C4B1FE6, 0x49286651, 0xECE45B3D, 0xC2007CB8, 0xA163BF05, 0x98DA4836, 0x1C55D39A, 0x69163FA8, 0xFD24CF5F,
    0x83655D23, 0xDCA3AD96, 0x1C62F356, 0x208552BB, 0x9ED52907, 0x7096966D, 0x670C354E, 0x4ABC9804, 0xF1746C08,
    0xCA18217C, 0x32905E46, 0x2E36CE3B, 0xE39E772C, 0x180E8603, 0x9B2783A2, 0xEC07A28F, 0xB5C55DF0, 0x6F4C52C9,
    0xDE2BCBF6, 0x95581718, 0x3995497C, 0xEA956AE5, 0x15D22618, 0x98FA0510, 0x15728E5A, 0x8AAAC42D, 0xAD33170D,
    0x04507A33, 0xA85521AB, 0xDF1CBA64, 0xECFB8504, 0x58DBEF0A, 0x8AEA7157, 0x5D060C7D, 0xB3970F85, 0xA6E1E4C7,
    0xABF5AE8C, 0xDB0933D7, 0x1E8C94E0, 0x4A25619D, 0xCEE3D226, 0x1AD2EE6B, 0xF12FFA06, 0xD98A0864, 0xD8760273,
    0x3EC86A64, 0x521F2B18, 0x177B200C, 0xBBE11757, 0x7A615D6C, 0x770988C0, 0xBAD946E2, 0x08E24FA0, 0x74E5AB31,
    0x43DB5BFC, 0xE0FD108E, 0x4B82D120, 0xA9210801, 0x1A723C12, 0xA787E6D7, 0x88719A10, 0xBDBA5B26, 0x99C32718,
    0x6AF4E23C, 0x1A946834, 0xB6150BDA, 0x2583E9CA, 0x2AD44CE8, 0xDBBBC2DB, 0x04DE8EF9, 0x2E8EFC14, 0x1FBECAA6,
    0x287C5947, 0x4E6BC05D, 0x99B2964F, 0xA090C3A2, 0x233BA186, 0x515BE7ED, 0x1F612970, 0xCEE2D7AF, 0xB81BDD76,
    0x2170481C, 0xD0069127, 0xD5B05AA9, 0x93B4EA98, 0x8D8FDDC1, 0x86FFB7DC, 0x90A6C08F, 0x4DF435C9, 0x34028492,
    0x36C3FAB4, 0xD27C7026, 0xC1D4DCB2, 0x602646DE, 0xC9751E76, 0x3DBA37BD, 0xF8FF9406, 0xAD9E530E, 0xE5DB382F,
    0x413001AE, 0xB06A53ED, 0x9027D831, 0x179727B0, 0x865A8918, 0xDA3EDBEB, 0xCF9B14ED, 0x44CE6CBA, 0xCED4BB1B,
    0xDB7F1447, 0xE6CC254B, 0x33205151, 0x2BD7AF42, 0x6FB8F401, 0x378CD2BF, 0x5983CA01, 0xC64B92EC, 0xF032EA15,
    0xD1721D03, 0xF482D7CE, 0x6E74FEF6, 0xD55E702F, 0x46980C82, 0xB5A84031, 0x900B1C9E, 0x59E7C97F, 0xBEC7E8F3,
    0x23A97A7E, 0x36CC88BE, 0x0F1D45B7, 0xFF585AC5, 0x4BD407B2, 0x2B4154AA, 0xCC8F6D7E, 0xBF48E1D8, 0x14CC5ED2,
    0x0F8037E0, 0xA79715EE, 0xF29BE328, 0x06A1D58B, 0xB7C5DA76, 0xF550AA3D, 0x8A1FBFF0, 0xEB19CCB1, 0xA313D55C,
    0xDA56C9EC, 0x2EF29632, 0x387FE8D7, 0x6E3C0468, 0x043E8F66, 0x3F4860EE, 0x12BF2D5B, 0x0B7474D6, 0xE694F91E,
    0x6DBE1159, 0x74A3926F, 0x12FEE5E4, 0x38777CB6, 0xA932DF8C, 0xD8BEC4D0, 0x73B931BA, 0x3BC832B6, 0x8D9DD300,
    0x741FA7BF, 0x8AFC47ED, 0x2576F693, 0x6BA42466, 0x3AAB639C, 0x5AE4F568, 0x3423B474, 0x2BF1C978, 0x238F16CB,
    0xE39D652D, 0xE3FDB8BE, 0xFC848AD9, 0x22222E04, 0xA4037C07, 0x13EB57A8, 0x1A23F0C7, 0x3473FC64, 0x6CEA306B,
    0x4BCBC886, 0x2F8385DD, 0xFA9D4B7F, 0xA2C087E8, 0x79683303, 0xED5BDD3A, 0x062B3CF5, 0xB3A278A6, 0x6D2A13F8,
    0x3F44F82D, 0xDF310EE0, 0x74AB6A36, 0x4597E899, 0xA0255DC1, 0x64F31CC5, 0x0846851D, 0xF9AB4819, 0x5DED7EA1,
    0xB1D510BD, 0x7EE74D73, 0xFAF36BC3, 0x1ECFA268, 0x359046F4, 0xEB879F92, 0x4009438B, 0x481C6CD7, 0x889A002E,
    0xD5EE382B, 0xC9190DA6, 0xFC026E47, 0x9558E447, 0x5677E9AA, 0x9E3050E2, 0x765694DF, 0xC81F56E8, 0x80B96E71,
    0x60C980DD, 0x98EDD3DF, 0xFFFFFFFF, 0xFFFFFFFF};

// This is 2^255 - 19: the top word lacks its highest bit, and the last word is 2^32 - 19.
const uint32_t curve25519_prime[] = {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFED};

// Views of the arrays above, each with its own length. Both is_well_known and modp_prime walk this
// list, so a prime added here is seen by both.
const array_const_ref<uint32_t> modp_primes[] = {modp_1536, modp_2048, modp_3072, modp_4096, modp_6144, modp_8192};

// A row applies from its bit length up to just below that of the next row.
struct rounds_row
{
    int32_t bits;
    int32_t rounds;
};

// Must stay in ascending order of bits, because the lookup keeps the last row that fits. Larger
// numbers need fewer rounds, since a random large composite is much less likely to pass one.
const rounds_row rounds_table[] = {
    {0, 50},   {160, 34}, {161, 33}, {164, 32}, {167, 31}, {170, 30}, {174, 29}, {178, 28}, {182, 27},
    {186, 26}, {191, 25}, {196, 24}, {202, 23}, {209, 22}, {216, 21}, {223, 20}, {232, 19}, {242, 18},
    {253, 17}, {265, 16}, {279, 15}, {295, 14}, {314, 13}, {335, 12}, {361, 11}, {393, 10}, {431, 9},
    {480, 8},  {543, 7},  {627, 6},  {747, 5},  {927, 4},  {1233, 3}, {1854, 2},
};
} // namespace

// Miller-Rabin test with random bases. One failed round proves n composite and ends the test;
// passing them all makes n only probably prime. The number of rounds must be positive, as with
// none an odd n above 1 would be reported as prime without a test.
void is_probable_prime(outcome& out, const unbounded_unsigned_integer& n, int32_t rounds, const cancel_check& cancel)
{
    // Clears what an earlier call left, so the early returns below need to set only the flag that
    // changes.
    out = outcome();
    // Zero, one and even numbers stop here, and that includes the prime 2. The steps below can
    // therefore count on an odd n of at least 3, whose n - 1 is even and not zero.
    if (big::bit_length(n.words()) <= 1 || (n.low_word() & 1) == 0)
        return;
    big n_minus_one(n);
    big::subtract_word(n_minus_one.words(), 1);
    const int32_t s = big::trailing_zero_bits(n_minus_one.words());
    if (s < 0) {
        out.result = true;
        return;
    }
    // Now n - 1 = d * 2^s with d odd. For n = 13, n - 1 = 12 gives s = 2 and d = 3.
    big d(n_minus_one);
    big::shift_right(d.words(), s);
    // The bases come from the strong source and not from the byte source of a draw, so they do not
    // depend on how the candidate was generated.
    const big::byte_source source = hidden::strong_random_source();
    for (int32_t round = 0; round < rounds; ++round) {
        if (asks_to_cancel(cancel)) {
            out.cancelled = true;
            return;
        }
        big x;
        // Zero is drawn again because its powers are all zero, which would fail even a true prime.
        do
            big::random_at_most(source, x, n_minus_one);
        while (x.is_zero());
        // x goes in as the base and comes out as x^d mod n.
        big::power_mod(n, x, d.words());
        // A prime gives 1 or n - 1 here, or reaches n - 1 in one of the squarings below. A bit
        // length of 1 is the test for the value 1.
        bool passes = big::compare(x.words(), n_minus_one.words()) == 0 || big::bit_length(x.words()) == 1;
        // At most s - 1 squarings are needed. For n = 13 and base 2, 2^3 = 8 does not pass yet,
        // but 8 * 8 = 64 leaves 12, which is n - 1. For n = 9 and base 2, the values 2, 4 and 7
        // never reach 8, so 9 is composite.
        for (int32_t i = 1; i < s && !passes; ++i) {
            if (asks_to_cancel(cancel)) {
                out.cancelled = true;
                return;
            }
            x.square();
            x.reduce(n);
            // Reaching 1 without passing n - 1 means the previous value was a square root of 1
            // other than 1 and n - 1. That cannot happen for a prime, and further squaring would
            // stay at 1, so the round ends as failed.
            if (big::compare(x.words(), n_minus_one.words()) == 0)
                passes = true;
            else if (big::bit_length(x.words()) == 1)
                break;
        }
        if (!passes)
            return;
    }
    out.result = true;
}

// Keeps the rounds of the last row whose bits do not exceed the argument. For 1024 bits that is
// the row for 927 with 4 rounds, and for 2048 bits the row for 1854 with 2.
int32_t miller_rabin_rounds(int32_t bits) noexcept
{
    int32_t rounds = rounds_table[0].rounds;
    for (const rounds_row& row : rounds_table)
        if (row.bits <= bits)
            rounds = row.rounds;
    return rounds;
}

// Moves the candidate up in place to the next odd value v for which neither v nor v - 1 is
// divisible by an odd prime of the table. The caller must leave room at the top, as a carry out of
// the first word is dropped. If no offset fits, neither flag is set and the caller has to start
// from another value.
void sieve_to_next_candidate(outcome& out, array_ref<uint32_t> candidate, const cancel_check& cancel)
{
    out = outcome();
    if (candidate.empty())
        return;
    // An even value plus one never carries.
    candidate[candidate.size() - 1] |= 1;
    const uint32_t* primes = table().values;
    uint32_t remainders[sieve_prime_count];
    // The long divisions are done once per prime. After that, trying an offset takes only small
    // arithmetic on these remainders. Index 0 is left out because the candidate is odd, so
    // remainders[0] stays unset and must not be read.
    for (int32_t i = 1; i < sieve_prime_count; ++i)
        remainders[i] = big::remainder_by_word(candidate, primes[i]);
    // Keeps offset plus any remainder below 2^32, so an accepted offset also fits the single word
    // that is added at the end.
    const uint32_t last_offset = 0xFFFFFFFF - primes[sieve_prime_count - 1];
    // Steps of 2 keep the candidate odd.
    for (uint64_t offset = 0; offset <= last_offset; offset += 2) {
        bool accepted = true;
        for (int32_t i = 1; i < sieve_prime_count && accepted; ++i) {
            const uint64_t r = (remainders[i] + offset) % primes[i];
            // Remainder 0 means the prime divides the value, and remainder 1 means it divides the
            // value minus one. For the prime 3 only remainder 2 is accepted: 25 leaves 1 and 27
            // leaves 0, but 29 leaves 2. The table's own odd primes are rejected too, since they
            // divide themselves.
            accepted = r > 1;
        }
        if (accepted) {
            uint32_t add = uint32_t(offset);
            uint64_t carry = 0;
            // Adds the offset to the last word and carries towards the first. With a last word of
            // 0xFFFFFFFF and an offset of 4, the sum 0x100000003 leaves 3 there and carries 1. The
            // loop stops once nothing is left to add.
            for (int32_t i = candidate.size() - 1; i >= 0 && (add != 0 || carry != 0); --i) {
                const uint64_t sum = uint64_t(candidate[i]) + add + carry;
                candidate[i] = uint32_t(sum);
                carry = sum >> 32;
                add = 0;
            }
            out.result = true;
            return;
        }
        // Asked after each rejected offset. On cancellation the offset has not been added, so only
        // the lowest bit of the candidate may have changed.
        if (asks_to_cancel(cancel)) {
            out.cancelled = true;
            return;
        }
    }
}

// Compares the value with the Curve25519 prime, the p and n of every curve in the catalogue, and
// the MODP primes. No primality test is run, so false says only that the value is not in these
// lists.
bool is_well_known(array_const_ref<uint32_t> value) noexcept
{
    if (big::compare(value, curve25519_prime) == 0)
        return true;
    // Catalogue ids start at 1, so the last one equals catalogue_size and the bound is inclusive.
    for (uint32_t id = 1; id <= public_key_cryptography::ecc::hidden::catalogue_size; ++id) {
        const public_key_cryptography::ecc::hidden::catalogue_entry& entry =
            public_key_cryptography::ecc::hidden::catalogue(id);
        if (big::compare(value, entry.p) == 0 || big::compare(value, entry.n) == 0)
            return true;
    }
    return std::any_of(std::begin(modp_primes), std::end(modp_primes),
                       [&](array_const_ref<uint32_t> p) { return big::compare(value, p) == 0; });
}

// Returns a view of static words that the caller does not own. The size must match exactly: 2048
// finds the array of 64 words, while 2047 or an unlisted size gives an empty view.
array_const_ref<uint32_t> modp_prime(int32_t bits) noexcept
{
    for (array_const_ref<uint32_t> p : modp_primes)
        if (p.size() * 32 == bits)
            return p;
    return {};
}

namespace random
{
// Returns true with a probable prime between lower and upper, both included, or false when
// cancelled, leaving result untouched. Lower must not exceed upper. The range must contain a prime
// that passes the sieve and the check, since only success or cancellation ends the loop.
bool draw_in_place(const unbounded_unsigned_integer::byte_source& fill, unbounded_unsigned_integer& result,
                   const unbounded_unsigned_integer& lower, const unbounded_unsigned_integer& upper,
                   const candidate_check& check, const cancel_check& cancel)
{
    const int32_t rounds = miller_rabin_rounds(big::bit_length(upper.words()));
    // Drawing from zero to upper - lower and then adding lower puts the start inside the range
    // without a retry.
    big span(upper);
    big::subtract(span.words(), lower.words());
    // One spare word so that the sieve's forward move cannot wrap.
    const int32_t words = upper.word_count() + 1;
    for (;;) {
        big candidate;
        big::random_at_most(fill, candidate, span);
        candidate.add(lower.words());
        // Fixes the width at one word more than upper has, whatever the length of the drawn value,
        // because the sieve works on exactly the words it is given.
        candidate.assign_view(candidate.words(), words * 32);
        outcome sieved;
        sieve_to_next_candidate(sieved, candidate.words(), cancel);
        if (sieved.cancelled)
            return false;
        // The start was in range, but the sieve may have moved it past upper. Such a value is
        // dropped in favour of a new draw, as is a start for which the sieve found nothing.
        if (!sieved.result || big::compare(candidate.words(), lower.words()) < 0 ||
            big::compare(candidate.words(), upper.words()) > 0)
            continue;
        // Placed before the Miller-Rabin rounds so that a refused candidate costs no modular
        // exponentiation. An empty check accepts every candidate.
        if (check && !check(candidate))
            continue;
        outcome tested;
        is_probable_prime(tested, candidate, rounds, cancel);
        if (tested.cancelled)
            return false;
        if (tested.result) {
            // Result is written only here, after all tests have passed.
            result.swap(candidate);
            return true;
        }
    }
}

// Draws as above, but accepts only primes p for which e and p - 1 have no common factor. RSA needs
// this for the public exponent e to have an inverse modulo p - 1.
bool draw_in_place_with_relative_prime_constraint(const unbounded_unsigned_integer::byte_source& fill,
                                                  unbounded_unsigned_integer& result,
                                                  const unbounded_unsigned_integer& lower,
                                                  const unbounded_unsigned_integer& upper, uint32_t e,
                                                  const cancel_check& cancel)
{
    // Works on a copy, as the candidate itself is still to be tested. With e = 3, candidate 13
    // gives gcd(12, 3) = 3 and is refused, while 11 gives gcd(10, 3) = 1 and is kept.
    const auto coprime = [e](const unbounded_unsigned_integer& candidate) {
        big a(candidate), b;
        big::subtract_word(a.words(), 1);
        b.set(e);
        // The divisor is left in b, and a bit length of 1 below means that it equals 1.
        big::gcd(a, b);
        return big::bit_length(b.words()) == 1;
    };
    return draw_in_place(fill, result, lower, upper, candidate_check(coprime), cancel);
}
} // namespace random
} // namespace qor::math::prime
