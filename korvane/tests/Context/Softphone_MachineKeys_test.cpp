/*
 * Checks the 16-byte machine key, the settings store that is sealed under it, and the master key's
 * file. Derived keys are compared as hex text with the same derivation done through OpenSSL, so
 * the two sides share no key code. The store cases write a document under one key, read it under
 * another and compare the file's bytes before and after. The master key cases swap the system's
 * keyring for a keeper in memory and read the file back from a temporary folder. Identity,
 * application, data folder, keeper and alert are settings of the whole process, so a case that
 * changes them in this process has to put them back.
 */
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_base64.h"
#include "core/qor_hex.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "tls/qor_protocol_tls_prf.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The size is passed on because the view need not end in a zero byte.
std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

// Returns the 16 derived bytes as 32 hex digits, so that two keys compare as strings and a failed
// expectation prints them readably.
std::string keyOf(const char* label, const char* application)
{
    unsigned char key[16];
    Softphone::deriveMachineKey(qor::array_ref<unsigned char>(key, 16), label, application);
    return text(qor::to_hex_string(qor::array_const_ref<unsigned char>(key, 16), false));
}

// Puts the machine identity back after a test that impersonates another.
struct KeepIdentity
{
    // Both values are read when the object is made, so it has to be declared before the first call
    // that changes the identity or the application.
    qor::string machine = Softphone::Platform::uniqueId();
    qor::string application = Softphone::Platform::applicationId();
    // Runs on an early return from a failed ASSERT too, so the next case doesn't inherit a foreign
    // identity. The kept machine identity comes back as an impersonation of itself.
    ~KeepIdentity()
    {
        Softphone::Platform::setImpersonation(machine);
        Softphone::Platform::setApplicationId(application);
    }
};

