// The updater's settings before the engine (the initial screen document) and with it (the active account over the
// preference keys), the mode they give, the URL templates' expansion and the installer URL's resolution.
#include "Interface_TestEngine.h"

#include "DesktopUpdater/UpdaterConfiguration.h"
#include "EngineLogSink.h"
#include "Linux/DesktopIntegration.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Utils/QtText.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace Configuration = Softphone::Updater::UpdaterConfiguration;
using Softphone::Updater::UpdateMetadata;
using Softphone::Updater::Version;
using UpdaterMode = Softphone::Updater::ApplicationUpdater::UpdaterMode;

std::string text(qor::array_const_ref<char> value)
{
    // The length comes from the array reference and not from a terminating zero, so the whole
    // range is copied. The result is a std::string, which gtest can compare with the literals and
    // print on a mismatch.
    return std::string(value.data(), size_t(value.size()));
}

// The engine's log lines while it lives.
struct LoggedLines
{
    LoggedLines()
    {
        Logging::setEnabled(true);
        // The shared pointer takes ownership of the sink; the raw member stays only as a way for
        // tests to read the lines. It exists by now because member initialisers run before the
        // constructor's body.
        Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    }
    // Takes the sink out of the global logging again, so a later test does not write into this
    // one's. The lines have to be read while this object lives.
    ~LoggedLines() { Logging::setCustomSink({}); }

    softphone_test::EngineLogSink* sink = new softphone_test::EngineLogSink;
};

// An initial screen document with the elements given, in a test folder.
struct InitialScreenFile
{
    explicit InitialScreenFile(const std::string& elements)
    {
        qor::test::write_file(folder / "initialscreen.xml", "<initialScreen>" + elements + "</initialScreen>");
    }
    // The default id is neither the generic edition's nor the development one, so lookups through
    // it read the elements prefixed "whitelabel".
    Configuration::Sources sources(std::string_view applicationId = "zorpa.branded") const
    {
        return {applicationId, QString::fromStdString((folder / "initialscreen.xml").string())};
    }

    // The constructor's body writes the document here, and the path from sources() points into it,
    // so this object must outlive the lookups that use that path.
    qor::test::temp_folder folder;
};

// A mode other than Disabled needs two things: a check URL that is not empty and a mode text that
// is known, in upper or lower case. A mode without a URL, a URL without a mode and the unknown
// text "yes" each give Disabled. The last row has both settings, but under the "generic" prefix,
// which the default application id does not read.
TEST(UpdaterConfiguration, BeforeTheEngineTheInitialScreenDocumentGivesTheSettingsAndTheMode)
{
    const struct
    {
        const char* elements;
        int32_t mode;
    } rows[] = {
        {"<whitelabelUpdaterCheckUrl></whitelabelUpdaterCheckUrl><whitelabelUpdaterMode>enabled"
         "</whitelabelUpdaterMode>",
         UpdaterMode::Disabled},
        {"<whitelabelUpdaterMode>enabled</whitelabelUpdaterMode>", UpdaterMode::Disabled},
        {"<whitelabelUpdaterCheckUrl>https://u.example/v.json</whitelabelUpdaterCheckUrl>"
         "<whitelabelUpdaterMode>ENABLED</whitelabelUpdaterMode>",
         UpdaterMode::Enabled},
        {"<whitelabelUpdaterCheckUrl>https://u.example/v.json</whitelabelUpdaterCheckUrl>"
         "<whitelabelUpdaterMode>notifynewversiononly</whitelabelUpdaterMode>",
         UpdaterMode::NotifyNewVersionOnly},
        {"<whitelabelUpdaterCheckUrl>https://u.example/v.json</whitelabelUpdaterCheckUrl>"
         "<whitelabelUpdaterMode>yes</whitelabelUpdaterMode>",
         UpdaterMode::Disabled},
        {"<whitelabelUpdaterCheckUrl>https://u.example/v.json</whitelabelUpdaterCheckUrl>", UpdaterMode::Disabled},
        {"<genericUpdaterCheckUrl>https://u.example/v.json</genericUpdaterCheckUrl>"
         "<genericUpdaterMode>enabled</genericUpdaterMode>",
         UpdaterMode::Disabled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elements);
        const InitialScreenFile file(row.elements);
        EXPECT_EQ(Configuration::mode(file.sources()).value(), row.mode);
    }

    // The generic URL stands twice with different values: the lookups below expect the first one,
    // so the order of these elements matters.
    const InitialScreenFile both("<whitelabelUpdaterCheckUrl>https://brand.example/v.json</whitelabelUpdaterCheckUrl>"
                                 "<genericUpdaterCheckUrl>https://maker.example/v.json</genericUpdaterCheckUrl>"
                                 "<genericUpdaterCheckUrl>https://second.example</genericUpdaterCheckUrl>");
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterCheckUrl", both.sources())),
              "https://brand.example/v.json");
    // Both ids select the "generic" prefix, so the same document now yields the other URL.
    for (const std::string_view generic : {genericEditionAppId(), developmentAppId()})
        EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterCheckUrl", both.sources(generic))),
                  "https://maker.example/v.json")
            << generic;

    // From here the lookups take no sources and fall back to the embedded document. The log is set
    // up only now, so it holds the line of this one failed lookup, with the prefix already joined
    // to the property's name.
    LoggedLines log;
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterCheckUrl")), "") << "the embedded document has none";
    EXPECT_EQ(log.sink->logged("Property named"),
              (std::vector<std::string>{"Property named whitelabelUpdaterCheckUrl not found!"}));
    EXPECT_EQ(Configuration::mode().value(), UpdaterMode::Disabled);
}

