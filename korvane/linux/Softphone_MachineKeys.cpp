/*
 * Derives keys by label from two sources: the machine's identity mixed with the application id,
 * and a random master key kept in a file. The master key is loaded once per process, on first use,
 * and made if there is no file yet. Its file holds base64 text of a blob that protectData encrypts
 * with AES-GCM under a wrapping key, which a replaceable keeper stores in the Secret Service. If
 * an existing file can't be opened, the user is alerted and the process goes on with a random key
 * of its own.
 */
#include "Softphone/Softphone_MachineKeys.h"

#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_base64.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_random.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "tls/qor_protocol_tls_prf.h"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>

namespace Softphone
{
namespace
{
using Gcm = qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2>;
using Prf = qor::protocol::tls::prf::p_hash_state<qor::hash::sha256::computer_optimized>;

// What a protected blob begins with; anything else is taken as the bytes as they are.
constexpr unsigned char protectedMagic[4] = {'K', 'M', 'G', '1'};
// A protected blob is magic, nonce, ciphertext and tag in that order, so it is 4 + 12 + 16 = 32
// bytes longer than its plain text.
constexpr int32_t nonceSize = 12;
constexpr int32_t tagSize = 16;
constexpr int32_t protectedOverhead = int32_t(sizeof protectedMagic) + nonceSize + tagSize;

// Expands the secret with the P_hash of TLS over SHA-256. The result depends on nothing but secret
// and label, so changing a label changes the key and cuts off whatever was made with the old one.
void fillPrf(qor::array_ref<unsigned char> buffer, qor::array_const_ref<unsigned char> secret,
             qor::array_const_ref<char> label)
{
    const qor::protocol::tls::prf::context_list noContext;
    Prf prf(secret, label, {}, noContext);
    prf.draw(buffer.data(), buffer.size());
}

// For digits and lower-case hex: '7' is 55 - 48 = 7, 'a' is 97 - 87 = 10. A zero character gives
// -48, which the caller's mask takes care of.
int32_t nibble(char c)
{
    const int32_t code = static_cast<unsigned char>(c);
    return code > '9' ? code - 87 : code - 48;
}

// Keeps the wrapping key as base64 text, one item per application id. The difference between
// absent and unavailable matters to protectData, which makes a new key only for absent.
class SecretServiceKeeper final : public WrappingKeyKeeper
{
public:
    Found find(qor::array<unsigned char>& key) override
    {
        GError* error = nullptr;
        const qor::string application = Platform::applicationId();
        gchar* text =
            secret_password_lookup_sync(schema(), nullptr, &error, "application", application.c_str(), nullptr);
        // A service that fails to answer says nothing about the key, so this must not read as
        // absent, or a key that exists would be replaced.
        if (error) {
            g_error_free(error);
            return Found::unavailable;
        }
        if (!text)
            return Found::absent;
        key.clear();
        const int32_t length = int32_t(std::strlen(text));
        const int32_t consumed =
            qor::base64::append_decoded(key, qor::array_const_ref<char>(text, length), qor::base64::standard_alphabet);
        // Clears the text before releasing it, which a plain g_free would not do.
        secret_password_free(text);
        // Text that doesn't decode completely, or to another size, counts as absent, so the next
        // protectData stores a new key in its place.
        return consumed == length && key.size() == keySize ? Found::found : Found::absent;
    }

