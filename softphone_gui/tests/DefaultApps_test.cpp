// The link handler entry, its defaults in "mimeapps.list" and the launch-at-login entry, written into a test folder
// that stands for the user's XDG folders.
#include "Linux/DefaultApps.h"
#include "TestPaths.h"

#include "ApplicationTables.h"
#include "BuildIdentity.h"
#include "DesktopDevices/SupportedSchemes.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <filesystem>
#include <string>

namespace
{
using DefaultApps::Target;

// Gives a QString's UTF-8 bytes, so that it compares with plain literals and filesystem paths and
// a failed check prints readable text.
std::string text(const QString& value)
{
    return value.toStdString();
}

// Each test gets a folder of its own, with the data and the config home as separate subfolders of
// it, so a file written under the wrong one of the two fails the path checks.
class DefaultAppsTest : public ::testing::Test
{
protected:
    // The default program path holds a blank, so its Exec value needs quotes. Neither "data" nor
    // "config" is created here: the code under test has to make the folders it writes to, and a
    // test that puts a file there beforehand creates the folder itself.
    Target target(const QString& id = QStringLiteral("zorpa.morvik.winx"),
                  const QString& program = QStringLiteral("/opt/z m/softphone")) const
    {
        Target t;
        t.applicationId = id;
        t.applicationName = QStringLiteral("zorpa morvik");
        t.program = program;
        t.schemes = SupportedSchemes::instance().allSchemes();
        t.dataHome = QString::fromStdString((folder / "data").string());
        t.configHome = QString::fromStdString((folder / "config").string());
        return t;
    }
    std::string read(const QString& path) const { return qor::test::read_file(path.toStdString()); }
    bool exists(const QString& path) const { return std::filesystem::exists(path.toStdString()); }