TEST(UpdaterConfiguration, BeforeTheEngineOnlyThePortalParametersAreFilled)
{
    // Both placeholders stand in the path, next to each other, so each must be replaced on its own
    // without touching the slashes around it.
    EXPECT_EQ(text(Configuration::expandUpdaterUrl("https://u.example/%portalplatformid%/%portalartifactid%/v.json")),
              "https://u.example/desktop_linux/desktopdeb/v.json");
}

// The test engine with account a1 active, whose properties the test gives.
class UpdaterConfigurationEngineTest : public ::testing::Test
{
protected:
    static void set(const char* key, const char* value)
    {
        PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // the key's former value. Look for this failure first when later expectations fail with
        // it.
        ASSERT_NE(found, nullptr) << key;
        PreferenceKeys::setKeyValue(*found, qor::array_const_ref<char>(value));
    }
    static UpdateMetadata update(const char* artifact)
    {
        // Version and change log are fixed, since the rows that use this differ only in the
        // artifact.
        return {Version::parse(QStringLiteral("3.0")), QString(), QString::fromLatin1(artifact)};
    }

    // gtest builds a new fixture for each test, so an account added in one is gone in the next.
    // The engine starts without one: the test has to call addAccount itself.
    Softphone::test::SdkEngine sdk;
};

TEST_F(UpdaterConfigurationEngineTest, TheAccountsPropertyWinsOverThePreferenceKeyAndFillsThePlaceholders)
{
    set("whitelabelUpdaterCheckUrl", "https://pref.example/v.json");
    set("whitelabelUpdaterDownloadUrl", "https://pref.example/get");
    set("genericUpdaterCheckUrl", "https://maker.example/v.json");
    EXPECT_EQ(
        text(Configuration::expandUpdaterUrl("https://u.example/v.json?u=%account[username]%&a=%portalartifactid%")),
        "https://u.example/v.json?u=%account[username]%&a=desktopdeb")
        << "no active account: an empty element, which leaves its placeholders as written";
    // The account carries a download URL but no check URL. So the check URL below still comes from
    // the preference key, while the download URL comes from the account although the key is set
    // too.
    sdk.addAccount("a1", {{"username", "a b&c"}, {"whitelabelUpdaterDownloadUrl", "https://account.example/get"}});
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterCheckUrl")), "https://pref.example/v.json");
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterDownloadUrl")), "https://account.example/get");
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterCheckUrl", {genericEditionAppId(), {}})),
              "https://maker.example/v.json");
    EXPECT_EQ(text(Configuration::readUpdaterProperty("UpdaterMode")), "disabled") << "the key's default";
    EXPECT_EQ(Configuration::mode().value(), UpdaterMode::Disabled);
    set("whitelabelUpdaterMode", "notifyNewVersionOnly");
    EXPECT_EQ(Configuration::mode().value(), UpdaterMode::NotifyNewVersionOnly);

    // The account's value is percent-encoded as it is filled in: "a b&c" becomes "a%20b%26c". Left
    // raw, its "&" would end the parameter "u" and begin another.
    EXPECT_EQ(text(Configuration::expandUpdaterUrl("https://u.example/v.json?p=%portalplatformid%&a=%portalartifactid%"
                                                   "&u=%account[username]%")),
              "https://u.example/v.json?p=desktop_linux&a=desktopdeb&u=a%20b%26c");
}

