// The certificate verifier's decision, its exception list and its two encrypted files: what OpenSSL decrypts of them,
// which of them a load reads, and what a process killed while it saves leaves.
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Security/Security_Certificates_VerifierBase.h"

#include "PreferenceKeys_TestSettings.h"
#include "Security_TestChain.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Security::Certificates::Chain;
using Security::Certificates::VerifierBase;
using Security::test::HeldChain;
using Security::test::text;

// The platform's answer is the test's; it counts how often it is asked.
struct AnsweringVerifier final : VerifierBase
{
    // With the default answer of false, a chain that neither the switch nor an exception lets
    // through is refused.
    explicit AnsweringVerifier(bool verifyEnabled, bool platformAnswer = false)
        : VerifierBase(verifyEnabled), answer(platformAnswer)
    {
    }
    bool platformVerify(const qor::network::address&, qor::array_const_ref<char> serverName, const Chain&,
                        qor::array_const_ref<char>) override
    {
        // The name is copied by its length, since the view carries its own size and owns no bytes
        // that would outlive the call.
        asked.push_back(std::string(serverName.data(), size_t(serverName.size())));
        return answer;
    }
    bool answer;
    std::vector<std::string> asked;
};

// Flattens the list into standard containers that EXPECT_EQ can compare and print. The map sorts
// the servers, but each server's fingerprints stay in stored order, so that a test can check their
// sorting. A server without fingerprints would not appear.
std::map<std::string, std::vector<std::string>> contentOf(const VerifierBase& verifier)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const VerifierBase::Exceptions::entry& entry : verifier.exceptions())
        for (const qor::string& fingerprint : entry.value)
            out[text(entry.key)].push_back(text(fingerprint));
    return out;
}

// Decrypts without the verifier's own code, so that a mistake made alike in saving and loading
// still shows. An empty iv and tag select the plain block path, and both are given for GCM.
// Padding spaces stay in the result.
std::string decryptWithOpenSsl(const EVP_CIPHER* cipher, const qor::fixed_bytes<16>& key, const std::string& data,
                               const std::string& iv = {}, const std::string& tag = {})
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may write up to a block more than it is given, hence the 16 spare bytes.
    // The resize at the end cuts them off.
    std::string out(data.size() + 16, '\0');
    int written = 0, last = 0;
    bool ok = EVP_DecryptInit_ex(context, cipher, nullptr, nullptr, nullptr) == 1;
    // GCM must know the nonce length before it takes the nonce, so the first init sets the cipher
    // alone and the key and nonce follow in a second one.
    if (!iv.empty())
        ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1;
    ok = ok && EVP_DecryptInit_ex(context, nullptr, nullptr, key.view().data(),
                                  iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data())) == 1;
    // The older file is filled up with spaces, not PKCS padding. With padding on, the final call
    // would read the last space, 0x20, as a pad length of 32 and refuse the block.
    EVP_CIPHER_CTX_set_padding(context, 0);
    ok = ok && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                                 reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) == 1;
    // The tag has to be in place before the final call, because that is where GCM compares it.
    if (!tag.empty())
        ok = ok &&
             EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tag.size()), const_cast<char*>(tag.data())) == 1;
    ok = ok && EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    EXPECT_TRUE(ok) << "OpenSSL refused the file";
    out.resize(size_t(written + last));
    return out;
}

// Points the user data folder at a temporary one for the length of a test. The override and the
// application identifier are set outside the object, so a test that changes either affects
// whatever runs after it in the process.
class VerifierFiles : public ::testing::Test
{
protected:
    VerifierFiles()
    {
        // The identifier names the storage folder, so it must agree with the paths in older() and
        // newer(). The base verifier's key depends on it too.
        Softphone::Platform::setApplicationId("security.test");
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
    }
    ~VerifierFiles() override { Softphone::Folders::overrideUserData({}); }