    bool store(qor::array_const_ref<unsigned char> key) override
    {
        qor::string text;
        qor::base64::append_encoded(text, key, qor::base64::standard_alphabet);
        GError* error = nullptr;
        const qor::string application = Platform::applicationId();
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, application.c_str(), text.c_str(), nullptr,
                                       &error, "application", application.c_str(), nullptr);
        // The base64 text is the key in another form and is wiped like it.
        qor::hidden::wipe(text.data(), size_t(text.size()));
        if (error)
            g_error_free(error);
        return stored && !error;
    }

private:
    static const SecretSchema* schema()
    {
        // Lookups match on the schema's name and attribute. Changing either would leave stored
        // keys unfound and the files wrapped with them unopenable.
        static const SecretSchema made = [] {
            // Zeroed, so the attribute list ends after the one entry filled in below.
            SecretSchema schema{};
            schema.name = "org.softphone.MasterKeyWrapping";
            schema.flags = SECRET_SCHEMA_NONE;
            schema.attributes[0].name = "application";
            schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
            return schema;
        }();
        return &made;
    }
};

// Null means the Secret Service keeper; the reference lets overrideKeeper set it.
WrappingKeyKeeper*& keeperOverride()
{
    static WrappingKeyKeeper* keeper = nullptr;
    return keeper;
}

WrappingKeyKeeper& keeper()
{
    return keeperOverride() ? *keeperOverride() : secretServiceKeeper();
}

qor::callback<void(qor::array_const_ref<char>, qor::array_const_ref<char>)>& alertTarget()
{
    static qor::callback<void(qor::array_const_ref<char>, qor::array_const_ref<char>)> alert;
    return alert;
}

void fatalAlert()
{
    static constexpr char title[] = "Fatal error";
    static constexpr char text[] = "Failed to unprotect the master key.\nYou may need to reset the application.";
    // Reported in any case; the alert callback is optional.
    Incident::report(title, qor::incident::level::error, text);
    if (alertTarget())
        alertTarget()(title, text);
}

bool equalKeys(const qor::protected_bytes& a, const qor::protected_bytes& b)
{
    // Both keys are readable only while these scopes last. Sizes are compared before the bytes, so
    // memcmp stays within both.
    const qor::memory_protector::unprotect_scope openA(a);
    const qor::memory_protector::unprotect_scope openB(b);
    return a.bytes.size() == b.bytes.size() && std::memcmp(a.bytes.data(), b.bytes.data(), size_t(a.bytes.size())) == 0;
}

void fillRandom(qor::protected_bytes& key)
{
    unsigned char fresh[masterKeySize];
    qor::random::generate(qor::array_ref<unsigned char>(fresh, masterKeySize));
    key.assign(qor::array_const_ref<unsigned char>(fresh, masterKeySize));
    // The key passes through the stack in the clear; this removes that copy once the protected one
    // is made.
    qor::hidden::wipe(fresh, sizeof fresh);
}
} // namespace

qor::array_ref<unsigned char> deriveMachineKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label)
{
    const qor::string application = Platform::applicationId();
    return deriveMachineKey(buffer, label, application);
}

qor::array_ref<unsigned char> deriveMachineKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label,
                                               qor::array_const_ref<char> application)
{
    const qor::string identity = Platform::uniqueId();
    unsigned char identityBytes[16];
    // Takes 32 hex characters and ignores any beyond. An absent pair gives 16 * -48 - 48 = -816,
    // which the mask turns into 208.
    for (int32_t i = 0; i < 16; ++i) {
        // A shorter identity reads as zero characters past its end.
        const char high = 2 * i < identity.size() ? identity[2 * i] : '\0';
        const char low = 2 * i + 1 < identity.size() ? identity[2 * i + 1] : '\0';
        identityBytes[i] = static_cast<unsigned char>((16 * nibble(high) + nibble(low)) & 0xFF);
    }
    qor::array<unsigned char> secret;
    // The secret is as long as the output, so asking for another buffer size gives a different
    // key, not a longer or shorter piece of the same one.
    secret.resize(buffer.size());
    for (int32_t i = 0; i < buffer.size(); ++i) {
        // Both inputs repeat to fill the length: with a three-character application id, byte 17 is
        // application[2] ^ identityBytes[1]. The check for empty also avoids a division by zero.
        const unsigned char fromApplication =
            application.empty() ? 0 : static_cast<unsigned char>(application[i % application.size()]);
        secret[i] = static_cast<unsigned char>(fromApplication ^ identityBytes[i % 16]);
    }
    fillPrf(buffer, secret, label);
    qor::hidden::wipe(secret.data(), size_t(secret.size()));
    qor::hidden::wipe(identityBytes, sizeof identityBytes);
    return buffer;
}

qor::array_ref<unsigned char> deriveMasterKey(qor::array_ref<unsigned char> buffer, qor::array_const_ref<char> label)
{
    static qor::protected_bytes master(qor::protected_bytes::sealed);
    static std::once_flag loaded;
    // Concurrent first callers wait here until the load is done. Its outcome stays for the life of
    // the process, including the random key of a failed load.
    std::call_once(loaded, [] { loadMasterKey(master); });
    // Opened only while the derivation reads the key.
    const qor::memory_protector::unprotect_scope open(master);
    fillPrf(buffer, master.bytes.view(), label);
    return buffer;
}

WrappingKeyKeeper& secretServiceKeeper()
{
    static SecretServiceKeeper keeper;
    return keeper;
}

