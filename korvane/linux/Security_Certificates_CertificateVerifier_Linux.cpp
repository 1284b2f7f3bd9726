/*
 * Decides whether a server's certificate chain is accepted, against a store filled from a PEM
 * trust bundle. platformVerify screens the received certificates, has loadTrustBundle fill the
 * store when it is first needed, then hands both to the library's chain check. A refusal, except
 * that of an empty chain, is described in a Debug entry with the certificates as PEM text.
 * storageKey stands apart from this path and derives its key from the machine.
 */
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"

#include "Softphone/Softphone_MachineKeys.h"
#include "core/qor_incident.h"
#include "core/qor_time.h"
#include "core/qor_wipe.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_certificate_validation.h"
#include "crypto/qor_pem.h"
#include "files/qor_filesystem2_common.h"
#include "net/qor_net_server_identity.h"

namespace Security::Certificates
{
namespace
{
using qor::array_const_ref;
using qor::public_key_cryptography::certificate_store;

// The view does not own the bytes, so it must not outlive the certificate it was taken from.
array_const_ref<unsigned char> viewOf(const qor::array_const_ptr<unsigned char>& der)
{
    return array_const_ref<unsigned char>(der.data(), der.size());
}

// What the validator reads of a certificate: one DER Certificate SEQUENCE.
bool parses(array_const_ref<unsigned char> der)
{
    array_const_ref<unsigned char> content;
    qor::public_key_cryptography::certificate record;
    return qor::asn1::ber::read_expected(qor::asn1::tag::sequence, content, der) && record.read_content(content);
}

qor::string pemOf(array_const_ref<unsigned char> der)
{
    qor::string out;
    qor::public_key_cryptography::pem::append_certificate(out, der, "\n");
    return out;
}

qor::string pemOfAll(const Chain& chain)
{
    qor::string out;
    for (const qor::array_const_ptr<unsigned char>& der : chain) {
        // The separator goes in only once there is text, so three certificates get two separators
        // and none stands at either end.
        if (!out.empty())
            out.append("\n");
        out.append(pemOf(viewOf(der)));
    }
    return out;
}

// What every refusal's Debug entry begins with.
void describe(qor::incident::hidden::log& log, const qor::network::address& server, array_const_ref<char> serverName,
              array_const_ref<char> sentence)
{
    log.message("Security::Certificates::CertificateVerifier_Linux::platformVerify")
        .message(sentence)
        .attribute("Remote Address", server.text())
        .attribute("Remote Host Name", serverName);
}
} // namespace

CertificateVerifier_Linux::CertificateVerifier_Linux(bool verifyEnabled, qor::string trustBundle)
    : VerifierBase(verifyEnabled), mTrustBundle(std::move(trustBundle))
{
}

CertificateVerifier_Linux::~CertificateVerifier_Linux() = default;

qor::fixed_bytes<16> CertificateVerifier_Linux::storageKey() const
{
    unsigned char key[16];
    Softphone::deriveMachineKey(key, Softphone::exceptionsKeyLabel);
    qor::fixed_bytes<16> out(key);
    // The result already holds the key here, so the working copy need not stay on the stack.
    qor::hidden::wipe(key, sizeof key);
    return out;
}

// Success is kept in mStore, and later calls do not read the bundle again. A failure leaves mStore
// empty, so the next call tries the file anew.
bool CertificateVerifier_Linux::loadTrustBundle()
{
    if (mStore)
        return true;
    qor::string text;
    if (!qor::file::read_all(mTrustBundle, text))
        return false;
    auto store = qor::auto_ptr<certificate_store>(new certificate_store);
    // A bundle that adds no certificate counts as a failure. As mStore is set only after this
    // check, a store found there has taken in at least one certificate.
    if (certificate_store::add_pem_bundle(
            store->collection_for(certificate_store::purpose_name(certificate_store::trusted_certificates)), text) == 0)
        return false;
    mStore = std::move(store);
    return true;
}

bool CertificateVerifier_Linux::platformVerify(const qor::network::address& server, array_const_ref<char> serverName,
                                               const Chain& chain, array_const_ref<char>)
{
    if (chain.empty())
        return false;
    // An intermediate the validator cannot read is left out, and the chain is built from the others.
    qor::array<array_const_ref<unsigned char>> received;
    // Index 0 is the server's own certificate and is handled after the loop. From {leaf, A,
    // unreadable, B} the loop collects {A, B}, and the insert below makes it {leaf, A, B}.
    for (int32_t i = 1; i < chain.size(); ++i) {
        if (parses(viewOf(chain[i]))) {
            received.push_back(viewOf(chain[i]));
            continue;
        }
        // The PEM text is built only when there is an entry to carry it.
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
            describe(log, server, serverName, "\nFailed to add intermediate certificate into certificate store.");
            log.attribute("Input Certificate", pemOf(viewOf(chain[i])));
        }
    }
    // The leaf cannot be skipped like an intermediate, because it is the certificate being judged.
    if (!parses(viewOf(chain[0]))) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
            describe(log, server, serverName, "\nFailed to create certificate context.");
            log.attribute("Input Certificate", pemOf(viewOf(chain[0])));
        }
        return false;
    }
    received.insert(0, viewOf(chain[0]));
    if (!loadTrustBundle()) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
            describe(log, server, serverName, "\nFailed to create certificate chain context.");
            log.attribute("Trust Bundle", mTrustBundle).attribute("Input Certificate Chain", pemOfAll(chain));
        }
        return false;
    }
    // The identity to match is taken from the address; serverName goes only into the log entries.
    const qor::public_key_cryptography::server_identity identity = qor::network::server_identity_of(server);
    // mStore is set once loadTrustBundle has returned true. The anchors are the collection that
    // call filled, so a certificate the server sent does not become an anchor by being received.
    const certificate_store::collection* anchors[] = {mStore->find(certificate_store::trusted_certificates)};
    const qor::public_key_cryptography::server_chain_status status =
        qor::public_key_cryptography::check_server_certificate_chain(&identity, received, *mStore, anchors,
                                                                     qor::time::parts::now_utc());
    if (status == qor::public_key_cryptography::server_chain_status::accepted)
        return true;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        describe(log, server, serverName, "\nFailed to verify certificate chain policy.");
        log.attribute("Policy Status", qor::public_key_cryptography::server_chain_status_name(status))
            .attribute("Input Certificate Chain", pemOfAll(chain));
    }
    return false;
}
} // namespace Security::Certificates