    // Whole 16-byte AES-128-ECB blocks of the text form, filled up with spaces.
    fs::path older() const { return home.root() / "security.test.storage" / "Data" / "ssl.exceptions"; }
    // The AES-128-GCM ciphertext, as long as the text, then a 16-byte tag and a 12-byte nonce.
    fs::path newer() const { return home.root() / "security.test.storage" / "Data" / "ssl.exceptions2"; }
    static std::string read(const fs::path& file) { return qor::test::read_file(file); }
    static void write(const fs::path& file, const std::string& content) { qor::test::write_file(file, content); }
    // The file system call counts in microseconds, so 1700000000 seconds are passed as
    // 1700000000000000. A failed assertion here leaves this helper only, and the calling test goes
    // on.
    static void setModified(const fs::path& file, int64_t unixSeconds)
    {
        ASSERT_TRUE(
            qor::filesystem2::set_last_modified(qor::array_const_ref<char>(file.c_str()), unixSeconds * 1000000));
    }

    // As a member it exists before the constructor's body uses its path, and it is destroyed after
    // the destructor's body has dropped the override.
    qor::test::temp_folder home;
};

TEST(Verifier, DecidesByTheSwitchTheExceptionsAndThePlatform)
{
    const HeldChain served({"leaf certificate", "intermediate"});
    const HeldChain reordered({"intermediate", "leaf certificate"});
    // Each exception in the table is entered with this fingerprint, so the reordered chain is
    // refused for its own fingerprint although the server matches.
    const qor::string print = VerifierBase::fingerprint(served.chain);
    const qor::network::address named = qor::network::address::parse("Example.COM:443");
    const qor::network::address numeric = qor::network::address::parse("192.0.2.7:443");
    const struct
    {
        const char* name;
        bool verifyEnabled;
        // The server the exception is entered for, or null for an empty list.
        const char* exceptionFor;
        const Chain* chain;
        const qor::network::address* server;
        // It is false in the accepted rows that expect no question, so acceptance there cannot
        // have come from the platform.
        bool platformAnswer;
        bool accepted;
        std::vector<std::string> asked;
    } cases[] = {
        {"off accepts anything unasked", false, nullptr, &served.chain, &named, false, true, {}},
        {"an exception in capitals covers any case", true, "EXAMPLE.com", &served.chain, &named, false, true, {}},
        {"another order is another chain",
         true,
         "example.com",
         &reordered.chain,
         &named,
         false,
         false,
         {"Example.COM"}},
        {"no exception: the platform decides", true, nullptr, &served.chain, &named, true, true, {"Example.COM"}},
        {"an address without a name goes by its text", true, "192.0.2.7", &served.chain, &numeric, false, true, {}},
        {"another server's exception does not count",
         true,
         "example.org",
         &served.chain,
         &named,
         false,
         false,
         {"Example.COM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringVerifier verifier(c.verifyEnabled, c.platformAnswer);
        if (c.exceptionFor)
            verifier.addException(c.exceptionFor, print);
        std::vector<std::pair<std::string, std::string>> failures;
        verifier.setFailureCallback([&](const qor::string& name, const qor::string& fingerprint) {
            failures.emplace_back(text(name), text(fingerprint));
        });
        EXPECT_EQ(verifier.verify(*c.server, *c.chain), c.accepted);
        EXPECT_EQ(verifier.asked, c.asked);
        if (c.accepted)
            EXPECT_TRUE(failures.empty());
        else
            EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{
                                    {"Example.COM", text(VerifierBase::fingerprint(*c.chain))}}))
                << "one report, with the name as the server gave it";
    }
}

TEST(Verifier, TheFingerprintHashesEachCertificateWithAColon)
{
    // SHA-1 of "abc:de:" and of "de:abc:", as Python's hashlib gives them.
    EXPECT_EQ(text(VerifierBase::fingerprint(HeldChain({"abc", "de"}).chain)),
              "ac2bec25aa0bd6c1f535a904925cc60ddd3f2c7d");
    // The same two certificates swapped give another hash, so the order within a chain is part of
    // what an exception covers.
    EXPECT_EQ(text(VerifierBase::fingerprint(HeldChain({"de", "abc"}).chain)),
              "960454ee335232aefb46a35b51ae5d2fb0d7f8b9");
}