// The key through OpenSSL's TLS 1.2 PRF over the secret that the identity and the application make.
std::string openSslKeyOf(const std::string& identity, const std::string& application, const std::string& label)
{
    // The identity gives 32 digits for 16 secret bytes, and the application's characters are
    // repeated over them. With the identity "01..." and the application "com..." the first byte is
    // 0x01 ^ 'c' (0x63) = 0x62. A name longer than 16 characters counts with its first 16 alone;
    // an empty one would divide by zero here.
    std::vector<unsigned char> secret(16);
    for (size_t i = 0; i < 16; ++i) {
        // Takes lower-case hex: 'a' is 97 and gives 10. Other characters are not rejected but
        // follow the same arithmetic: '-' is 45 and gives -3, so a pair "-4" makes 16 * -3 + 4 =
        // -44, which the mask below turns into 0xD4.
        const auto nibble = [](char c) { return c > '9' ? c - 87 : c - 48; };
        const int value = 16 * nibble(identity[2 * i]) + nibble(identity[2 * i + 1]);
        secret[i] = static_cast<unsigned char>(static_cast<unsigned char>(application[i % application.size()]) ^
                                               static_cast<unsigned char>(value & 0xFF));
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_TLS1_PRF, nullptr);
    unsigned char out[16];
    size_t length = sizeof out;
    // The chain stops at the first step that fails, and a null context fails it at once. The
    // derivation must be initialised before its digest, secret and seed are set. The label is the
    // whole seed: nothing else is added to it.
    const bool ok = context && EVP_PKEY_derive_init(context) > 0 &&
                    EVP_PKEY_CTX_set_tls1_prf_md(context, EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_tls1_prf_secret(context, secret.data(), int(secret.size())) > 0 &&
                    EVP_PKEY_CTX_add1_tls1_prf_seed(context, reinterpret_cast<const unsigned char*>(label.data()),
                                                    int(label.size())) > 0 &&
                    EVP_PKEY_derive(context, out, &length) > 0;
    // Reached on failure as well, which is why the result is kept in a flag; OpenSSL accepts a
    // null context here. The failure text is no hex key, so a comparison with a derived key fails
    // visibly.
    EVP_PKEY_CTX_free(context);
    return ok ? text(qor::to_hex_string(qor::array_const_ref<unsigned char>(out, 16), false)) : "OpenSSL failed";
}

// Changes one input at a time against the same key, so that an inequality points at the input that
// was changed.
TEST(MachineKeys, TheKeyFollowsIdentityApplicationAndLabel)
{
    KeepIdentity kept;
    const std::string identity = "0123456789abcdef0123456789abcdef";
    Softphone::Platform::setImpersonation(identity.c_str());
    const std::string key = keyOf(Softphone::settingsKeyLabel, "com.example.phone");
    EXPECT_EQ(key, keyOf(Softphone::settingsKeyLabel, "com.example.phone"));
    EXPECT_EQ(key, openSslKeyOf(identity, "com.example.phone", Softphone::settingsKeyLabel));
    EXPECT_NE(key, keyOf(Softphone::exceptionsKeyLabel, "com.example.phone"));
    EXPECT_NE(keyOf(Softphone::zrtpCacheKeyLabel, "com.example.phone"),
              keyOf(Softphone::exceptionsKeyLabel, "com.example.phone"));
    EXPECT_NE(key, keyOf(Softphone::settingsKeyLabel, "com.example.other"));
    Softphone::Platform::setImpersonation("fedcba98765432100123456789abcdef");
    EXPECT_NE(key, keyOf(Softphone::settingsKeyLabel, "com.example.phone")) << "impersonation changes the key";

    // This identity isn't plain hex, so the case pins the arithmetic for characters outside the
    // digits. A stricter decoder would give another key and lock existing files.
    Softphone::Platform::setImpersonation(SOFTPHONE_FALLBACK_MACHINE_IDENTITY);
    EXPECT_EQ(keyOf("label", "app"), openSslKeyOf(SOFTPHONE_FALLBACK_MACHINE_IDENTITY, "app", "label"))
        << "the fallback's dashes decode by the same rule";

    Softphone::Platform::setApplicationId("app");
    unsigned char viaContext[16];
    // The overload without an application takes the one set on the platform. The fallback identity
    // is still in force, so both ways have to give the same key.
    Softphone::deriveMachineKey(qor::array_ref<unsigned char>(viaContext, 16), "label");
    EXPECT_EQ(text(qor::to_hex_string(qor::array_const_ref<unsigned char>(viaContext, 16), false)),
              keyOf("label", "app"));
}

// A settings file copied to another machine does not open there, and one of an older build is rewritten once.
TEST(MachineKeys, TheSettingsStoreIsBoundToTheMachine)
{
    KeepIdentity kept;
    Softphone::Platform::setImpersonation("0123456789abcdef0123456789abcdef");
    PreferenceKeys::test::SettingsFolder folder;
    {
        // The store's scope ends before the identity changes, so nothing of it is still open when
        // the second machine looks at the folder.
        auto settings = folder.make();
        ASSERT_TRUE(settings->load());
        settings->setValue("volume", "7");
        ASSERT_TRUE(settings->save());
    }
    Softphone::Platform::setImpersonation("fedcba98765432100123456789abcdef");
    {
        auto elsewhere = folder.make();
        // The load has to report the failure and also leave the value unread; either one alone
        // would let the other slip by.
        EXPECT_FALSE(elsewhere->load());
        EXPECT_NE(text(elsewhere->getValue("volume")), "7");
    }
    EXPECT_FALSE(folder.exists("masterKey")) << "no master key is made where none was kept";
}

// Writes a document with the older key, lets the current store load it and then checks from both
// sides that the file has changed keys.
TEST(MachineKeys, AnOlderBuildsSettingsAreRewrittenUnderTheMachineKey)
{
    PreferenceKeys::test::SettingsFolder folder;
    const qor::filesystem2::path where = PreferenceKeys::test::pathOf(folder.folder.root());
    {
        PreferenceKeys::test::OlderBuildSettings older(where, qor::stable_string::intern("test.app"));
        ASSERT_TRUE(older.load());
        older.setValue("volume", "9");
        ASSERT_TRUE(older.save());
    }
    // The bytes as the older build left them, for telling later whether loading rewrote the file.
    const std::string written = folder.folder.read("settings.sxml");
    using Conversion = PreferenceKeys::PlatformSettings::Conversion;
    {
        PreferenceKeys::PlatformSettings settings(where, qor::stable_string::intern("test.app"));
        // There is no call to save in this block: loading alone converts the document and writes
        // it back, and lastConversion tells that it did.
        ASSERT_TRUE(settings.load());
        EXPECT_EQ(text(settings.getValue("volume")), "9");
        EXPECT_EQ(settings.lastConversion(), Conversion::saved);
    }
    EXPECT_NE(folder.folder.read("settings.sxml"), written) << "saved under the current key";
    PreferenceKeys::test::OlderBuildSettings older(where, qor::stable_string::intern("test.app"));
    EXPECT_FALSE(older.load()) << "the older key no longer opens it";
    PreferenceKeys::PlatformSettings again(where, qor::stable_string::intern("test.app"));
    ASSERT_TRUE(again.load());
    EXPECT_EQ(text(again.getValue("volume")), "9");
    // The second load finds the current key already in use and converts nothing, which shows that
    // the rewriting happens once.
    EXPECT_EQ(again.lastConversion(), Conversion::none);
}

// A keeper in memory: a wrapping key that is there, absent or unreachable.
class FakeKeeper final : public Softphone::WrappingKeyKeeper
{
public:
    // An unreachable keeper is reported before the kept key is looked at, so it doesn't pass for
    // an absent key. The caller's array is written only when a key is found.
    Found find(qor::array<unsigned char>& key) override
    {
        if (!answers)
            return Found::unavailable;
        if (kept.empty())
            return Found::absent;
        key = kept;
        return Found::found;
    }
    bool store(qor::array_const_ref<unsigned char> key) override
    {
        if (!answers)
            return false;
        // Without the clear a second key would be appended to the first, and find would return
        // both as one.
        kept.clear();
        kept.append(key);
        return true;
    }

    // Switched off, it makes both find and store fail while the kept key stays as it is.
    bool answers = true;
    // Empty stands for "no key stored"; a case empties it to play a removed keyring item.
    qor::array<unsigned char> kept;
};

// A document that an installation wrote under the master key's derivation for the settings store.
class MasterKeySettings final : public PreferenceKeys::Settings
{
public:
    using Settings::Settings;
    // Uses the same label as the machine key's settings derivation but starts from the master key,
    // so asking for this key needs the master key to be loadable.
    qor::fixed_bytes<16> key() const override
    {
        unsigned char key[16];
        Softphone::deriveMasterKey(qor::array_ref<unsigned char>(key, 16), Softphone::settingsKeyLabel);
        return qor::fixed_bytes<16>{qor::array_const_ref<unsigned char>(key, 16)};
    }
};

// The master key is loaded once per process: the whole case runs in a child of its own. Its exit status counts
// what went wrong.
TEST(MachineKeys, SettingsUnderTheMasterKeyAreRewrittenUnderTheMachineKey)
{
    // Belongs to the parent, so the folder is there for the child's whole run.
    qor::test::temp_folder home;
    // A failed expectation inside the child would not reach the parent's results, so each check
    // adds 1 to a count instead. A value lost in the conversion, for example, adds 1 at the first
    // reading and 1 at the second.
    const int failures = qor::test::in_child([&home] {
        FakeKeeper keeper;
        // Has to come before anything asks for the master key, since the key is loaded once and
        // the keeper is consulted for it.
        Softphone::overrideKeeper(&keeper);
        qor::filesystem2::path base;
        base.parse_utf8(qor::array_const_ref<char>(home.root().c_str()));
        Softphone::Folders::overrideUserData(base);
        Softphone::Platform::setApplicationId("test.app");
        const qor::filesystem2::path data = Softphone::Folders::data("test.app");
        const qor::stable_string id = qor::stable_string::intern("test.app");
        const fs::path file = home.root() / "test.app.storage" / "Data" / "settings.sxml";
        int wrong = 0;
        {
            MasterKeySettings older(data, id);
            wrong += !older.load();
            older.setValue("volume", "9");
            wrong += !older.save();
        }
        const std::string written = qor::test::read_file(file);
        {
            PreferenceKeys::PlatformSettings settings(data, id);
            wrong += !settings.load();
            wrong += text(settings.getValue("volume")) != "9";
        }
        // Counts as wrong when the bytes are equal: the load in between should have rewritten the
        // file.
        wrong += qor::test::read_file(file) == written;
        MasterKeySettings older(data, id);
        // Here a successful load is the error, as the master key's derivation should no longer
        // open the document.
        wrong += older.load();
        PreferenceKeys::PlatformSettings again(data, id);
        wrong += !again.load();
        wrong += text(again.getValue("volume")) != "9";
        return wrong;
    });
    EXPECT_EQ(failures, 0);
}

// Gives each case an empty data folder, a reachable keeper without a key and a list that collects
// the alerts as "title: message".
class MasterKey : public ::testing::Test
{
protected:
    MasterKey()
    {
        qor::filesystem2::path base;
        base.parse_utf8(qor::array_const_ref<char>(home.root().c_str()));
        Softphone::Folders::overrideUserData(base);
        Softphone::Platform::setApplicationId("A");
        Softphone::overrideKeeper(&keeper);
        Softphone::setAlert([this](qor::array_const_ref<char> title, qor::array_const_ref<char> message) {
            alerts.push_back(text(title) + ": " + text(message));
        });
    }
    // The keeper and the alert's callback point into this object, so the process has to let go of
    // them before the members are destroyed.
    ~MasterKey() override
    {
        Softphone::setAlert({});
        Softphone::overrideKeeper(nullptr);
        Softphone::Folders::overrideUserData({});
    }
    fs::path data() const { return home.root() / "A.storage" / "Data"; }
    // The bytes are readable only while the scope is open; the returned string is copied out
    // before it closes.
    static std::string bytesOf(const qor::protected_bytes& key)
    {
        const qor::memory_protector::unprotect_scope open(key);
        return std::string(reinterpret_cast<const char*>(key.bytes.data()), size_t(key.bytes.size()));
    }
    // Starts from a fresh buffer, so what comes back was loaded by this call and is no leftover of
    // an earlier one. The cases use a further call to stand for a later process.
    static std::string load()
    {
        qor::protected_bytes key(qor::protected_bytes::sealed);
        Softphone::loadMasterKey(key);
        return bytesOf(key);
    }
    static const char* alertText()
    {
        return "Fatal error: Failed to unprotect the master key.\nYou may need to reset the application.";
    }

    // Declared first: it reads the application before the constructor's body sets "A", and it is
    // destroyed last, after the other members.
    KeepIdentity kept;
    qor::test::temp_folder home;
    FakeKeeper keeper;
    std::vector<std::string> alerts;
};

TEST_F(MasterKey, TheFirstLoadMakesTheFileAndLaterLoadsReadIt)
{
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "wrapped under the kept key" : "no keeper answers: the bytes as they are");
        // Takes away the file and the wrapping key of the round before, so both rounds begin as a
        // first start does. Removing a folder that isn't there yet is no error.
        fs::remove_all(data());
        keeper.kept.clear();
        keeper.answers = answers;
        const std::string first = load();
        ASSERT_EQ(first.size(), 48u);
        EXPECT_TRUE(fs::exists(data() / "masterKey"));
        // The temporary file must not stay behind, since it would be a second copy of the key's
        // content.
        EXPECT_FALSE(fs::exists(data() / "masterKey.temp"));
        EXPECT_EQ(fs::status(data() / "masterKey").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(load(), first) << "a later process reads the same key";
        EXPECT_TRUE(alerts.empty());
        const std::string file = qor::test::read_file(data() / "masterKey");
        qor::array<unsigned char> decoded;
        qor::base64::append_decoded(decoded, qor::array_const_ref<char>(file.data(), int32_t(file.size())),
                                    qor::base64::standard_alphabet);
        const std::string stored(reinterpret_cast<const char*>(decoded.data()), size_t(decoded.size()));
        if (answers) {
            // Sealing adds 32 bytes to the 48 of the key. The 80 bytes make 108 Base64 characters,
            // so the text is longer than one line of 80 and the line break shows at offset 80. The
            // unsealed 48 bytes make 64 characters and fit on one line.
            EXPECT_EQ(stored.size(), 48u + 32u);
            EXPECT_EQ(stored.find(first), std::string::npos) << "the key is not in the file";
            EXPECT_EQ(file.substr(80, 2), "\r\n");
        } else {
            EXPECT_EQ(stored, first);
        }
    }
}

