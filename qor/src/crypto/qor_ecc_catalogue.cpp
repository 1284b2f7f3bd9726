/*
 * Holds the 22 named prime-field curves as constant word tables and builds groups and fields from
 * them. A curve id from 1 to 22 selects a row of the entries table. The make_ functions copy that
 * row's tables into big integers and construct the group or the field modulo the order. The two
 * create functions go the other way: they take bare numbers, search the rows for an equal one and
 * build from the tables on a match, or from the caller's numbers otherwise. The tables are
 * constant and live for the whole program, so the rows refer to them without owning anything.
 */
#include "crypto/qor_ecc_catalogue.h"

namespace qor::public_key_cryptography::ecc::hidden
{
namespace
{
using big = math::unbounded_unsigned_integer;

// Words run from the most significant to the least. A prime whose length is not a multiple of 32
// bits is padded at the top of its first word: this one has 112 bits, so 0x0000DB7C carries only
// 16 of them. Rows that work over the same prime must name the same array, because prime_is_shared
// compares addresses and not contents.
const uint32_t prime_0[] = {0x0000DB7C, 0x2ABF62E3, 0x5E668076, 0xBEAD208B};
// 2^128 - 2^97 - 1: taking bit 97 from all ones turns the top word into 0xFFFFFFFD.
const uint32_t prime_1[] = {0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
// 2^160 - 2^32 - 21389. Both secp160k1 and secp160r2 use it, although their rows are not adjacent.
const uint32_t prime_2[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFAC73};
// 2^160 - 2^31 - 1, which differs from the prime before it only in the last two words, so the two
// 160-bit sets are easily mixed up.
const uint32_t prime_3[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF};
const uint32_t prime_4[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFEE37};
// 2^192 - 2^64 - 1.
const uint32_t prime_5[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
// This prime is 5 modulo 8 (its last byte 0x6D is 109 = 13 * 8 + 5), so the short square root by
// the power (p + 1) / 4 does not exist for it. Decompressing a point on secp224k1 needs another
// method.
const uint32_t prime_6[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFE56D};
// 2^224 - 2^96 + 1. It is 1 modulo 4, so here too a square root cannot be taken with the power (p
// + 1) / 4; the other primes, apart from the one above, are 3 modulo 4.
const uint32_t prime_7[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000001};
// 2^256 - 2^32 - 977.
const uint32_t prime_8[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFC2F};
// 2^256 - 2^224 + 2^192 + 2^96 - 1.
const uint32_t prime_9[] = {0xFFFFFFFF, 0x00000001, 0x00000000, 0x00000000,
                            0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
// 2^384 - 2^128 - 2^96 + 2^32 - 1.
const uint32_t prime_10[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                             0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF};
// 2^521 - 1: nine bits in the first word and sixteen full words after it, 17 words in all.
const uint32_t prime_11[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                             0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                             0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
// The brainpool primes from here on have no sparse form, so a reduction that relies on words of
// all ones or zeros does not apply to them.
const uint32_t prime_12[] = {0xE95E4A5F, 0x737059DC, 0x60DFC7AD, 0x95B3D813, 0x9515620F};
const uint32_t prime_13[] = {0xC302F41D, 0x932A36CD, 0xA7A34630, 0x93D18DB7, 0x8FCE476D, 0xE1A86297};
const uint32_t prime_14[] = {0xD7C134AA, 0x26436686, 0x2A183025, 0x75D1D787, 0xB09F0757, 0x97DA89F5, 0x7EC8C0FF};
const uint32_t prime_15[] = {0xA9FB57DB, 0xA1EEA9BC, 0x3E660A90, 0x9D838D72,
                             0x6E3BF623, 0xD5262028, 0x2013481D, 0x1F6E5377};
const uint32_t prime_16[] = {0xD35E4720, 0x36BC4FB7, 0xE13C785E, 0xD201E065, 0xF98FCFA6,
                             0xF6F40DEF, 0x4F92B9EC, 0x7893EC28, 0xFCD412B1, 0xF1B32E27};
const uint32_t prime_17[] = {0x8CB91E82, 0xA3386D28, 0x0F5D6F7E, 0x50E641DF, 0x152F7109, 0xED5456B4,
                             0x12B1DA19, 0x7FB71123, 0xACD3A729, 0x901D1A71, 0x87470013, 0x3107EC53};
const uint32_t prime_18[] = {0xAADD9DB8, 0xDBE9C48B, 0x3FD4E6AE, 0x33C9FC07, 0xCB308DB3, 0xB3C9D20E,
                             0xD6639CCA, 0x70330871, 0x7D4D9B00, 0x9BC66842, 0xAECDA12A, 0xE6A380E6,
                             0x2881FF2F, 0x2D82C685, 0x28AA6056, 0x583A48F3};

// secp112r1
const uint32_t secp112r1_a[] = {0x0000DB7C, 0x2ABF62E3, 0x5E668076, 0xBEAD2088};
// The a of this curve is p - 3 (last word 0xBEAD2088 against 0xBEAD208B in the prime), stored
// already reduced because a table holds no sign. The same holds for the other secp r1 curves and
// for secp160r2, but not for secp112r2 and secp128r2.
const uint32_t secp112r1_b[] = {0x0000659E, 0xF8BA0439, 0x16EEDE89, 0x11702B22};
const uint32_t secp112r1_gx[] = {0x00000948, 0x7239995A, 0x5EE76B55, 0xF9C2F098};
const uint32_t secp112r1_gy[] = {0x0000A89C, 0xE5AF8724, 0xC0A23E0E, 0x0FF77500};
// This order is greater than the prime: the third word is 0x5E7628DF against 0x5E668076. Code must
// not assume that n is below p.
const uint32_t secp112r1_n[] = {0x0000DB7C, 0x2ABF62E3, 0x5E7628DF, 0xAC6561C5};
// secp112r2
const uint32_t secp112r2_a[] = {0x00006127, 0xC24C05F3, 0x8A0AAAF6, 0x5C0EF02C};
const uint32_t secp112r2_b[] = {0x000051DE, 0xF1815DB5, 0xED74FCC3, 0x4C85D709};
const uint32_t secp112r2_gx[] = {0x00004BA3, 0x0AB5E892, 0xB4E1649D, 0xD0928643};
const uint32_t secp112r2_gy[] = {0x0000ADCD, 0x46F5882E, 0x3747DEF3, 0x6E956E97};
// About a quarter of the prime, since the cofactor is 4: 4 * 0x36DF = 0xDB7C, the top of prime_0.
// A point may therefore lie on this curve and still not have order n.
const uint32_t secp112r2_n[] = {0x000036DF, 0x0AAFD8B8, 0xD7597CA1, 0x0520D04B};
// secp128r1
const uint32_t secp128r1_a[] = {0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFC};
const uint32_t secp128r1_b[] = {0xE87579C1, 0x1079F43D, 0xD824993C, 0x2CEE5ED3};
const uint32_t secp128r1_gx[] = {0x161FF752, 0x8B899B2D, 0x0C28607C, 0xA52C5B86};
const uint32_t secp128r1_gy[] = {0xCF5AC839, 0x5BAFEB13, 0xC02DA292, 0xDDED7A83};
// Again above its prime, 0xFFFFFFFE against 0xFFFFFFFD in the top word, with the same number of
// words.
const uint32_t secp128r1_n[] = {0xFFFFFFFE, 0x00000000, 0x75A30D1B, 0x9038A115};
// secp128r2
const uint32_t secp128r2_a[] = {0xD6031998, 0xD1B3BBFE, 0xBF59CC9B, 0xBFF9AEE1};
const uint32_t secp128r2_b[] = {0x5EEEFCA3, 0x80D02919, 0xDC2C6558, 0xBB6D8A5D};
const uint32_t secp128r2_gx[] = {0x7B6AA5D8, 0x5E572983, 0xE6FB32A7, 0xCDEBC140};
const uint32_t secp128r2_gy[] = {0x27B6916A, 0x894D3AEE, 0x7106FE80, 0x5FC34B44};
// 126 bits, with cofactor 4 as for secp112r2.
const uint32_t secp128r2_n[] = {0x3FFFFFFF, 0x7FFFFFFF, 0xBE002472, 0x0613B5A3};
// secp160k1
const uint32_t secp160k1_a[] = {0x00000000};
// With a = 0 the equation is y^2 = x^3 + 7. secp256k1 has the same a and b over another prime, so
// a and b alone do not identify a curve.
const uint32_t secp160k1_b[] = {0x00000007};
const uint32_t secp160k1_gx[] = {0x3B4C382C, 0xE37AA192, 0xA4019E76, 0x3036F4F5, 0xDD4D7EBB};
const uint32_t secp160k1_gy[] = {0x938CF935, 0x318FDCED, 0x6BC28286, 0x531733C3, 0xF03C4FEE};
// One word longer than the prime: the order is just above 2^160 and has 161 bits. A scalar can
// need 21 bytes where a coordinate takes 20, so buffers for scalars must be sized from n and not
// from p. The orders of secp160r1 and secp160r2 are of the same form.
const uint32_t secp160k1_n[] = {0x00000001, 0x00000000, 0x00000000, 0x0001B8FA, 0x16DFAB9A, 0xCA16B6B3};
// secp160r1
const uint32_t secp160r1_a[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFC};
const uint32_t secp160r1_b[] = {0x1C97BEFC, 0x54BD7A8B, 0x65ACF89F, 0x81D4D4AD, 0xC565FA45};
const uint32_t secp160r1_gx[] = {0x4A96B568, 0x8EF57328, 0x46646989, 0x68C38BB9, 0x13CBFC82};
const uint32_t secp160r1_gy[] = {0x23A62855, 0x3168947D, 0x59DCC912, 0x04235137, 0x7AC5FB32};
const uint32_t secp160r1_n[] = {0x00000001, 0x00000000, 0x00000000, 0x0001F4C8, 0xF927AED3, 0xCA752257};
// secp160r2
const uint32_t secp160r2_a[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFAC70};
const uint32_t secp160r2_b[] = {0xB4E134D3, 0xFB59EB8B, 0xAB572749, 0x04664D5A, 0xF50388BA};
const uint32_t secp160r2_gx[] = {0x52DCB034, 0x293A117E, 0x1F4FF11B, 0x30F7199D, 0x3144CE6D};
const uint32_t secp160r2_gy[] = {0xFEAFFEF2, 0xE331F296, 0xE071FA0D, 0xF9982CFE, 0xA7D43F2E};
const uint32_t secp160r2_n[] = {0x00000001, 0x00000000, 0x00000000, 0x0000351E, 0xE786A818, 0xF3A1A16B};
// secp192k1
const uint32_t secp192k1_a[] = {0x00000000};
// The equation is y^2 = x^3 + 3; a zero a is stored as one zero word, whatever the length of the
// prime.
const uint32_t secp192k1_b[] = {0x00000003};
const uint32_t secp192k1_gx[] = {0xDB4FF10E, 0xC057E9AE, 0x26B07D02, 0x80B7F434, 0x1DA5D1B1, 0xEAE06C7D};
const uint32_t secp192k1_gy[] = {0x9B2F2F6D, 0x9C5628A7, 0x844163D0, 0x15BE8634, 0x4082AA88, 0xD95E2F9D};
const uint32_t secp192k1_n[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x26F2FC17, 0x0F69466A, 0x74DEFD8D};
// secp192r1
const uint32_t secp192r1_a[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFC};
const uint32_t secp192r1_b[] = {0x64210519, 0xE59C80E7, 0x0FA7E9AB, 0x72243049, 0xFEB8DEEC, 0xC146B9B1};
const uint32_t secp192r1_gx[] = {0x188DA80E, 0xB03090F6, 0x7CBF20EB, 0x43A18800, 0xF4FF0AFD, 0x82FF1012};
const uint32_t secp192r1_gy[] = {0x07192B95, 0xFFC8DA78, 0x631011ED, 0x6B24CDD5, 0x73F977A1, 0x1E794811};
const uint32_t secp192r1_n[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x99DEF836, 0x146BC9B1, 0xB4D22831};
// secp224k1
const uint32_t secp224k1_a[] = {0x00000000};
const uint32_t secp224k1_b[] = {0x00000005};
const uint32_t secp224k1_gx[] = {0xA1455B33, 0x4DF099DF, 0x30FC28A1, 0x69A467E9, 0xE47075A9, 0x0F7E650E, 0xB6B7A45C};
const uint32_t secp224k1_gy[] = {0x7E089FED, 0x7FBA3442, 0x82CAFBD6, 0xF7E319F7, 0xC0B0BD59, 0xE2CA4BDB, 0x556D61A5};
// Eight words against seven in the prime: 225 bits, so a scalar can take 29 bytes and a coordinate
// 28.
const uint32_t secp224k1_n[] = {0x00000001, 0x00000000, 0x00000000, 0x00000000,
                                0x0001DCE8, 0xD2EC6184, 0xCAF0A971, 0x769FB1F7};
// secp224r1
const uint32_t secp224r1_a[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE};
// The a above is p - 3 carried through the zero words of the prime: 1 - 3 borrows, which leaves
// 0xFFFFFFFE both in the last word and in the fourth.
const uint32_t secp224r1_b[] = {0xB4050A85, 0x0C04B3AB, 0xF5413256, 0x5044B0B7, 0xD7BFD8BA, 0x270B3943, 0x2355FFB4};
const uint32_t secp224r1_gx[] = {0xB70E0CBD, 0x6BB4BF7F, 0x321390B9, 0x4A03C1D3, 0x56C21122, 0x343280D6, 0x115C1D21};
const uint32_t secp224r1_gy[] = {0xBD376388, 0xB5F723FB, 0x4C22DFE6, 0xCD4375A0, 0x5A074764, 0x44D58199, 0x85007E34};
const uint32_t secp224r1_n[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF16A2, 0xE0B8F03E, 0x13DD2945, 0x5C5C2A3D};
// secp256k1
const uint32_t secp256k1_a[] = {0x00000000};
const uint32_t secp256k1_b[] = {0x00000007};
const uint32_t secp256k1_gx[] = {0x79BE667E, 0xF9DCBBAC, 0x55A06295, 0xCE870B07,
                                 0x029BFCDB, 0x2DCE28D9, 0x59F2815B, 0x16F81798};
const uint32_t secp256k1_gy[] = {0x483ADA77, 0x26A3C465, 0x5DA4FBFC, 0x0E1108A8,
                                 0xFD17B448, 0xA6855419, 0x9C47D08F, 0xFB10D4B8};
// Below the prime, so an x coordinate between n and p is not yet reduced modulo n.
const uint32_t secp256k1_n[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE,
                                0xBAAEDCE6, 0xAF48A03B, 0xBFD25E8C, 0xD0364141};
// secp256r1
const uint32_t secp256r1_a[] = {0xFFFFFFFF, 0x00000001, 0x00000000, 0x00000000,
                                0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFC};
const uint32_t secp256r1_b[] = {0x5AC635D8, 0xAA3A93E7, 0xB3EBBD55, 0x769886BC,
                                0x651D06B0, 0xCC53B0F6, 0x3BCE3C3E, 0x27D2604B};
const uint32_t secp256r1_gx[] = {0x6B17D1F2, 0xE12C4247, 0xF8BCE6E5, 0x63A440F2,
                                 0x77037D81, 0x2DEB33A0, 0xF4A13945, 0xD898C296};
const uint32_t secp256r1_gy[] = {0x4FE342E2, 0xFE1A7F9B, 0x8EE7EB4A, 0x7C0F9E16,
                                 0x2BCE3357, 0x6B315ECE, 0xCBB64068, 0x37BF51F5};
// Also below the prime: the second word is 0 here and 1 in prime_9.
const uint32_t secp256r1_n[] = {0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xBCE6FAAD, 0xA7179E84, 0xF3B9CAC2, 0xFC632551};
// secp384r1
const uint32_t secp384r1_a[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFC};
const uint32_t secp384r1_b[] = {0xB3312FA7, 0xE23EE7E4, 0x988E056B, 0xE3F82D19, 0x181D9C6E, 0xFE814112,
                                0x0314088F, 0x5013875A, 0xC656398D, 0x8A2ED19D, 0x2A85C8ED, 0xD3EC2AEF};
const uint32_t secp384r1_gx[] = {0xAA87CA22, 0xBE8B0537, 0x8EB1C71E, 0xF320AD74, 0x6E1D3B62, 0x8BA79B98,
                                 0x59F741E0, 0x82542A38, 0x5502F25D, 0xBF55296C, 0x3A545E38, 0x72760AB7};
const uint32_t secp384r1_gy[] = {0x3617DE4A, 0x96262C6F, 0x5D9E98BF, 0x9292DC29, 0xF8F41DBD, 0x289A147C,
                                 0xE9DA3113, 0xB5F0B8C0, 0x0A60B1CE, 0x1D7E819D, 0x7A431D7C, 0x90EA0E5F};
// The upper half equals that of the prime, as it must when the cofactor is 1, because the order
// then differs from p by no more than about the square root of p.
const uint32_t secp384r1_n[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xC7634D81, 0xF4372DDF, 0x581A0DB2, 0x48B0A77A, 0xECEC196A, 0xCCC52973};
// secp521r1
const uint32_t secp521r1_a[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFC};
// The value itself is shorter than the field, but the table keeps all 17 words, with the unused
// bits zero.
const uint32_t secp521r1_b[] = {0x00000051, 0x953EB961, 0x8E1C9A1F, 0x929A21A0, 0xB68540EE, 0xA2DA725B,
                                0x99B315F3, 0xB8B48991, 0x8EF109E1, 0x56193951, 0xEC7E937B, 0x1652C0BD,
                                0x3BB1BF07, 0x3573DF88, 0x3D2C34F1, 0xEF451FD4, 0x6B503F00};
// A coordinate of this field takes 66 bytes, and this x begins with the bytes 00 C6. An encoding
// that dropped leading zeros would come out one byte short of the fixed length that encode_point
// promises.
const uint32_t secp521r1_gx[] = {0x000000C6, 0x858E06B7, 0x0404E9CD, 0x9E3ECB66, 0x2395B442, 0x9C648139,
                                 0x053FB521, 0xF828AF60, 0x6B4D3DBA, 0xA14B5E77, 0xEFE75928, 0xFE1DC127,
                                 0xA2FFA8DE, 0x3348B3C1, 0x856A429B, 0xF97E7E31, 0xC2E5BD66};
const uint32_t secp521r1_gy[] = {0x00000118, 0x39296A78, 0x9A3BC004, 0x5C8A5FB4, 0x2C7D1BD9, 0x98F54449,
                                 0x579B4468, 0x17AFBD17, 0x273E662C, 0x97EE7299, 0x5EF42640, 0xC550B901,
                                 0x3FAD0761, 0x353C7086, 0xA272C240, 0x88BE9476, 0x9FD16650};
const uint32_t secp521r1_n[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFA, 0x51868783, 0xBF2F966B, 0x7FCC0148,
                                0xF709A5D0, 0x3BB5C9B8, 0x899C47AE, 0xBB6FB71E, 0x91386409};
// brainpoolP160r1
const uint32_t brainpoolP160r1_a[] = {0x340E7BE2, 0xA280EB74, 0xE2BE61BA, 0xDA745D97, 0xE8F7C300};
// Neither a nor b is a small number on the brainpool curves, and a is not p - 3, so formulas that
// are special to a = 0 or a = -3 do not fit them.
const uint32_t brainpoolP160r1_b[] = {0x1E589A85, 0x95423412, 0x134FAA2D, 0xBDEC95C8, 0xD8675E58};
const uint32_t brainpoolP160r1_gx[] = {0xBED5AF16, 0xEA3F6A4F, 0x62938C46, 0x31EB5AF7, 0xBDBCDBC3};
const uint32_t brainpoolP160r1_gy[] = {0x1667CB47, 0x7A1A8EC3, 0x38F94741, 0x669C9763, 0x16DA6321};
// Below the prime and of the same bit length, which is true of all seven brainpool orders.
const uint32_t brainpoolP160r1_n[] = {0xE95E4A5F, 0x737059DC, 0x60DF5991, 0xD4502940, 0x9E60FC09};
// brainpoolP192r1
const uint32_t brainpoolP192r1_a[] = {0x6A911740, 0x76B1E0E1, 0x9C39C031, 0xFE8685C1, 0xCAE040E5, 0xC69A28EF};
const uint32_t brainpoolP192r1_b[] = {0x469A28EF, 0x7C28CCA3, 0xDC721D04, 0x4F4496BC, 0xCA7EF414, 0x6FBF25C9};
const uint32_t brainpoolP192r1_gx[] = {0xC0A0647E, 0xAAB6A487, 0x53B033C5, 0x6CB0F090, 0x0A2F5C48, 0x53375FD6};
const uint32_t brainpoolP192r1_gy[] = {0x14B69086, 0x6ABD5BB8, 0x8B5F4828, 0xC1490002, 0xE6773FA2, 0xFA299B8F};
const uint32_t brainpoolP192r1_n[] = {0xC302F41D, 0x932A36CD, 0xA7A3462F, 0x9E9E916B, 0x5BE8F102, 0x9AC4ACC1};
// brainpoolP224r1
const uint32_t brainpoolP224r1_a[] = {0x68A5E62C, 0xA9CE6C1C, 0x299803A6, 0xC1530B51,
                                      0x4E182AD8, 0xB0042A59, 0xCAD29F43};
const uint32_t brainpoolP224r1_b[] = {0x2580F63C, 0xCFE44138, 0x870713B1, 0xA92369E3,
                                      0x3E2135D2, 0x66DBB372, 0x386C400B};
const uint32_t brainpoolP224r1_gx[] = {0x0D9029AD, 0x2C7E5CF4, 0x340823B2, 0xA87DC68C,
                                       0x9E4CE317, 0x4C1E6EFD, 0xEE12C07D};
const uint32_t brainpoolP224r1_gy[] = {0x58AA56F7, 0x72C0726F, 0x24C6B89E, 0x4ECDAC24,
                                       0x354B9E99, 0xCAA3F6D3, 0x761402CD};
const uint32_t brainpoolP224r1_n[] = {0xD7C134AA, 0x26436686, 0x2A183025, 0x75D0FB98,
                                      0xD116BC4B, 0x6DDEBCA3, 0xA5A7939F};
// brainpoolP256r1
const uint32_t brainpoolP256r1_a[] = {0x7D5A0975, 0xFC2C3057, 0xEEF67530, 0x417AFFE7,
                                      0xFB8055C1, 0x26DC5C6C, 0xE94A4B44, 0xF330B5D9};
// The first three words repeat the last three of a. That overlap belongs to the curve's definition
// and is not a copying slip; brainpoolP384r1 repeats two words in the same way and brainpoolP512r1
// eleven.
const uint32_t brainpoolP256r1_b[] = {0x26DC5C6C, 0xE94A4B44, 0xF330B5D9, 0xBBD77CBF,
                                      0x95841629, 0x5CF7E1CE, 0x6BCCDC18, 0xFF8C07B6};
const uint32_t brainpoolP256r1_gx[] = {0x8BD2AEB9, 0xCB7E57CB, 0x2C4B482F, 0xFC81B7AF,
                                       0xB9DE27E1, 0xE3BD23C2, 0x3A4453BD, 0x9ACE3262};
const uint32_t brainpoolP256r1_gy[] = {0x547EF835, 0xC3DAC4FD, 0x97F8461A, 0x14611DC9,
                                       0xC2774513, 0x2DED8E54, 0x5C1D54C7, 0x2F046997};
const uint32_t brainpoolP256r1_n[] = {0xA9FB57DB, 0xA1EEA9BC, 0x3E660A90, 0x9D838D71,
                                      0x8C397AA3, 0xB561A6F7, 0x901E0E82, 0x974856A7};
// brainpoolP320r1
const uint32_t brainpoolP320r1_a[] = {0x3EE30B56, 0x8FBAB0F8, 0x83CCEBD4, 0x6D3F3BB8, 0xA2A73513,
                                      0xF5EB79DA, 0x66190EB0, 0x85FFA9F4, 0x92F375A9, 0x7D860EB4};
const uint32_t brainpoolP320r1_b[] = {0x52088394, 0x9DFDBC42, 0xD3AD1986, 0x40688A6F, 0xE13F4134,
                                      0x9554B49A, 0xCC31DCCD, 0x88453981, 0x6F5EB4AC, 0x8FB1F1A6};
const uint32_t brainpoolP320r1_gx[] = {0x43BD7E9A, 0xFB53D8B8, 0x5289BCC4, 0x8EE5BFE6, 0xF20137D1,
                                       0x0A087EB6, 0xE7871E2A, 0x10A599C7, 0x10AF8D0D, 0x39E20611};
const uint32_t brainpoolP320r1_gy[] = {0x14FDD055, 0x45EC1CC8, 0xAB409324, 0x7F77275E, 0x0743FFED,
                                       0x117182EA, 0xA9C77877, 0xAAAC6AC7, 0xD35245D1, 0x692E8EE1};
const uint32_t brainpoolP320r1_n[] = {0xD35E4720, 0x36BC4FB7, 0xE13C785E, 0xD201E065, 0xF98FCFA5,
                                      0xB68F12A3, 0x2D482EC7, 0xEE8658E9, 0x8691555B, 0x44C59311};
// brainpoolP384r1
const uint32_t brainpoolP384r1_a[] = {0x7BC382C6, 0x3D8C150C, 0x3C72080A, 0xCE05AFA0, 0xC2BEA28E, 0x4FB22787,
                                      0x139165EF, 0xBA91F90F, 0x8AA5814A, 0x503AD4EB, 0x04A8C7DD, 0x22CE2826};
const uint32_t brainpoolP384r1_b[] = {0x04A8C7DD, 0x22CE2826, 0x8B39B554, 0x16F0447C, 0x2FB77DE1, 0x07DCD2A6,
                                      0x2E880EA5, 0x3EEB62D5, 0x7CB43902, 0x95DBC994, 0x3AB78696, 0xFA504C11};
const uint32_t brainpoolP384r1_gx[] = {0x1D1C64F0, 0x68CF45FF, 0xA2A63A81, 0xB7C13F6B, 0x8847A3E7, 0x7EF14FE3,
                                       0xDB7FCAFE, 0x0CBD10E8, 0xE826E034, 0x36D646AA, 0xEF87B2E2, 0x47D4AF1E};
const uint32_t brainpoolP384r1_gy[] = {0x8ABE1D75, 0x20F9C2A4, 0x5CB1EB8E, 0x95CFD552, 0x62B70B29, 0xFEEC5864,
                                       0xE19C054F, 0xF9912928, 0x0E464621, 0x77918111, 0x42820341, 0x263C5315};
const uint32_t brainpoolP384r1_n[] = {0x8CB91E82, 0xA3386D28, 0x0F5D6F7E, 0x50E641DF, 0x152F7109, 0xED5456B3,
                                      0x1F166E6C, 0xAC0425A7, 0xCF3AB6AF, 0x6B7FC310, 0x3B883202, 0xE9046565};
// brainpoolP512r1
const uint32_t brainpoolP512r1_a[] = {0x7830A331, 0x8B603B89, 0xE2327145, 0xAC234CC5, 0x94CBDD8D, 0x3DF91610,
                                      0xA83441CA, 0xEA9863BC, 0x2DED5D5A, 0xA8253AA1, 0x0A2EF1C9, 0x8B9AC8B5,
                                      0x7F1117A7, 0x2BF2C7B9, 0xE7C1AC4D, 0x77FC94CA};
const uint32_t brainpoolP512r1_b[] = {0x3DF91610, 0xA83441CA, 0xEA9863BC, 0x2DED5D5A, 0xA8253AA1, 0x0A2EF1C9,
                                      0x8B9AC8B5, 0x7F1117A7, 0x2BF2C7B9, 0xE7C1AC4D, 0x77FC94CA, 0xDC083E67,
                                      0x984050B7, 0x5EBAE5DD, 0x2809BD63, 0x8016F723};
const uint32_t brainpoolP512r1_gx[] = {0x81AEE4BD, 0xD82ED964, 0x5A21322E, 0x9C4C6A93, 0x85ED9F70, 0xB5D916C1,
                                       0xB43B62EE, 0xF4D0098E, 0xFF3B1F78, 0xE2D0D48D, 0x50D1687B, 0x93B97D5F,
                                       0x7C6D5047, 0x406A5E68, 0x8B352209, 0xBCB9F822};
const uint32_t brainpoolP512r1_gy[] = {0x7DDE385D, 0x566332EC, 0xC0EABFA9, 0xCF7822FD, 0xF209F700, 0x24A57B1A,
                                       0xA000C55B, 0x881F8111, 0xB2DCDE49, 0x4A5F485E, 0x5BCA4BD8, 0x8A2763AE,
                                       0xD1CA2B2F, 0xA8F05406, 0x78CD1E0F, 0x3AD80892};
const uint32_t brainpoolP512r1_n[] = {0xAADD9DB8, 0xDBE9C48B, 0x3FD4E6AE, 0x33C9FC07, 0xCB308DB3, 0xB3C9D20E,
                                      0xD6639CCA, 0x70330870, 0x553E5C41, 0x4CA92619, 0x41866119, 0x7FAC1047,
                                      0x1DB1D381, 0x085DDADD, 0xB5879682, 0x9CA90069};

// Object identifiers, one number per arc. The last arcs do not follow the catalogue order
// (secp160k1 has 9, secp160r1 has 8), so an id cannot be computed from an arc.
const uint32_t oid_secp112r1[] = {1, 3, 132, 0, 6};
const uint32_t oid_secp112r2[] = {1, 3, 132, 0, 7};
const uint32_t oid_secp128r1[] = {1, 3, 132, 0, 28};
const uint32_t oid_secp128r2[] = {1, 3, 132, 0, 29};
const uint32_t oid_secp160k1[] = {1, 3, 132, 0, 9};
const uint32_t oid_secp160r1[] = {1, 3, 132, 0, 8};
const uint32_t oid_secp160r2[] = {1, 3, 132, 0, 30};
const uint32_t oid_secp192k1[] = {1, 3, 132, 0, 31};
// This curve and secp256r1 are registered under a different arc from the other secp curves and
// have seven numbers instead of five.
const uint32_t oid_secp192r1[] = {1, 2, 840, 10045, 3, 1, 1};
const uint32_t oid_secp224k1[] = {1, 3, 132, 0, 32};
const uint32_t oid_secp224r1[] = {1, 3, 132, 0, 33};
const uint32_t oid_secp256k1[] = {1, 3, 132, 0, 10};
const uint32_t oid_secp256r1[] = {1, 2, 840, 10045, 3, 1, 7};
const uint32_t oid_secp384r1[] = {1, 3, 132, 0, 34};
const uint32_t oid_secp521r1[] = {1, 3, 132, 0, 35};
// The brainpool identifiers end in odd numbers, 1 to 13; the even ones between them belong to the
// twisted curves.
const uint32_t oid_brainpoolP160r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 1};
const uint32_t oid_brainpoolP192r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 3};
const uint32_t oid_brainpoolP224r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 5};
const uint32_t oid_brainpoolP256r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 7};
const uint32_t oid_brainpoolP320r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 9};
const uint32_t oid_brainpoolP384r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 11};
const uint32_t oid_brainpoolP512r1[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 13};