    qor::test::temp_folder folder;
};

TEST_F(DefaultAppsTest, TheOpenCommandQuotesTheProgramAsTheDesktopEntryRulesSay)
{
    // Two escapes apply in turn inside the quotes. A single backslash becomes two by the quoting
    // rule and then four by the string escape, while a backtick becomes a backslash and a
    // backtick, then two backslashes and a backtick. The first string of the tab row is not a raw
    // literal, so it holds a real tab character; the expected values are raw and hold a backslash
    // and a "t". An apostrophe forces the quotes but takes no backslash.
    const struct
    {
        const char* program;
        // The value for an entry that receives a link: "%u" stands after the closing quote, since
        // a field code inside quotes would not be expanded reliably.
        const char* link;
        // The value for an entry that is started without a link, as at login.
        const char* alone;
    } rows[] = {
        {"/opt/z m/softphone", R"("/opt/z m/softphone" %u)", R"("/opt/z m/softphone")"},
        // '"' and '$' take a backslash, which the string escape doubles; '%' is doubled.
        {R"(/opt/a"b$c%d/softphone)", R"("/opt/a\\"b\\$c%%d/softphone" %u)", R"("/opt/a\\"b\\$c%%d/softphone")"},
        {R"(/opt/x\y/`z`)", R"("/opt/x\\\\y/\\`z\\`" %u)", R"("/opt/x\\\\y/\\`z\\`")"},
        {"/opt/tab\there", R"("/opt/tab\there" %u)", R"("/opt/tab\there")"},
        // A path without a reserved character needs no quotes; a percent sign is doubled all the same.
        {"/usr/bin/softphone", "/usr/bin/softphone %u", "/usr/bin/softphone"},
        {"/opt/100%/soft-phone_2.5", "/opt/100%%/soft-phone_2.5 %u", "/opt/100%%/soft-phone_2.5"},
        {"/opt/it's/softphone", R"("/opt/it's/softphone" %u)", R"("/opt/it's/softphone")"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(text(DefaultApps::execValue(QString::fromUtf8(row.program), true)), row.link) << row.program;
        EXPECT_EQ(text(DefaultApps::execValue(QString::fromUtf8(row.program), false)), row.alone) << row.program;
    }
}

TEST_F(DefaultAppsTest, RegistrationWritesTheHandlerEntryWithEachSchemeOnce)
{
    const Target t = target();
    ASSERT_TRUE(DefaultApps::writeRegistration(t));
    EXPECT_EQ(text(t.desktopEntryPath()), (folder / "data/applications/zorpa.morvik.winx.desktop").string());
    // The whole file is compared, so the order of the keys and of the schemes counts too: a scheme
    // added to the supported ones, or moved among them, has to be changed here and in the list of
    // defaults below.
    EXPECT_EQ(read(t.desktopEntryPath()),
              "[Desktop Entry]\nType=Application\nName=zorpa morvik\n"
              "Comment=zorpa.morvik.winx allows you to make calls over the internet\n"
              "Exec=\"/opt/z m/softphone\" %u\n"
              "MimeType=x-scheme-handler/sip;x-scheme-handler/sips;x-scheme-handler/tel;x-scheme-handler/pellosip;"
              "x-scheme-handler/callto;x-scheme-handler/vqc;x-scheme-handler/app;x-scheme-handler/vqcommand;\n"
              "Categories=Network;Telephony;\n");
    EXPECT_EQ(read(t.mimeAppsPath()), "[Default Applications]\n"
                                      "x-scheme-handler/sip=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/sips=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/tel=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/pellosip=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/callto=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/vqc=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/app=zorpa.morvik.winx.desktop;\n"
                                      "x-scheme-handler/vqcommand=zorpa.morvik.winx.desktop;\n");
    ASSERT_TRUE(DefaultApps::writeRegistration(t));
    // Eight is one mention for each scheme. If the second run put the id in front again without
    // looking for it, each line would name it twice and the count would be 16.
    EXPECT_EQ(qor::test::occurrences(read(t.mimeAppsPath()), "zorpa.morvik.winx.desktop"), 8u)
        << "a second registration adds nothing";
}

TEST_F(DefaultAppsTest, RegistrationGoesAheadOfOtherHandlersAndRemovalTakesOnlyOurId)
{
    const Target t = target();
    // The list holds what a registration must not disturb: a comment, a group of another kind, a
    // handler for one of our schemes and a handler for a scheme that is not ours.
    const std::string before = "# the user's own\n[Added Associations]\ntext/plain=editor.desktop;\n\n"
                               "[Default Applications]\nx-scheme-handler/sip=other.desktop;\n"
                               "x-scheme-handler/https=browser.desktop;\n";
    // The list is written by hand before any registration, so its folder has to be there first.
    std::filesystem::create_directories(folder / "config");
    qor::test::write_file(folder / "config/mimeapps.list", before);
    ASSERT_TRUE(DefaultApps::writeRegistration(t));
    const std::string written = read(t.mimeAppsPath());
    // One search spans the foreign group, its blank line and the next header, so it also shows
    // that nothing was inserted between them.
    EXPECT_NE(written.find("[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"),
              std::string::npos)
        << written;
    // Our id goes to the front, where it is the preferred handler, and the earlier one stays
    // behind it: "other.desktop;" becomes "zorpa.morvik.winx.desktop;other.desktop;".
    EXPECT_NE(written.find("x-scheme-handler/sip=zorpa.morvik.winx.desktop;other.desktop;\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("x-scheme-handler/https=browser.desktop;\n"), std::string::npos) << written;

    ASSERT_TRUE(DefaultApps::removeRegistration(t));
    EXPECT_FALSE(exists(t.desktopEntryPath()));
    // The match is exact to the byte. The seven schemes that had no handler before must lose their
    // whole line, not keep a key with an empty value, and "sip" gets back its single old handler.
    EXPECT_EQ(read(t.mimeAppsPath()), before);
    ASSERT_TRUE(DefaultApps::removeRegistration(t)) << "nothing left to remove";
    EXPECT_EQ(read(t.mimeAppsPath()), before);
}

TEST_F(DefaultAppsTest, RemovingOneBuildLeavesAnotherBuildsHandlers)
{
    // Both targets share the data and config homes, and so one "mimeapps.list", but the id gives
    // each its own entry file.
    const Target first = target(QStringLiteral("first.brand"));
    const Target second = target(QStringLiteral("second.brand"));
    ASSERT_TRUE(DefaultApps::writeRegistration(first));
    ASSERT_TRUE(DefaultApps::writeRegistration(second));
    // The build registered last comes first, so the second takes the links over while the first
    // stays in line as the fallback.
    EXPECT_NE(read(first.mimeAppsPath()).find("x-scheme-handler/tel=second.brand.desktop;first.brand.desktop;\n"),
              std::string::npos);
    ASSERT_TRUE(DefaultApps::removeRegistration(second));
    EXPECT_TRUE(exists(first.desktopEntryPath()));
    EXPECT_FALSE(exists(second.desktopEntryPath()));
    const std::string left = read(first.mimeAppsPath());
    // After the removal the first build is still named once for each of the eight schemes, so its
    // links work again without a new registration.
    EXPECT_EQ(qor::test::occurrences(left, "first.brand.desktop"), 8u) << left;
    EXPECT_EQ(left.find("second.brand"), std::string::npos) << left;
}

TEST_F(DefaultAppsTest, NothingToRemoveWritesNothing)
{
    const Target t = target();
    EXPECT_TRUE(DefaultApps::removeRegistration(t));
    EXPECT_FALSE(exists(t.mimeAppsPath()));
    EXPECT_TRUE(DefaultApps::disableLaunchAtLogin(t));
    // Checking the folder itself covers both calls: neither the list of defaults nor the autostart
    // folder may be created just to find that there is nothing in it.
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
}

TEST_F(DefaultAppsTest, WithoutTheUsersFoldersNothingIsWritten)
{
    // Each pass empties one of the two homes: the config home for false, the data home for true.
    // All four operations must refuse in both passes, even launch at login, whose entry lies under
    // the config home alone.
    for (const bool data : {false, true}) {
        Target t = target();
        (data ? t.dataHome : t.configHome).clear();
        EXPECT_FALSE(DefaultApps::writeRegistration(t)) << data;
        EXPECT_FALSE(DefaultApps::removeRegistration(t)) << data;
        EXPECT_FALSE(DefaultApps::enableLaunchAtLogin(t)) << data;
        EXPECT_FALSE(DefaultApps::disableLaunchAtLogin(t)) << data;
    }
    // An empty home joined with "/applications/..." would give a path at the root of the file
    // system, so these are the places where a missing check would leave its files.
    EXPECT_FALSE(std::filesystem::exists("/applications/zorpa.morvik.winx.desktop"));
    EXPECT_FALSE(std::filesystem::exists("/autostart/zorpa.morvik.winx.desktop"));
}

TEST_F(DefaultAppsTest, AnUnwritableFolderFailsTheRegistration)
{
    // A plain file in the folder's place makes creating "data/applications" fail for every user,
    // whereas permission bits would not stop a test run as root.
    qor::test::write_file(folder / "data", "a file where the folder should be");
    EXPECT_FALSE(DefaultApps::writeRegistration(target()));
    // The config home could still be written here, so the missing list shows that the entry comes
    // first and that its failure ends the registration.
    EXPECT_FALSE(exists(target().mimeAppsPath())) << "no defaults for an entry that is not there";
}

TEST_F(DefaultAppsTest, LaunchAtLoginWritesTheAutostartEntryAndRemovesIt)
{
    const Target t = target(QStringLiteral("zorpa.morvik.winx"), QStringLiteral(R"(/opt/a"b$c%d/softphone)"));
    ASSERT_TRUE(DefaultApps::enableLaunchAtLogin(t));
    EXPECT_EQ(text(t.autostartPath()), (folder / "config/autostart/zorpa.morvik.winx.desktop").string());
    // Without a link to receive, the entry has no "%u" and no MimeType. This literal is not raw:
    // its four backslashes before the dollar sign are two in the file, the same escape as in the
    // table of open commands.
    EXPECT_EQ(read(t.autostartPath()),
              "[Desktop Entry]\nType=Application\nName=zorpa morvik\nExec=\"/opt/a\\\\\"b\\\\$c%%d/softphone\"\n");
    EXPECT_TRUE(DefaultApps::disableLaunchAtLogin(t));
    EXPECT_FALSE(exists(t.autostartPath()));
    EXPECT_TRUE(DefaultApps::disableLaunchAtLogin(t)) << "a second removal finds nothing to do";
}

TEST(DefaultApps, ThisProgramIsTheRunningExecutableInTheEnvironmentsFolders)
{
    softphone_test::Session session;
    // Both variables are set before the first call that works out a path from them, and to
    // different folders, so that a mix-up of the two shows.
    session.set("XDG_DATA_HOME", (session.folder() / "share").string());
    session.set("XDG_CONFIG_HOME", (session.folder() / "conf").string());
    const Target t = Target::ofThisProgram();
    EXPECT_EQ(text(t.applicationId), BuildIdentity::applicationId());
    EXPECT_EQ(text(t.applicationName), BuildIdentity::applicationName());
    EXPECT_EQ(text(t.program), softphone_test::self());
    EXPECT_EQ(t.schemes, SupportedSchemes::instance().allSchemes());
    EXPECT_EQ(text(t.dataHome), (session.folder() / "share").string());
    EXPECT_EQ(text(t.configHome), (session.folder() / "conf").string());
    // The functions without a target must arrive at the same entry as the target built from this
    // program.
    EXPECT_EQ(text(launchAtLoginSettings()), (session.folder() / "conf/autostart/zorpa.morvik.winx.desktop").string());

    enableLaunchAtLogin();
    // The test executable's path depends on the build folder, so the expected value is worked out
    // with execValue. The line break right after it makes sure that no "%u" follows the program.
    EXPECT_NE(qor::test::read_file(launchAtLoginSettings().toStdString())
                  .find("Exec=" +
                        DefaultApps::execValue(QString::fromStdString(softphone_test::self()), false).toStdString() +
                        "\n"),
              std::string::npos);
    disableLaunchAtLogin();
    EXPECT_FALSE(QFileInfo::exists(launchAtLoginSettings()));
}

TEST(DefaultApps, TheSwitchesRegisterAndUnregisterThroughMainAndEndWithZero)
{
    softphone_test::Session session;
    // Here the data and the config home are both the session's folder itself, so "applications"
    // and "mimeapps.list" lie side by side in it.
    const std::filesystem::path entry = session.folder() / "applications/zorpa.morvik.winx.desktop";
    const qor::test::child_result registered =
        qor::test::run_child({softphone_test::programPath(), "/register"}, session.folder());
    EXPECT_EQ(registered.exit_code, 0) << registered.errors;
    // The program writes its own path with links and relative parts resolved, so the expected path
    // has to be resolved in the same way before the two can match.
    const std::string program = std::filesystem::canonical(softphone_test::programPath()).string();
    EXPECT_NE(qor::test::read_file(entry).find(
                  "Exec=" + DefaultApps::execValue(QString::fromStdString(program), true).toStdString() + "\n"),
              std::string::npos)
        << qor::test::read_file(entry);
    EXPECT_NE(qor::test::read_file(session.folder() / "mimeapps.list").find("x-scheme-handler/sip=zorpa.morvik.winx"),
              std::string::npos);
    const qor::test::child_result removed =
        qor::test::run_child({softphone_test::programPath(), "/unregister"}, session.folder());
    EXPECT_EQ(removed.exit_code, 0) << removed.errors;
    EXPECT_FALSE(std::filesystem::exists(entry));
    // The search is for the start of the id alone, so a leftover in any line of the list would be
    // found.
    EXPECT_EQ(qor::test::read_file(session.folder() / "mimeapps.list").find("zorpa"), std::string::npos);
}

TEST(DefaultApps, TheSwitchEndsWithZeroWhenTheEntryCannotBeWritten)
{
    softphone_test::Session session;
    // The entry's folder cannot be created over a plain file, which makes the registration fail
    // inside the started program.
    qor::test::write_file(session.folder() / "applications", "a file where the folder should be");
    const qor::test::child_result run =
        qor::test::run_child({softphone_test::programPath(), "/register"}, session.folder());
    // The exit code stays 0 although nothing was registered, so a caller learns of the failure
    // from the error output alone.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.errors.find("The link handler entry could not be written."), std::string::npos) << run.errors;
}
} // namespace