TEST(Verifier, TheListKeepsSortedFingerprintsPerLowerCasedServer)
{
    AnsweringVerifier verifier(true);
    verifier.addException("Host.Example", "bb");
    verifier.addException("host.example", "aa");
    // A repeat in other capitals adds neither a second "bb" nor a second server.
    verifier.addException("HOST.EXAMPLE", "bb");
    verifier.addException("other.example", "cc");
    EXPECT_EQ(contentOf(verifier), (std::map<std::string, std::vector<std::string>>{{"host.example", {"aa", "bb"}},
                                                                                    {"other.example", {"cc"}}}));
    EXPECT_TRUE(verifier.hasException("HOST.example", "aa"));
    EXPECT_FALSE(verifier.hasException("host.example", "AA")) << "fingerprints compare exactly";
    EXPECT_TRUE(verifier.hasExceptionsFor("host.example"));
    // Unlike hasException, this lookup does not fold case, so a caller has to pass the name
    // already in lower case.
    EXPECT_FALSE(verifier.hasExceptionsFor("Host.Example")) << "the host lookup takes the text as it is";

    // Removing a fingerprint that is not listed changes nothing.
    verifier.removeException("host.example", "zz");
    verifier.removeException("host.EXAMPLE", "aa");
    EXPECT_EQ(contentOf(verifier).at("host.example"), std::vector<std::string>{"bb"});
    verifier.removeException("host.example", "bb");
    EXPECT_FALSE(verifier.hasExceptionsFor("host.example")) << "the last fingerprint takes the server with it";
    verifier.removeExceptions("OTHER.example");
    EXPECT_TRUE(verifier.exceptions().empty());
}

// Even an empty text is filled up to one whole block. The newer file needs no filling: 0 bytes of
// text, 16 of tag and 12 of nonce make 28.
TEST_F(VerifierFiles, AnEmptyListSavesSixteenSpacesAndATrailerOnly)
{
    AnsweringVerifier verifier(true);
    ASSERT_TRUE(verifier.saveExceptions());
    const std::string blocks = read(older());
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(decryptWithOpenSsl(EVP_aes_128_ecb(), verifier.storageKey(), blocks), std::string(16, ' '));
    EXPECT_EQ(read(newer()).size(), 28u);

    AnsweringVerifier loaded(true);
    loaded.addException("kept.example", "11");
    EXPECT_TRUE(loaded.loadExceptions());
    EXPECT_EQ(contentOf(loaded), (std::map<std::string, std::vector<std::string>>{{"kept.example", {"11"}}}))
        << "a load merges into the list";
}