// The row position is the curve's public id less one: secp112r1 is 1, secp256r1 is 13,
// brainpoolP512r1 is 22. Moving or inserting a row would change the meaning of ids held elsewhere.
// The columns are name, p, a, b, generator x and y, order, cofactor and object identifier; the
// number tables all have one type, so the compiler does not notice two of them swapped.
const catalogue_entry entries[catalogue_size] = {
    {"secp112r1", prime_0, secp112r1_a, secp112r1_b, secp112r1_gx, secp112r1_gy, secp112r1_n, 1, oid_secp112r1},
    {"secp112r2", prime_0, secp112r2_a, secp112r2_b, secp112r2_gx, secp112r2_gy, secp112r2_n, 4, oid_secp112r2},
    {"secp128r1", prime_1, secp128r1_a, secp128r1_b, secp128r1_gx, secp128r1_gy, secp128r1_n, 1, oid_secp128r1},
    {"secp128r2", prime_1, secp128r2_a, secp128r2_b, secp128r2_gx, secp128r2_gy, secp128r2_n, 4, oid_secp128r2},
    {"secp160k1", prime_2, secp160k1_a, secp160k1_b, secp160k1_gx, secp160k1_gy, secp160k1_n, 1, oid_secp160k1},
    {"secp160r1", prime_3, secp160r1_a, secp160r1_b, secp160r1_gx, secp160r1_gy, secp160r1_n, 1, oid_secp160r1},
    {"secp160r2", prime_2, secp160r2_a, secp160r2_b, secp160r2_gx, secp160r2_gy, secp160r2_n, 1, oid_secp160r2},
    {"secp192k1", prime_4, secp192k1_a, secp192k1_b, secp192k1_gx, secp192k1_gy, secp192k1_n, 1, oid_secp192k1},
    {"secp192r1", prime_5, secp192r1_a, secp192r1_b, secp192r1_gx, secp192r1_gy, secp192r1_n, 1, oid_secp192r1},
    {"secp224k1", prime_6, secp224k1_a, secp224k1_b, secp224k1_gx, secp224k1_gy, secp224k1_n, 1, oid_secp224k1},
    {"secp224r1", prime_7, secp224r1_a, secp224r1_b, secp224r1_gx, secp224r1_gy, secp224r1_n, 1, oid_secp224r1},
    {"secp256k1", prime_8, secp256k1_a, secp256k1_b, secp256k1_gx, secp256k1_gy, secp256k1_n, 1, oid_secp256k1},
    {"secp256r1", prime_9, secp256r1_a, secp256r1_b, secp256r1_gx, secp256r1_gy, secp256r1_n, 1, oid_secp256r1},
    {"secp384r1", prime_10, secp384r1_a, secp384r1_b, secp384r1_gx, secp384r1_gy, secp384r1_n, 1, oid_secp384r1},
    {"secp521r1", prime_11, secp521r1_a, secp521r1_b, secp521r1_gx, secp521r1_gy, secp521r1_n, 1, oid_secp521r1},
    {"brainpoolP160r1", prime_12, brainpoolP160r1_a, brainpoolP160r1_b, brainpoolP160r1_gx, brainpoolP160r1_gy,
     brainpoolP160r1_n, 1, oid_brainpoolP160r1},
    {"brainpoolP192r1", prime_13, brainpoolP192r1_a, brainpoolP192r1_b, brainpoolP192r1_gx, brainpoolP192r1_gy,
     brainpoolP192r1_n, 1, oid_brainpoolP192r1},
    {"brainpoolP224r1", prime_14, brainpoolP224r1_a, brainpoolP224r1_b, brainpoolP224r1_gx, brainpoolP224r1_gy,
     brainpoolP224r1_n, 1, oid_brainpoolP224r1},
    {"brainpoolP256r1", prime_15, brainpoolP256r1_a, brainpoolP256r1_b, brainpoolP256r1_gx, brainpoolP256r1_gy,
     brainpoolP256r1_n, 1, oid_brainpoolP256r1},
    {"brainpoolP320r1", prime_16, brainpoolP320r1_a, brainpoolP320r1_b, brainpoolP320r1_gx, brainpoolP320r1_gy,
     brainpoolP320r1_n, 1, oid_brainpoolP320r1},
    {"brainpoolP384r1", prime_17, brainpoolP384r1_a, brainpoolP384r1_b, brainpoolP384r1_gx, brainpoolP384r1_gy,
     brainpoolP384r1_n, 1, oid_brainpoolP384r1},
    {"brainpoolP512r1", prime_18, brainpoolP512r1_a, brainpoolP512r1_b, brainpoolP512r1_gx, brainpoolP512r1_gy,
     brainpoolP512r1_n, 1, oid_brainpoolP512r1},
};

