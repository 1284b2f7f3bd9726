#include "Security/Security_Certificates_VerifierBase.h"

#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_current_instance.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_time.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes.h"
#include "crypto/qor_aes_gcm_record.h"
#include "crypto/qor_certificate_validation.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_net_server_identity.h"

#include <algorithm>
#include <utility>

namespace Security::Certificates
{
namespace
{
using qor::array_const_ref;
using qor::array_ref;
namespace aead = qor::block_cipher_mode_of_operation::aead;

constexpr int32_t aesBlock = 16;

// Main thread only, like the verifier.
using CurrentVerifier = qor::current_instance<VerifierBase>;

qor::string lowerCase(array_const_ref<char> text)
{
    qor::string out;
    for (const char c : text)
        out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    return out;
}

// By bytes, as unsigned values.
bool bytesBefore(array_const_ref<char> a, array_const_ref<char> b) noexcept
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Every piece between the separators, trimmed; empty pieces too.
qor::array<array_const_ref<char>> splitTrimmed(array_const_ref<char> text, char separator)
{
    qor::array<array_const_ref<char>> out;
    for (;;) {
        const int32_t at = array_const_ref<char>::index_of_char_nocase(text, separator);
        out.push_back(text.slice(0, at).trim());
        if (at >= text.size())
            return out;
        text = text.slice(at + 1);
    }
}

void insertSorted(qor::array<qor::string>& list, array_const_ref<char> fingerprint)
{
    const auto at = std::lower_bound(list.begin(), list.end(), fingerprint,
                                     [](const qor::string& a, array_const_ref<char> b) { return bytesBefore(a, b); });
    if (at == list.end() || !(array_const_ref<char>(*at) == fingerprint))
        list.insert(int32_t(at - list.begin()), qor::string(fingerprint));
}

int32_t indexIn(const qor::array<qor::string>& list, array_const_ref<char> fingerprint)
{
    for (int32_t i = 0; i < list.size(); ++i)
        if (array_const_ref<char>(list[i]) == fingerprint)
            return i;
    return list.size();
}

bool isPlainFile(const qor::string& native)
{
    return qor::filesystem2::get_entry_type(native) == qor::filesystem2::entry_type::file;
}

// Reads the key's 32 digits from the build setting, each call anew.
qor::array<unsigned char> buildConstant()
{
    qor::array<unsigned char> out;
    qor::append_hex_decoded(out, SOFTPHONE_EXCEPTIONS_KEY);
    return out;
}
} // namespace

VerifierBase::VerifierBase(bool verifyEnabled) : mVerifyEnabled(verifyEnabled)
{
    CurrentVerifier::take(this);
}

VerifierBase::~VerifierBase()
{
    CurrentVerifier::leave(this);
    mFailureCallback = {};
}

VerifierBase* VerifierBase::current() noexcept
{
    return CurrentVerifier::get();
}

bool VerifierBase::verify(const qor::network::address& server, const Chain& chain)
{
    if (!mVerifyEnabled)
        return true;
    const qor::string serverName = server.host_text();
    const qor::string print = fingerprint(chain);
    if (hasException(serverName, print))
        return true;
    const bool accepted = platformVerify(server, serverName, chain, print);
    if (!accepted && mFailureCallback)
        mFailureCallback(serverName, print);
    return accepted;
}

qor::string VerifierBase::fingerprint(const Chain& chain)
{
    qor::hash::sha1::computer_optimized sha1;
    static constexpr unsigned char colon[] = {':'};
    for (const qor::array_const_ptr<unsigned char>& der : chain)
        sha1.update(array_const_ref<unsigned char>(der.data(), der.size())).update(colon);
    qor::string out;
    qor::append_hex(out, sha1.finish(), true);
    return out;
}

void VerifierBase::addException(array_const_ref<char> serverName, array_const_ref<char> fingerprint)
{
    insertSorted(mExceptions[lowerCase(serverName)], fingerprint);
}

bool VerifierBase::hasException(array_const_ref<char> serverName, array_const_ref<char> fingerprint) const
{
    const Exceptions::entry* entry = mExceptions.find_entry(lowerCase(serverName));
    return entry && indexIn(entry->value, fingerprint) < entry->value.size();
}

void VerifierBase::removeException(array_const_ref<char> serverName, array_const_ref<char> fingerprint)
{
    const qor::string name = lowerCase(serverName);
    Exceptions::entry* entry = mExceptions.find_entry(name);
    if (!entry)
        return;
    const int32_t at = indexIn(entry->value, fingerprint);
    if (at == entry->value.size())
        return;
    entry->value.erase(at);
    if (entry->value.empty())
        mExceptions.remove(name);
}

void VerifierBase::removeExceptions(array_const_ref<char> serverName)
{
    mExceptions.remove(lowerCase(serverName));
}

bool VerifierBase::hasExceptionsFor(array_const_ref<char> serverName) const noexcept
{
    for (const Exceptions::entry& entry : mExceptions)
        if (array_const_ref<char>(entry.key) == serverName)
            return true;
    return false;
}

qor::fixed_bytes<16> VerifierBase::storageKey() const
{
    qor::array<unsigned char> key = buildConstant();
    key.resize(16);
    for (const char c : Softphone::Platform::applicationId())
        for (unsigned char& byte : key)
            if (byte != static_cast<unsigned char>(c))
                byte = static_cast<unsigned char>(byte ^ static_cast<unsigned char>(c));
    qor::fixed_bytes<16> out(key);
    qor::hidden::wipe(key.data(), size_t(key.size()));
    return out;
}

qor::filesystem2::path VerifierBase::storagePath() const
{
    return Softphone::Folders::data(Softphone::Platform::applicationId()) / u"ssl.exceptions";
}

void VerifierBase::mergeExceptions(array_const_ref<char> text)
{
    for (const array_const_ref<char>& line : splitTrimmed(text, '\n')) {
        const qor::array<array_const_ref<char>> halves = splitTrimmed(line, '=');
        if (halves.size() != 2)
            continue;
        qor::array<qor::string>& list = mExceptions[qor::string(halves[0])];
        for (const array_const_ref<char>& fingerprint : splitTrimmed(halves[1], ','))
            insertSorted(list, fingerprint);
    }
}

bool VerifierBase::loadExceptions()
{
    const qor::string older = storagePath().to_native();
    qor::string newer = older;
    newer.append("2");
    const qor::fixed_bytes<16> key = storageKey();
    qor::array<unsigned char> bytes;
    qor::array<unsigned char> text;
    // An older-format file written after the successor was, by a writer that knows only it, is the newer one.
    if (isPlainFile(newer) &&
        !(isPlainFile(older) && qor::filesystem2::last_modified(newer) < qor::filesystem2::last_modified(older))) {
        if (!qor::file::read_all(newer, bytes))
            return false;
        // A file shorter than its trailer or failing its tag gives no text.
        if (aead::open_gcm_record(key.view(), bytes)) {
            text = std::move(bytes);
            text.resize(text.size() - aead::gcm_record_trailer_bytes);
        }
    } else {
        if (!qor::file::read_all(older, bytes))
            return false;
        if (bytes.size() % aesBlock == 0) {
            qor::aes_optimized2 cipher;
            cipher.set_decryption_key(key.view());
            for (int32_t at = 0; at < bytes.size(); at += aesBlock)
                cipher.decrypt_block_in_place(array_ref<unsigned char>(bytes.data() + at, aesBlock));
            text = std::move(bytes);
        }
    }
    mergeExceptions(array_const_ref<char>(reinterpret_cast<const char*>(text.data()), text.size()));
    qor::hidden::wipe(text.data(), size_t(text.size()));
    qor::hidden::wipe(bytes.data(), size_t(bytes.size()));
    return true;
}

bool VerifierBase::saveExceptions()
{
    qor::string text;
    for (const Exceptions::entry& entry : mExceptions) {
        qor::string joined;
        for (const qor::string& fingerprint : entry.value) {
            if (!joined.empty())
                joined.append(",");
            joined.append(fingerprint);
        }
        qor::format_append(text, "%{}=%{}\n", entry.key, joined);
    }
    const qor::fixed_bytes<16> key = storageKey();
    const qor::string older = storagePath().to_native();
    qor::string newer = older;
    newer.append("2");

    // Always 1 to 16 spaces, so that the reader finds whole blocks.
    qor::array<unsigned char> blocks(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    const int32_t padding = aesBlock - blocks.size() % aesBlock;
    for (int32_t i = 0; i < padding; ++i)
        blocks.push_back(' ');
    qor::aes_optimized2 cipher;
    cipher.set_encryption_key(key.view());
    for (int32_t at = 0; at < blocks.size(); at += aesBlock)
        cipher.encrypt_block_in_place(array_ref<unsigned char>(blocks.data() + at, aesBlock));
    // The successor is what the next load reads; a lost older file costs nothing.
    (void)qor::filesystem2::file::save_atomically(older, blocks);

    qor::array<unsigned char> sealed(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    qor::hidden::wipe(text.data(), size_t(text.size()));
    sealed.resize(sealed.size() + aead::gcm_record_trailer_bytes);
    aead::seal_gcm_record(key.view(), sealed);
    return qor::filesystem2::file::save_atomically(newer, sealed);
}

DummyVerifier::DummyVerifier(bool verifyEnabled, qor::shared_ptr<qor::network::communicator2::guarded_store> store)
    : VerifierBase(verifyEnabled), mStore(std::move(store))
{
}

bool DummyVerifier::platformVerify(const qor::network::address& server, array_const_ref<char>, const Chain& chain,
                                   array_const_ref<char>)
{
    if (!mStore)
        return false;
    using qor::public_key_cryptography::certificate_store;
    qor::array<array_const_ref<unsigned char>> received;
    for (const qor::array_const_ptr<unsigned char>& der : chain)
        received.push_back(array_const_ref<unsigned char>(der.data(), der.size()));
    const qor::public_key_cryptography::server_identity identity = qor::network::server_identity_of(server);
    qor::network::communicator2::guarded_store::access store = mStore->lock();
    const certificate_store::collection* anchors[] = {store->find(certificate_store::trusted_certificates),
                                                      store->find(certificate_store::trusted_tls_server_certificates)};
    return qor::public_key_cryptography::verify_server_certificate_chain(&identity, received, *store, anchors,
                                                                         qor::time::parts::now_utc());
}
} // namespace Security::Certificates