TEST_F(MasterKey, UnreadableFilesGiveTheAlertAndAKeyForThisProcess)
{
    const std::string good = load();
    const std::string goodFile = qor::test::read_file(data() / "masterKey");
    struct Case
    {
        const char* name;
        std::string content;
        bool keepItem;
        Softphone::KeyFileResult::value result;
    };
    // Well-formed Base64 of a length that is neither 48 nor 80 bytes, so it is the size that gets
    // refused.
    qor::string base64Of32;
    const unsigned char thirtyTwo[32] = {1, 2, 3};
    qor::base64::append_encoded(base64Of32, qor::array_const_ref<unsigned char>(thirtyTwo, 32),
                                qor::base64::standard_alphabet);
    // The first three contents fail before a wrapping key matters; the last two have the right
    // form but don't open. The bad tag swaps one character for another of the alphabet, 'A' for
    // 'B' or anything else for 'A', so the text always changes yet still decodes to 80 bytes.
    const Case cases[] = {
        {"damaged Base64", "@@" + goodFile.substr(2), true, Softphone::KeyFileResult::wrongContent},
        {"32 bytes", text(base64Of32), true, Softphone::KeyFileResult::wrongContent},
        {"empty", "  \r\n", true, Softphone::KeyFileResult::wrongContent},
        {"the wrapping item removed", goodFile, false, Softphone::KeyFileResult::refused},
        {"a bad tag", goodFile.substr(0, 10) + (goodFile[10] == 'A' ? "B" : "A") + goodFile.substr(11), true,
         Softphone::KeyFileResult::refused},
    };
    // A copy, because the loop overwrites the keeper's key and the last check needs the first one
    // again.
    const qor::array<unsigned char> item = keeper.kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        keeper.kept = c.keepItem ? item : qor::array<unsigned char>();
        qor::test::write_file(data() / "masterKey", c.content);
        qor::protected_bytes key(qor::protected_bytes::sealed);
        qor::filesystem2::path file;
        file.parse_utf8(qor::array_const_ref<char>((data() / "masterKey").c_str()));
        EXPECT_EQ(Softphone::readProtectedKeyFile(file, key), c.result);
        const std::string processOnly = load();
        EXPECT_EQ(processOnly.size(), 48u);
        EXPECT_NE(processOnly, good);
        // One alert for the two readings above together, so reading the file and loading the key
        // must not both raise it.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], alertText());
        EXPECT_EQ(qor::test::read_file(data() / "masterKey"), c.content) << "the file stays as it was";
    }
    // With the item and the file restored the first key returns, which is what leaving an
    // unreadable file alone makes possible.
    keeper.kept = item;
    qor::test::write_file(data() / "masterKey", goodFile);
    EXPECT_EQ(load(), good);
}
} // namespace