// Turns a table into a big integer with the same words in the same order.
void copy_table(array_const_ref<uint32_t> table, big& out)
{
    // Room for the whole table is made before words() is handed to assign: 17 words for the prime
    // of secp521r1, one for a zero a.
    out.reserve_words(table.size());
    big::assign(out.words(), table);
}

// Compares integers exactly, without reduction: a value that is only congruent to the table's
// modulo p does not match.
bool equals(const big& value, array_const_ref<uint32_t> table) noexcept
{
    return big::compare(value.words(), table) == 0;
}

// Whether another catalogue curve has the same prime table.
bool prime_is_shared(named_curve curve) noexcept
{
    // Identity of the array is enough because the rows name a common prime through one array. The
    // test is true for ids 1 and 2, 3 and 4, and 5 and 7; a second array with equal contents would
    // not count as shared.
    for (named_curve other = 1; other <= catalogue_size; ++other)
        if (other != curve && catalogue(other).p.data() == catalogue(curve).p.data())
            return true;
    return false;
}

// Serves for primes and for orders alike: both are prime moduli, so the same field class fits
// either.
auto_ptr<field::implementation> field_on(array_const_ref<uint32_t> table)
{
    big modulus;
    copy_table(table, modulus);
    // The new object goes straight into the returned pointer, which owns it.
    return auto_ptr<field::implementation>(new field::fp_implementation(modulus));
}
} // namespace