// A configured download URL wins, with its placeholders filled. Otherwise the artifact is resolved
// against the check URL: "setup.deb" replaces "version.json", "//cdn.example/setup.deb" takes over
// only the scheme, and a full URL stands as it is. "../" is kept as written, not folded. A space
// in either part makes the resolution fail and the result empty.
TEST_F(UpdaterConfigurationEngineTest, TheInstallerUrlIsTheDownloadUrlOrTheArtifactResolvedAgainstTheCheckUrl)
{
    const struct
    {
        const char* checkUrl;
        const char* downloadUrl;
        // False passes an empty optional. That alone does not stop the resolution: with a download
        // URL the result is still that URL, and only a message is added.
        bool hasUpdate;
        const char* artifact;
        const char* url;
        // The expected messages in order. Without metadata and without a download URL there are
        // two, since the missing metadata is logged before the empty URL.
        std::vector<std::string> logged;
    } rows[] = {
        {"https://p.example/updates/version.json", "", true, "setup.deb", "https://p.example/updates/setup.deb", {}},
        {"https://p.example/updates/version.json",
         "",
         true,
         "../all/setup.deb",
         "https://p.example/updates/../all/setup.deb",
         {}},
        {"https://p.example/updates/version.json",
         "",
         true,
         "//cdn.example/setup.deb",
         "https://cdn.example/setup.deb",
         {}},
        {"https://p.example/updates/version.json",
         "",
         true,
         "https://cdn.example/x/setup.deb",
         "https://cdn.example/x/setup.deb",
         {}},
        {"https://p.example/updates/version.json",
         "https://d.example/get?p=%portalplatformid%",
         true,
         "setup.deb",
         "https://d.example/get?p=desktop_linux",
         {}},
        {"https://p.example/updates/version.json",
         "https://d.example/get",
         false,
         "",
         "https://d.example/get",
         {"Cannot download update, we do not have any metadata."}},
        {"https://p.example/updates/version.json",
         "",
         false,
         "",
         "",
         {"Cannot download update, we do not have any metadata.",
          "Cannot download update, update check result download URL empty."}},
        {"https://p.example/updates/version.json",
         "",
         true,
         "",
         "",
         {"Cannot download update, update check result download URL empty."}},
        {"https://p.example/up dates/version.json",
         "",
         true,
         "setup.deb",
         "",
         {"Cannot download update, cannot resolve download url."}},
        {"https://p.example/updates/version.json",
         "",
         true,
         "set up.deb",
         "",
         {"Cannot download update, cannot resolve download url."}},
    };
    // Each row sets both keys, also to empty text, so nothing of the row before it remains.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.checkUrl) + " | " + row.downloadUrl + " | " + row.artifact);
        set("whitelabelUpdaterCheckUrl", row.checkUrl);
        set("whitelabelUpdaterDownloadUrl", row.downloadUrl);
        // A recorder for each row keeps the messages of one row out of the next one's list.
        qor_test::incident_recorder incidents;
        const qor::optional<UpdateMetadata> available =
            row.hasUpdate ? qor::optional<UpdateMetadata>(update(row.artifact)) : qor::optional<UpdateMetadata>();
        EXPECT_EQ(text(Configuration::resolveDownloadUrl(available)), row.url);
        std::vector<std::string> logged;
        for (const qor_test::logged_entry& entry : incidents.entries()) {
            // rfind with position 0 matches only at the start, so this is a prefix test; incidents
            // about other things are passed over.
            if (entry.message.rfind("Cannot download update", 0) != 0)
                continue;
            logged.push_back(entry.message);
            // Only the failed resolution is an error, and it names both URLs that went into it.
            // The other two messages are plain information.
            if (entry.message.find("resolve") != std::string::npos) {
                EXPECT_EQ(entry.level, qor::incident::level::error);
                EXPECT_EQ(entry.attribute("Version check url"), row.checkUrl);
                EXPECT_EQ(entry.attribute("Artifact url"), row.artifact);
            } else {
                EXPECT_EQ(entry.level, qor::incident::level::info);
            }
        }
        // Whole lists are compared, so a row with an empty list also proves that no such message
        // was logged.
        EXPECT_EQ(logged, row.logged);
    }
}
} // namespace
