// The master key's files against a real Secret Service: a private session bus with an unlocked keyring on it.
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_base64.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A session bus that activates nothing, so that no keyring starts behind the test's back.
constexpr char busConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// What a child reports: the alerts it got and the master key's first bytes in hex.
struct Outcome
{
    int alerts = 0;
    std::string key;
    Softphone::KeyFileResult::value read = Softphone::KeyFileResult::noFile;
};

class SecretServicePeers : public ::testing::Test
{
protected:
    SecretServicePeers() { folder.write("bus.conf", busConfig); }

    std::unique_ptr<qor::test::peer> bus()
    {
        return std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"dbus-daemon", "--config-file=" + folder.path("bus.conf"), "--nofork", "--print-address"},
            .package = "dbus-daemon",
            .ready = qor::test::peer::prints("^unix:")});
    }
    static std::string addressOf(const qor::test::peer& bus)
    {
        const std::string output = bus.output();
        return output.substr(output.find("unix:"), output.find('\n', output.find("unix:")) - output.find("unix:"));
    }
    // An unlocked keyring whose home is new: it holds no item yet. Ready once it owns the service's name.
    std::unique_ptr<qor::test::peer> keyring(const std::string& address, const std::string& home)
    {
        fs::create_directories(folder / home);
        return std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
            .package = "gnome-keyring",
            // Without a password on its input the keyring asks for a prompter, which no headless session has.
            .launcher = {"sh", "-c", "printf 'test password' | exec \"$@\"", "sh"},
            .environment = {"HOME=" + folder.path(home), "DBUS_SESSION_BUS_ADDRESS=" + address},
            .ready = [address](const qor::test::peer&) { return ownsSecrets(address); }});
    }
    static bool ownsSecrets(const std::string& address)
    {
        qor::test::temp_folder asked;
        const qor::test::child_result answer = qor::test::run_child(
            {"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            asked);
        return answer.output.find("boolean true") != std::string::npos;
    }

    // Loads the master key in a new run of this program whose session bus is the address, over the data folder
    // of "A" under `data`. Not a fork: once a test has used GDBus the process holds its worker thread, which a
    // forked child lacks, so the child's first bus call would never return.
    Outcome loadInChild(const std::string& address, const std::string& data)
    {
        const fs::path result = folder / "outcome";
        fs::remove(result);
        const int status = qor::test::run_program(
            {"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "QOR_SECRET_PROBE_DATA=" + folder.path(data),
             "QOR_SECRET_PROBE_OUTPUT=" + result.string(), fs::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=SecretServiceProbe.Run"},
            folder / "probe.stdout", folder / "probe.stderr");
        EXPECT_EQ(status, 0) << folder.read("probe.stdout");
        Outcome outcome;
        const std::string text = qor::test::read_file(result);
        const size_t first = text.find(' '), second = text.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            return outcome;
        outcome.alerts = std::atoi(text.substr(0, first).c_str());
        outcome.read = Softphone::KeyFileResult::value(std::atoi(text.substr(first + 1, second - first - 1).c_str()));
        outcome.key = text.substr(second + 1);
        return outcome;
    }
    // The bytes of the key file, Base64-decoded.
    size_t storedSize(const std::string& data) const
    {
        const std::string file = qor::test::read_file(folder / data / "A.storage" / "Data" / "masterKey");
        qor::array<unsigned char> decoded;
        qor::base64::append_decoded(decoded, qor::array_const_ref<char>(file.data(), int32_t(file.size())),
                                    qor::base64::standard_alphabet);
        return size_t(decoded.size());
    }

    qor::test::temp_folder folder;
};

TEST_F(SecretServicePeers, TheWrappingKeyIsKeptInTheSessionsKeyring)
{
    std::unique_ptr<qor::test::peer> session = bus();
    QOR_REQUIRE_PEER_PROGRAM(*session);
    ASSERT_TRUE(session->start());
    const std::string address = addressOf(*session);
    std::unique_ptr<qor::test::peer> keys = keyring(address, "home");
    QOR_REQUIRE_PEER_PROGRAM(*keys);
    ASSERT_TRUE(keys->start());

    const Outcome first = loadInChild(address, "wrapped");
    EXPECT_EQ(first.alerts, 0);
    EXPECT_EQ(first.read, Softphone::KeyFileResult::loaded);
    ASSERT_EQ(first.key.size(), 96u);
    EXPECT_EQ(storedSize("wrapped"), 48u + 32u) << "sealed under the kept key, not the bytes as they are";
    const Outcome second = loadInChild(address, "wrapped");
    EXPECT_EQ(second.alerts, 0);
    EXPECT_EQ(second.key, first.key) << "a second process reads the same master key";

    // A keyring without the item: the file no longer opens.
    keys->stop();
    keys = keyring(address, "new home");
    ASSERT_TRUE(keys->start());
    const std::string before = qor::test::read_file(folder / "wrapped" / "A.storage" / "Data" / "masterKey");
    const Outcome removed = loadInChild(address, "wrapped");
    EXPECT_EQ(removed.alerts, 1);
    EXPECT_EQ(removed.read, Softphone::KeyFileResult::refused);
    EXPECT_NE(removed.key, first.key) << "a key for that process only";
    EXPECT_EQ(qor::test::read_file(folder / "wrapped" / "A.storage" / "Data" / "masterKey"), before);
}

TEST_F(SecretServicePeers, WithoutAKeyringTheFileHoldsTheBytesAsTheyAre)
{
    std::unique_ptr<qor::test::peer> session = bus();
    QOR_REQUIRE_PEER_PROGRAM(*session);
    ASSERT_TRUE(session->start());
    const struct
    {
        const char* name;
        std::string address;
    } cases[] = {
        {"a bus without a keyring", addressOf(*session)},
        {"no bus", "unix:path=" + folder.path("no bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome first = loadInChild(c.address, c.name);
        EXPECT_EQ(first.alerts, 0);
        EXPECT_EQ(first.read, Softphone::KeyFileResult::loaded);
        EXPECT_EQ(storedSize(c.name), 48u);
        EXPECT_EQ(loadInChild(c.address, c.name).key, first.key);
    }
}

// The child side of the keyring tests: loads the master key over the data folder it is given and writes the alerts,
// the key file's reading and the key in hex. Runs only when one of those tests starts it.
TEST(SecretServiceProbe, Run)
{
    const char* data = std::getenv("QOR_SECRET_PROBE_DATA");
    const char* output = std::getenv("QOR_SECRET_PROBE_OUTPUT");
    if (!data || !output)
        GTEST_SKIP() << "runs only when a keyring test starts it";
    qor::filesystem2::path base;
    base.parse_utf8(qor::array_const_ref<char>(data));
    Softphone::Folders::overrideUserData(base);
    Softphone::Platform::setApplicationId("A");
    int alerts = 0;
    Softphone::setAlert([&alerts](qor::array_const_ref<char>, qor::array_const_ref<char>) { ++alerts; });
    qor::protected_bytes key(qor::protected_bytes::sealed);
    Softphone::loadMasterKey(key);
    qor::protected_bytes again(qor::protected_bytes::sealed);
    qor::filesystem2::path file = Softphone::Folders::data("A") / u"masterKey";
    const Softphone::KeyFileResult::value read = Softphone::readProtectedKeyFile(file, again);
    std::string hex;
    {
        const qor::memory_protector::unprotect_scope open(key);
        hex = qor::test::to_hex(std::string(reinterpret_cast<const char*>(key.bytes.data()), 48));
    }
    qor::test::write_file(output, std::to_string(alerts) + " " + std::to_string(int(read)) + " " + hex);
}
} // namespace
