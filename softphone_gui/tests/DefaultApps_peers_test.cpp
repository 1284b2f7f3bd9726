// The desktop's own tools read what the registration and launch at login wrote: desktop-file-validate checks the
// entries, xdg-mime and gio find our handler as the default and find it gone after the removal.
#include "Linux/DefaultApps.h"

#include "DesktopDevices/SupportedSchemes.h"
#include "SoftphoneGuiTestSupport.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using DefaultApps::Target;

class DefaultAppsPeers : public ::testing::Test
{
protected:
    // A stand-in program at the path under the session's folder that notes the arguments it was started with in
    // "arguments.txt"; the desktop's tools pass over an entry whose program is not there.
    QString standIn(const std::string& path) const
    {
        const std::filesystem::path program = session.folder() / path;
        std::filesystem::create_directories(program.parent_path());
        qor::test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + noted().string() + "'\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return QString::fromStdString(program.string());
    }
    std::filesystem::path noted() const { return session.folder() / "arguments.txt"; }

    Target target(const QString& id, const QString& program) const
    {
        Target t;
        t.applicationId = id;
        t.applicationName = QStringLiteral("zorpa morvik");
        t.program = program;
        t.schemes = SupportedSchemes::instance().allSchemes();
        t.dataHome = QString::fromStdString(session.folder().root().string());
        t.configHome = t.dataHome;
        return t;
    }
    // The tool's standard output (its errors after it), and whether it ended with 0.
    std::string run(const std::vector<std::string>& command, bool& succeeded) const
    {
        const qor::test::child_result result = qor::test::run_child(command, session.folder());
        succeeded = result.exit_code == 0;
        return result.output + result.errors;
    }
    std::string run(const std::vector<std::string>& command) const
    {
        bool succeeded = false;
        std::string output = run(command, succeeded);
        EXPECT_TRUE(succeeded) << output;
        return output;
    }

    softphone_test::Session session;
};

#define REQUIRE_TOOLS()                                                                                                \
    do {                                                                                                               \
        for (const auto& [program, package] :                                                                          \
             {std::pair{"desktop-file-validate", "desktop-file-utils"}, std::pair{"xdg-mime", "xdg-utils"},            \
              std::pair{"gio", "libglib2.0-bin"}}) {                                                                   \
            const qor::test::peer tool({.command = {program}, .package = package});                                    \
            QOR_REQUIRE_PEER_PROGRAM(tool);                                                                            \
        }                                                                                                              \
    } while (0)

TEST_F(DefaultAppsPeers, TheDesktopOpensOurSchemesWithTheProgramAndForgetsItAfterTheRemoval)
{
    REQUIRE_TOOLS();
    // Another application that had "sip:" links before.
    std::filesystem::create_directories(session.folder() / "applications");
    session.folder().write("applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=" +
                                                             standIn("other/program").toStdString() +
                                                             " %u\nMimeType=x-scheme-handler/sip;\n");
    session.folder().write("mimeapps.list", "[Default Applications]\nx-scheme-handler/sip=other.desktop;\n");
    const struct
    {
        const char* path;
        // xdg-utils takes the value's first blank-separated word for the program, so it reads only plain paths.
        bool xdgUtilsRead;
        // GLib looks for the program before it expands "%%", so it passes over a path with a percent sign.
        bool glibReads;
    } rows[] = {
        {"opt/plain/softphone", true, true},
        {"opt/z m/softphone", false, true},
        {R"(opt/a"b$c `x` \y/softphone)", false, true},
        {R"(opt/a"b$c%d/softphone)", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::filesystem::remove(noted());
        const Target t = target(QStringLiteral("zorpa.morvik.winx"), standIn(row.path));
        ASSERT_TRUE(DefaultApps::writeRegistration(t));
        const std::string entry = t.desktopEntryPath().toStdString();
        bool valid = false;
        const std::string report = run({"desktop-file-validate", entry}, valid);
        EXPECT_TRUE(valid) << report;
        EXPECT_EQ(report.find("error"), std::string::npos) << report;
        if (row.xdgUtilsRead) {
            EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/sip"}), "zorpa.morvik.winx.desktop\n");
        }
        if (row.glibReads) {
            const std::string tel = run({"gio", "mime", "x-scheme-handler/tel"});
            EXPECT_NE(tel.find(": zorpa.morvik.winx.desktop\n"), std::string::npos) << tel;
            // The desktop starts the program at its path with the link.
            run({"gio", "open", "tel:123"});
            EXPECT_EQ(softphone_test::awaitFile(noted(), std::chrono::seconds(10)), "tel:123\n");
        }

        ASSERT_TRUE(DefaultApps::removeRegistration(t));
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/sip"}), "other.desktop\n");
        EXPECT_EQ(session.folder().read("mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/sip=other.desktop;\n");
    }
}

TEST_F(DefaultAppsPeers, AnotherBuildKeepsItsHandlersWhenOneIsRemoved)
{
    REQUIRE_TOOLS();
    const Target first = target(QStringLiteral("first.brand"), standIn("first/softphone"));
    const Target second = target(QStringLiteral("second.brand"), standIn("second/softphone"));
    ASSERT_TRUE(DefaultApps::writeRegistration(first));
    ASSERT_TRUE(DefaultApps::writeRegistration(second));
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/vqc"}), "second.brand.desktop\n");
    ASSERT_TRUE(DefaultApps::removeRegistration(second));
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/vqc"}), "first.brand.desktop\n");
    const std::string tel = run({"gio", "mime", "x-scheme-handler/tel"});
    EXPECT_NE(tel.find(": first.brand.desktop\n"), std::string::npos) << tel;
}

TEST_F(DefaultAppsPeers, TheLaunchAtLoginEntryValidates)
{
    REQUIRE_TOOLS();
    const Target t = target(QStringLiteral("zorpa.morvik.winx"), standIn(R"(opt/a"b$c%d/soft phone)"));
    ASSERT_TRUE(DefaultApps::enableLaunchAtLogin(t));
    bool valid = false;
    const std::string report = run({"desktop-file-validate", t.autostartPath().toStdString()}, valid);
    EXPECT_TRUE(valid) << report;
    EXPECT_EQ(report.find("error"), std::string::npos) << report;
}
} // namespace