void overrideKeeper(WrappingKeyKeeper* replacement)
{
    // Not owned, so the replacement must outlive its use; null brings back the Secret Service. To
    // affect the master key it must be set before the first deriveMasterKey.
    keeperOverride() = replacement;
}

bool protectData(qor::array_const_ref<unsigned char> plain, qor::array<unsigned char>& out)
{
    qor::array<unsigned char> wrapping;
    WrappingKeyKeeper::Found found = keeper().find(wrapping);
    if (found == WrappingKeyKeeper::Found::absent) {
        wrapping.resize(WrappingKeyKeeper::keySize);
        qor::random::generate(wrapping);
        // A new wrapping key is used only if it was stored; a blob sealed with a lost key could
        // not be opened again.
        found = keeper().store(wrapping) ? WrappingKeyKeeper::Found::found : WrappingKeyKeeper::Found::unavailable;
    }
    out.clear();
    // With no wrapping key to rely on, the bytes go out as they are and without the magic, which
    // is how unprotectData knows to hand them back unchanged.
    if (found != WrappingKeyKeeper::Found::found) {
        out.append(plain);
        return true;
    }
    out.append(qor::array_const_ref<unsigned char>(protectedMagic, int32_t(sizeof protectedMagic)));
    unsigned char nonce[nonceSize];
    // Fresh for each blob: GCM breaks down when a nonce repeats under one key.
    qor::random::generate(qor::array_ref<unsigned char>(nonce, nonceSize));
    out.append(qor::array_const_ref<unsigned char>(nonce, nonceSize));
    const int32_t start = out.size();
    out.append(plain);
    // The plain text is copied in at offset 16 and encrypted in place; the added bytes at the end
    // receive the tag.
    out.resize(start + plain.size() + tagSize);
    Gcm gcm;
    gcm.set_key(wrapping);
    gcm.encrypt(qor::array_const_ref<unsigned char>(nonce, nonceSize),
                qor::array_ref<unsigned char>(out.data() + start, plain.size()),
                qor::array_ref<unsigned char>(out.data() + start + plain.size(), tagSize), nullptr, 0);
    qor::hidden::wipe(wrapping.data(), size_t(wrapping.size()));
    return true;
}

bool unprotectData(qor::array_const_ref<unsigned char> data, qor::array<unsigned char>& out)
{
    out.clear();
    // Data shorter than 32 bytes can't hold all the parts, so it is taken as plain even if it
    // begins with the magic.
    const bool isProtected =
        data.size() >= protectedOverhead && std::memcmp(data.data(), protectedMagic, sizeof protectedMagic) == 0;
    if (!isProtected) {
        out.append(data);
        return true;
    }
    qor::array<unsigned char> wrapping;
    // Absent and unavailable both fail here, and no key is made: a new one couldn't open this
    // blob.
    if (keeper().find(wrapping) != WrappingKeyKeeper::Found::found)
        return false;
    const int32_t start = int32_t(sizeof protectedMagic) + nonceSize;
    // For 64 bytes of data the ciphertext is the 32 bytes from offset 16, and the tag starts at
    // 48.
    const int32_t length = data.size() - protectedOverhead;
    out.append(data.slice(start, length));
    Gcm gcm;
    gcm.set_key(wrapping);
    const bool opened = gcm.decrypt(data.slice(int32_t(sizeof protectedMagic), nonceSize), out,
                                    data.slice(start + length, tagSize), nullptr, 0);
    qor::hidden::wipe(wrapping.data(), size_t(wrapping.size()));
    // A tag that doesn't match means a wrong key or changed data, so what was decrypted is
    // discarded.
    if (!opened) {
        qor::hidden::wipe(out.data(), size_t(out.size()));
        out.clear();
    }
    return opened;
}