// The id must be 1 to 22 and is not checked here. Id 0, which domain_parameters uses for explicit
// values, has no row, so callers must sort it out first.
const catalogue_entry& catalogue(named_curve curve) noexcept
{
    // Ids start at 1 and the array at 0.
    return entries[curve - 1];
}

void make_prime(named_curve curve, big& out)
{
    copy_table(catalogue(curve).p, out);
}

void make_a(named_curve curve, big& out)
{
    copy_table(catalogue(curve).a, out);
}

void make_b(named_curve curve, big& out)
{
    copy_table(catalogue(curve).b, out);
}

// Builds the group from the curve's three tables; generator, order and cofactor are not part of a
// group and come from the row separately.
void make_group(named_curve curve, auto_ptr<group::implementation>& out)
{
    big p;
    big a;
    big b;
    make_prime(curve, p);
    make_a(curve, a);
    make_b(curve, b);
    // The id goes along as a fourth argument, which is how a catalogue group differs in
    // construction from one made of explicit numbers. What out held before is replaced.
    out.reset(new group::fp_implementation(p, a, b, curve));
}

// Builds the field for arithmetic on scalars, modulo n and not modulo p; mixing the two gives
// wrong results without any error.
void make_order_field(named_curve curve, auto_ptr<field::implementation>& out)
{
    out = field_on(catalogue(curve).n);
}

