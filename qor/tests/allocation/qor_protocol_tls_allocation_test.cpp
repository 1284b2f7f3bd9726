// The TLS PRFs, handshake hashes and record MACs live in their slots: using them allocates nothing.
#include "tls/qor_protocol_tls_mac.h"
#include "tls/qor_protocol_tls_prf.h"

#include "qor_allocation_counter.h"

#include <gtest/gtest.h>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::allocation_counter::allocations_of;

// The elements not listed are zero by the rules of the language, so each array is fully defined
// input. At 1000 bytes the record spans many hash blocks: 15 full 64-byte blocks and 40 bytes
// over.
const unsigned char secret[48] = {1, 2, 3, 4, 5};
const unsigned char seed[64] = {6, 7, 8};
const unsigned char record[1000] = {9};

TEST(TlsAllocation, PrfsHashesAndMacsAllocateNothing)
{
    for (tls::prf_algorithm kind :
         {tls::prf_algorithm::legacy, tls::prf_algorithm::sha256, tls::prf_algorithm::sha384}) {
        EXPECT_EQ(allocations_of([kind] {
                      // 300 bytes need several rounds of the expansion. With SHA-256's 32-byte
                      // output that is nine full blocks and 12 bytes of a tenth, so the count
                      // covers more than the first block.
                      unsigned char out[300];
                      tls::prf::prf_slot prf(kind, secret, "key expansion", seed);
                      prf.generate(out);
                      // The same object is used again on the bytes it has just generated, so a
                      // second use of the slot is counted too.
                      prf.verify(out);
                  }),
                  0)
            << "PRF " << int(kind);
        EXPECT_EQ(allocations_of([kind] {
                      tls::security_parameters parameters;
                      parameters.prf = kind;
                      tls::compute_master_secret(parameters, secret);
                  }),
                  0)
            << "master secret " << int(kind);
        EXPECT_EQ(allocations_of([kind] {
                      tls::finished_hash_computer::computer_slot hash(kind);
                      hash.update(record);
                      hash.finish();
                      // The digest serves as the seed, so the hash has to be finished before this
                      // line.
                      tls::prf::prf_slot prf(kind, secret, "client finished", hash.digest());
                      unsigned char verify_data[12];
                      prf.generate(verify_data);
                  }),
                  0)
            << "Finished " << int(kind);
    }
    for (tls::mac_algorithm kind :
         {tls::mac_algorithm::null, tls::mac_algorithm::hmac_md5, tls::mac_algorithm::hmac_sha1,
          tls::mac_algorithm::hmac_sha256, tls::mac_algorithm::hmac_sha384}) {
        EXPECT_EQ(allocations_of([kind] {
                      // The key block comes from the SHA-256 PRF whatever the MAC kind; only the
                      // MAC varies in this loop.
                      tls::prf::prf_slot key_block(tls::prf_algorithm::sha256, secret, "key expansion", seed);
                      tls::mac::computer_slot mac;
                      mac.create(kind, key_block);
                      // Three records go through one MAC without a reset between them, which
                      // counts reuse after finish. The update and reset after the loop cover a
                      // record that is dropped half way.
                      for (int i = 0; i < 3; ++i) {
                          mac->update(record);
                          mac->finish();
                          mac->result();
                      }
                      mac->update(record);
                      mac->reset();
                  }),
                  0)
            << "MAC " << int(kind);
    }
}
} // namespace