KeyFileResult::value readProtectedKeyFile(const qor::filesystem2::path& file, qor::protected_bytes& key)
{
    const qor::string native = file.to_native();
    // Anything but a file, such as a folder of that name, also gives noFile, the one result for
    // which loadMasterKey makes a new key.
    if (qor::filesystem2::get_entry_type(native) != qor::filesystem2::entry_type::file)
        return KeyFileResult::noFile;
    qor::string text;
    if (!qor::file::read_all(native, text))
        return KeyFileResult::unreadable;
    const qor::array_const_ref<char> trimmed = qor::array_const_ref<char>(text).trim();
    qor::array<unsigned char> decoded;
    const int32_t consumed = qor::base64::append_decoded(decoded, trimmed, qor::base64::standard_alphabet);
    // The whole text has to decode; stray characters in the middle or at the end make the content
    // wrong.
    if (decoded.empty() || consumed != trimmed.size()) {
        qor::hidden::wipe(decoded.data(), size_t(decoded.size()));
        return KeyFileResult::wrongContent;
    }
    qor::array<unsigned char> plain;
    const bool opened = unprotectData(decoded, plain);
    qor::hidden::wipe(decoded.data(), size_t(decoded.size()));
    if (!opened)
        return KeyFileResult::refused;
    // The key is assigned only at its exact size; on any other result the caller's key stays as it
    // was.
    const bool whole = plain.size() == masterKeySize;
    if (whole)
        key.assign(plain);
    qor::hidden::wipe(plain.data(), size_t(plain.size()));
    return whole ? KeyFileResult::loaded : KeyFileResult::wrongContent;
}

bool writeProtectedKeyFile(const qor::filesystem2::path& file, const qor::protected_bytes& key)
{
    qor::array<unsigned char> sealed;
    {
        // The inner block closes the key again before the file work begins.
        const qor::memory_protector::unprotect_scope open(key);
        if (!protectData(key.bytes.view(), sealed))
            return false;
    }
    qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
    // The result isn't looked at: without the folder, the open below fails and reports it.
    qor::filesystem2::create_parent_folders(file, &made);
    qor::string text;
    qor::base64::append_encoded_wrapped(text, sealed, 80, "\r\n", qor::base64::standard_alphabet);
    qor::hidden::wipe(sealed.data(), size_t(sealed.size()));
    const qor::string native = file.to_native();
    qor::filesystem2::remove_file_result::value removed = qor::filesystem2::remove_file_result::success;
    // A file left from an earlier attempt goes first, because the open below asks for a new one.
    qor::filesystem2::remove_file(native, &removed);
    qor::filesystem2::file::open_result::value opened = qor::filesystem2::file::open_result::success;
    namespace mode = qor::filesystem2::file;
    qor::auto_generic_handle handle =
        qor::filesystem2::file::open(native, mode::mode::create_new | mode::mode::write, &opened);
    if (!handle)
        return false;
    bool written = false;
    try {
        qor::filesystem2::file::write(handle.get(), text.data(), text.size());
        qor::filesystem2::file::flush(handle.get());
        written = true;
    } catch (...) {
        // A short write: the caller reads the file back and finds it wanting.
    }
    // Close comes first in the condition, so it also happens after a failed write.
    return qor::filesystem2::file::close(handle) == 0 && written;
}

void loadMasterKey(qor::protected_bytes& key)
{
    const qor::filesystem2::path data = Folders::data(Platform::applicationId());
    const qor::filesystem2::path file = data / u"masterKey";
    const qor::filesystem2::path temporary = data / u"masterKey.temp";
    // A first run takes two passes: the first finds no file, makes a key and moves it into place,
    // the second reads it from there. The key handed out is thus one that has been read from the
    // final file.
    for (;;) {
        const KeyFileResult::value read = readProtectedKeyFile(file, key);
        if (read == KeyFileResult::loaded)
            return;
        // A file that exists but can't be opened is left alone: its key may be readable again once
        // the wrapping key can be reached.
        if (read != KeyFileResult::noFile)
            break;
        qor::protected_bytes made(qor::protected_bytes::sealed);
        fillRandom(made);
        qor::protected_bytes back(qor::protected_bytes::sealed);
        const bool written = writeProtectedKeyFile(temporary, made);
        // Read back and compared before the move, so a damaged write doesn't become the key file.
        if (!written || readProtectedKeyFile(temporary, back) != KeyFileResult::loaded || !equalKeys(made, back))
            break;
        qor::filesystem2::transfer_result::value moved = qor::filesystem2::transfer_result::success;
        qor::filesystem2::move(temporary.to_native(), file.to_native(), 1, &moved);
        // A move that failed would find no key file again: this process then keeps its own key.
        if (moved != qor::filesystem2::transfer_result::success)
            break;
    }
    fatalAlert();
    // Callers still need a key to derive from. This one isn't saved, so what is encrypted under it
    // can't be opened by a later process.
    fillRandom(key);
}

// Set it before the first deriveMasterKey, since the load that may raise the alert runs there.
void setAlert(qor::callback<void(qor::array_const_ref<char>, qor::array_const_ref<char>)> alert)
{
    alertTarget() = std::move(alert);
}
} // namespace Softphone