TEST_F(VerifierFiles, BothFilesHoldTheTextFormAndALoadReadsTheNewerOne)
{
    AnsweringVerifier verifier(true);
    // Entered out of order on purpose, servers and fingerprints alike, so that the expected form
    // also proves the sorting.
    verifier.addException("b.example", "22");
    verifier.addException("a.example", "11");
    verifier.addException("a.example", "00");
    ASSERT_TRUE(verifier.saveExceptions());
    const std::string form = "a.example=00,11\nb.example=22\n";

    const std::string blocks = read(older());
    // The form has 29 characters, 16 in the first line and 13 in the second, so at least three
    // spaces are needed to reach a block boundary.
    ASSERT_EQ(blocks.size() % 16, 0u);
    EXPECT_EQ(decryptWithOpenSsl(EVP_aes_128_ecb(), verifier.storageKey(), blocks),
              form + std::string(blocks.size() - form.size(), ' '));
    const std::string sealed = read(newer());
    ASSERT_EQ(sealed.size(), form.size() + 28);
    // With 29 characters of text the file has 57 bytes: ciphertext from 0, tag from 29, nonce from
    // 45.
    EXPECT_EQ(decryptWithOpenSsl(EVP_aes_128_gcm(), verifier.storageKey(), sealed.substr(0, form.size()),
                                 sealed.substr(form.size() + 16), sealed.substr(form.size(), 16)),
              form);
    // The key stays the same from save to save, and GCM loses its protection when a nonce repeats
    // under one key. The last 12 bytes must therefore differ even for an unchanged list.
    const std::string again = (verifier.saveExceptions(), read(newer()));
    EXPECT_NE(again.substr(again.size() - 12), sealed.substr(sealed.size() - 12)) << "a fresh nonce each time";

    // Each call uses a new reader, because a load merges and earlier results would otherwise
    // linger. It expects true even for the damaged files below: there the empty list tells, not
    // the return value.
    const auto loaded = [] {
        AnsweringVerifier reader(true);
        EXPECT_TRUE(reader.loadExceptions());
        return contentOf(reader);
    };
    const std::map<std::string, std::vector<std::string>> both{{"a.example", {"00", "11"}}, {"b.example", {"22"}}};
    EXPECT_EQ(loaded(), both);

    // An older writer replaced only the older file: it is newer than the successor, and it is what counts.
    AnsweringVerifier olderWriter(true);
    olderWriter.addException("c.example", "33");
    // A save writes both files, so the successor's bytes are kept here and put back afterwards,
    // leaving only the older file changed.
    const std::string successor = read(newer());
    ASSERT_TRUE(olderWriter.saveExceptions());
    write(newer(), successor);
    // The times are set explicitly, because two writes in quick succession may carry the same one.
    setModified(newer(), 1700000000);
    setModified(older(), 1700000100);
    EXPECT_EQ(loaded(), (std::map<std::string, std::vector<std::string>>{{"c.example", {"33"}}}));
    setModified(older(), 1700000000);
    EXPECT_EQ(loaded(), both) << "at the same time the successor is read";

    // A successor that fails its tag gives nothing, and the older file is not consulted.
    std::string damaged = successor;
    // Byte 3 lies in the ciphertext, so one flipped bit there is enough to make the tag fail.
    // Writing the file also makes it the later of the two, so it is the one read.
    damaged[3] = char(damaged[3] ^ 0x40);
    write(newer(), damaged);
    EXPECT_TRUE(loaded().empty());
    write(newer(), "short");
    EXPECT_TRUE(loaded().empty()) << "shorter than its trailer";
    fs::remove(newer());
    EXPECT_EQ(loaded(), (std::map<std::string, std::vector<std::string>>{{"c.example", {"33"}}}))
        << "without a successor the older file";
    write(older(), std::string(15, 'x'));
    EXPECT_TRUE(loaded().empty()) << "not whole blocks";
}

// Loading keeps a server's capitals, unlike addException: "Mixed.Example" and "mixed.example" stay
// two entries.
TEST_F(VerifierFiles, TheTextIsReadLineByLineWithItsPiecesTrimmed)
{
    const struct
    {
        const char* name;
        std::string form;
        std::map<std::string, std::vector<std::string>> content;
    } cases[] = {
        {"trimmed, merged, sorted",
         " Mixed.Example = 22 , 11\nmixed.example=11\n\n",
         {{"Mixed.Example", {"11", "22"}}, {"mixed.example", {"11"}}}},
        {"lines without exactly one '=' are skipped", "a=b=c\nnothing\nok=1", {{"ok", {"1"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringVerifier writer(true);
        // The older file alone, written as an older writer would.
        std::string padded = c.form + std::string(16 - c.form.size() % 16, ' ');
        // The second form, 18 characters, has been filled up with 14 spaces to 32. They follow
        // "ok=1" directly, so trimming must also remove the padding.
        qor::array<unsigned char> bytes(qor::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(padded.data()), int32_t(padded.size())));
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, writer.storageKey().view().data(), nullptr),
                  1);
        EVP_CIPHER_CTX_set_padding(context, 0);
        // Encrypts in place. The input is whole blocks, so this call puts out all of them and no
        // final call is needed.
        ASSERT_EQ(EVP_EncryptUpdate(context, bytes.data(), &written, bytes.data(), bytes.size()), 1);
        EVP_CIPHER_CTX_free(context);
        fs::remove(newer());
        // Nothing has been saved in this test, so the first case has to make the folder itself.
        fs::create_directories(older().parent_path());
        write(older(), std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())));
        AnsweringVerifier reader(true);
        ASSERT_TRUE(reader.loadExceptions());
        EXPECT_EQ(contentOf(reader), c.content);
    }
}