// Answers only for primes that several curves use. False means either that the prime belongs to
// one curve or that the candidate differs, and out is then left as it was.
bool make_shared_prime_field(named_curve curve, auto_ptr<field::implementation>& out, const big& candidate)
{
    // The prime of secp256r1 fails the first test even when the candidate equals it, so a caller
    // that wants such primes too must compare for itself.
    if (!prime_is_shared(curve) || !equals(candidate, catalogue(curve).p))
        return false;
    out = field_on(catalogue(curve).p);
    return true;
}
} // namespace qor::public_key_cryptography::ecc::hidden

namespace qor::public_key_cryptography::ecc::hidden::field
{
// Finds a catalogue modulus by value. No order in the catalogue equals one of its primes, so
// searching the primes first cannot hide an order.
auto_ptr<implementation> create(const element& modulus)
{
    // The 19 distinct primes in catalogue order, then the 22 orders.
    for (named_curve curve = 1; curve <= catalogue_size; ++curve) {
        auto_ptr<implementation> made;
        // For a shared prime the lowest id answers: the prime of secp160r2 is already found at id
        // 5, secp160k1. The field depends on the modulus alone, so it does not matter which of the
        // curves supplied it.
        if (make_shared_prime_field(curve, made, modulus))
            return made;
        // Catches the primes that belong to a single curve, which the call above turns down.
        if (equals(modulus, catalogue(curve).p))
            return field_on(catalogue(curve).p);
    }
    // Reached only when no prime matched, as when the scalar field of a catalogue curve is
    // requested by its order.
    for (named_curve curve = 1; curve <= catalogue_size; ++curve)
        if (equals(modulus, catalogue(curve).n)) {
            auto_ptr<implementation> made;
            make_order_field(curve, made);
            return made;
        }
    // A modulus outside the catalogue is used as given. Nothing here tests that it is prime or
    // odd, so that is up to the caller.
    return auto_ptr<implementation>(new fp_implementation(modulus));
}
} // namespace qor::public_key_cryptography::ecc::hidden::field

namespace qor::public_key_cryptography::ecc::hidden::group
{
// Recognises a catalogue curve given by its explicit numbers, so that it gets the same group as
// one chosen by id.
auto_ptr<implementation> create(const element& p, const element& a, const element& b)
{
    for (named_curve curve = 1; curve <= catalogue_size; ++curve) {
        const catalogue_entry& entry = catalogue(curve);
        // All three must agree. The prime of secp160k1 with a = p - 3 is not that curve but may be
        // secp160r2, and b decides. No two rows agree in all three, so at most one can match. The
        // generator and order are not seen here, so a match says nothing about them.
        if (equals(p, entry.p) && equals(a, entry.a) && equals(b, entry.b)) {
            auto_ptr<implementation> made;
            make_group(curve, made);
            return made;
        }
    }
    // No id is passed, since the equation is not one of the catalogue's. The numbers are not
    // checked here; curve::create states the limits for explicit parameters.
    return auto_ptr<implementation>(new fp_implementation(p, a, b));
}
} // namespace qor::public_key_cryptography::ecc::hidden::group
