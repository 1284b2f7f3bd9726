#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

#include <csignal>

namespace
{
namespace fs = std::filesystem;

std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

// A random UUID in lower case: 8-4-4-4-12 hexadecimal digits, version 4.
bool isUuid(const std::string& id)
{
    if (id.size() != 36 || id[14] != '4')
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

TEST(PlatformIdentity, TheMachineIdentityIsTheFirstWellFormedMachineId)
{
    qor::test::temp_folder folder;
    qor::test::write_file(folder.root() / "dashed", "0123abcd-4567-89ef-0123-456789abcdef\n");
    qor::test::write_file(folder.root() / "plain", "fedcba98765432100123456789abcdef\n");
    qor::test::write_file(folder.root() / "short", "1234\n");
    qor::test::write_file(folder.root() / "empty", "");
    const auto path = [&](const char* name) { return qor::string((folder.root() / name).c_str()); };
    struct Case
    {
        const char* name;
        std::vector<qor::string> candidates;
        const char* expected;
    };
    const Case cases[] = {
        {"8-4-4-4-12 loses its dashes", {path("dashed")}, "0123abcd456789ef0123456789abcdef"},
        {"the first file wins", {path("plain"), path("dashed")}, "fedcba98765432100123456789abcdef"},
        {"malformed and empty files are passed over",
         {path("short"), path("empty"), path("plain")},
         "fedcba98765432100123456789abcdef"},
        {"none gives the fallback with its dashes",
         {path("missing"), path("short")},
         SOFTPHONE_FALLBACK_MACHINE_IDENTITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(Softphone::Platform::readMachineIdentity(
                      qor::array_const_ref<qor::string>(c.candidates.data(), int32_t(c.candidates.size())))),
                  c.expected);
    }
    EXPECT_EQ(std::string(SOFTPHONE_FALLBACK_MACHINE_IDENTITY), "24051417-2623-1300-5900-eecfbfaacacc");
}

TEST(PlatformIdentity, ImpersonationReplacesTheMachineIdentity)
{
    const qor::string machine = Softphone::Platform::uniqueId();
    EXPECT_TRUE(machine.size() == 32 || text(machine) == SOFTPHONE_FALLBACK_MACHINE_IDENTITY);
    Softphone::Platform::setImpersonation("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(text(Softphone::Platform::uniqueId()), "0123456789abcdef0123456789abcdef");
    Softphone::Platform::setImpersonation(machine);
    EXPECT_EQ(Softphone::Platform::uniqueId(), machine);
}

TEST(PlatformIdentity, PlatformNames)
{
    EXPECT_EQ(text(Softphone::Platform::platformName()), "Linux");
    EXPECT_EQ(text(Softphone::Platform::deviceType()), "PC");
    EXPECT_EQ(text(Softphone::Platform::cpuArchitecture()), "x64");
    EXPECT_FALSE(Softphone::Platform::platformVersion().empty());
    EXPECT_EQ(Softphone::Platform::buildDate().size(), 11);
}

// Each case runs in a child of its own: the identifier is kept for the process.
class InstallationId : public ::testing::Test
{
protected:
    fs::path file() const { return home.root() / "A.storage" / "Data" / "installationID.json"; }
    // The child's identifier, written to "result" beside the tree; its exit status is the number of lines "could not
    // be parsed" that it logged.
    int inChild(int calls = 1)
    {
        return qor::test::in_child([&] {
            qor_test::incident_recorder incidents;
            qor::filesystem2::path base;
            base.parse_utf8(qor::array_const_ref<char>(home.root().c_str()));
            Softphone::Folders::overrideUserData(base);
            std::string ids;
            for (int i = 0; i < calls; ++i)
                ids += text(Softphone::Platform::installationId("A")) + "\n";
            qor::test::write_file(home.root() / "result", ids);
            return incidents.count("Context::getInstallationId installationId file could not be parsed\n");
        });
    }
    std::string result() const { return qor::test::read_file(home.root() / "result"); }

    qor::test::temp_folder home;
};

TEST_F(InstallationId, TheFirstStartMakesTheFileAndLaterOnesReadIt)
{
    ASSERT_EQ(inChild(2), 0);
    const std::string first = result();
    ASSERT_EQ(first.size(), 74u) << first;
    const std::string id = first.substr(0, 36);
    EXPECT_TRUE(isUuid(id)) << id;
    EXPECT_EQ(first, id + "\n" + id + "\n");
    EXPECT_EQ(qor::test::read_file(file()), "{\"installationId\":\"" + id + "\"}");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(inChild(), 0);
    EXPECT_EQ(result(), id + "\n") << "a second process reads the same identifier";
    EXPECT_EQ(fs::directory_iterator(file().parent_path())->path(), file()) << "no temporary file is left";
}

TEST_F(InstallationId, FilesOfOtherFormsAndEmptyFiles)
{
    fs::create_directories(file().parent_path());
    qor::test::write_file(file(), "{\"other\":1}");
    ASSERT_EQ(inChild(2), 0);
    EXPECT_EQ(result(), "\n\n");
    EXPECT_EQ(qor::test::read_file(file()), "{\"other\":1}") << "the file stays as it is";

    qor::test::write_file(file(), "not json");
    EXPECT_EQ(inChild(2), 2) << "the parse failure is logged, and a later call tries again";
    EXPECT_EQ(result(), "\n\n");

    qor::test::write_file(file(), "");
    ASSERT_EQ(inChild(), 0);
    EXPECT_EQ(result().size(), 37u) << "a zero-length file counts as absent";
    EXPECT_EQ(qor::test::read_file(file()), "{\"installationId\":\"" + result().substr(0, 36) + "\"}");
}

// A process killed at any moment of the first write leaves either no file or a whole one.
TEST_F(InstallationId, AKillDuringTheFirstWriteNeverLeavesAnEmptyIdentifier)
{
    std::mt19937 random(20260101);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(home.root() / "A.storage");
        const pid_t child = ::fork();
        if (child == 0) {
            qor::filesystem2::path base;
            base.parse_utf8(qor::array_const_ref<char>(home.root().c_str()));
            Softphone::Folders::overrideUserData(base);
            Softphone::Platform::installationId("A");
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool existed = fs::exists(file());
        const std::string before = existed ? qor::test::read_file(file()) : "";
        ASSERT_EQ(inChild(), 0);
        ASSERT_EQ(result().size(), 37u) << result();
        if (existed) {
            EXPECT_EQ(before, "{\"installationId\":\"" + result().substr(0, 36) + "\"}");
        }
    }
}
} // namespace