// The temporary folder starts without either file. That fails the load, whereas a saved empty list
// loads with success.
TEST_F(VerifierFiles, AMissingFileFailsTheLoadAndLeavesTheList)
{
    AnsweringVerifier verifier(true);
    verifier.addException("kept.example", "11");
    EXPECT_FALSE(verifier.loadExceptions());
    EXPECT_EQ(contentOf(verifier).size(), 1u);
}

TEST_F(VerifierFiles, TheKeysAreTheBuildsOrTheMachines)
{
    const AnsweringVerifier base(true);
    const Security::Certificates::DummyVerifier dummy(true, {});
    const Security::Certificates::CertificateVerifier_Linux platform(true);
    EXPECT_TRUE(base.storageKey().view() == dummy.storageKey().view()) << "made anew, the same each time";
    unsigned char machine[16];
    Softphone::deriveMachineKey(machine, Softphone::exceptionsKeyLabel);
    EXPECT_TRUE(platform.storageKey().view() == qor::array_const_ref<unsigned char>(machine, 16));
    EXPECT_FALSE(platform.storageKey().view() == base.storageKey().view());
    // Keeps the key from before the identifier changes, since storageKey works it out again at
    // each call.
    const qor::fixed_bytes<16> here = base.storageKey();
    Softphone::Platform::setApplicationId("another.app");
    EXPECT_FALSE(base.storageKey().view() == here.view()) << "bound to the application identifier";
    // Put back before the checks below, because older() looks in the folder named after this
    // identifier.
    Softphone::Platform::setApplicationId("security.test");

    Security::Certificates::DummyVerifier memoryOnly(true, {});
    memoryOnly.addException("a.example", "11");
    EXPECT_TRUE(memoryOnly.saveExceptions());
    EXPECT_FALSE(fs::exists(older())) << "the engine's own verifier keeps its exceptions in memory";
    // Succeeds without a file, where the file-backed verifier above reports failure.
    EXPECT_TRUE(memoryOnly.loadExceptions());
}

// A process killed at any moment of a save leaves the files a load reads as the old list or the new one.
TEST_F(VerifierFiles, AKillDuringASaveLeavesTheOldListOrTheNew)
{
    // Two hundred servers make a text of about 11,000 bytes, so that a save takes long enough for
    // a kill to land inside it.
    const auto fill = [](VerifierBase& verifier, const char* prefix) {
        for (int i = 0; i < 200; ++i) {
            const std::string name = std::string(prefix) + std::to_string(i) + ".example";
            verifier.addException(qor::array_const_ref<char>(name.data(), int32_t(name.size())),
                                  "0123456789abcdef0123456789abcdef01234567");
        }
    };
    AnsweringVerifier oldList(true), newList(true);
    fill(oldList, "old");
    fill(newList, "new");
    // The fixed seed repeats the same delays in each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(20270101);
    int sawNew = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Each round starts again from the old list, so a new one can only come from this round's
        // child.
        ASSERT_TRUE(oldList.saveExceptions());
        const pid_t child = ::fork();
        // The child never leaves this loop, so it runs neither the rest of the test nor the
        // fixture's destructor, and only the signal ends it.
        if (child == 0) {
            for (;;)
                newList.saveExceptions();
        }
        // This must come before the kill: a failed fork gives -1, and kill(-1) signals every
        // process the user may signal.
        ASSERT_GT(child, 0);
        // Waits 0 to 3999 microseconds, so kills can fall before the first save, within one or
        // between two.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child has been waited for it can write no more, so the reader sees files at
        // rest.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        AnsweringVerifier reader(true);
        ASSERT_TRUE(reader.loadExceptions());
        const auto content = contentOf(reader);
        // A truncated, mixed or undecryptable file would load as a partial or empty list, which
        // equals neither.
        const bool isOld = content == contentOf(oldList), isNew = content == contentOf(newList);
        EXPECT_TRUE(isOld || isNew) << content.size() << " servers";
        sawNew += isNew;
    }
    // Without this the test would also pass if each child died before its first save took effect.
    EXPECT_GT(sawNew, 0) << "some rounds got as far as the new list";
}
} // namespace
