// The engine's headers come before Qt's, whose "slots" keyword they use as a name.
#include "Interface/Softphone_Implementation.h"
#include "Registrator_TestEngine.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Notification/Notification_Toast.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/DesktopFolders.h"
#include "Widgets/ProxyStyle.h"

#include "Context/Softphone_SdkServiceHolder.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QMetaType>
#include <QSettings>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
// One name=value line per fact, which runPrepare() splits again at the first equals sign.
void print(const std::string& name, const QString& value)
{
    std::printf("%s=%s\n", name.c_str(), value.toUtf8().constData());
}

// Joins the tags in the platform's order, since the order of preference is part of what is tested.
QString preferred()
{
    QStringList tags;
    for (const qor::string& tag : Softphone::Platform::preferredLocales())
        tags << QString::fromUtf8(tag.data(), tag.size());
    return tags.join(',');
}

// Counts the removals of every toast.
class RecordingToasts final : public Notification::ToastService
{
public:
    void showToast(const Notification::Toast&) override {}
    bool dismissToast(uintptr_t identity) override
    {
        // Only identity 0 counts as the removal of every toast; a single toast's identity adds
        // nothing.
        allRemoved += identity == 0;
        return true;
    }
    int allRemoved = 0;
};

// The child side: the application's preparation, and its object for the cases that need it, in a process of their
// own, since the web engine's schemes and Qt's start-up settings are the process's.
TEST(DesktopApplicationProbe, Run)
{
    const char* kind = std::getenv("SOFTPHONE_DESKTOP_APP_PROBE");
    if (!kind)
        GTEST_SKIP() << "the child of the DesktopApplication tests";
    const std::string what = kind;
    // Custom URL schemes have to be registered before the application object is made, so the
    // preparation comes first.
    DesktopApplication::prepare();
    // Opened after prepare(), so the values are those it leaves behind. "(none)" tells a missing
    // language from a stored one.
    const QString settingsFile = DesktopFolders::file(DesktopFolders::data(), "applicationSettings.ini");
    const QSettings settings(settingsFile, QSettings::IniFormat);
    print("language", settings.value("language", "(none)").toString());
    print("old", settings.contains("USER_SELECTED_LANGUAGE_KEY") ? "kept" : "gone");
    print("preferred", preferred());
    for (const char* scheme : {"office365contactsync", "com.googleusercontent.apps.123-abc"}) {
        // An unregistered scheme comes back as a default object with an empty name, and that is
        // printed as "(none)"; otherwise the flags are printed as a number.
        const QWebEngineUrlScheme registered = QWebEngineUrlScheme::schemeByName(scheme);
        print(scheme, registered.name().isEmpty() ? QString("(none)") : QString::number(int(registered.flags())));
    }
    // The preparation cases end here, without an application object or a web profile.
    if (what == "prepare")
        return;
    // "agent": an engine runs, its preferences naming the web views' user agent.
    std::optional<Registrator::test::Engine> engine;
    // The engine and its preference are in place before the application is made, and being
    // declared earlier the engine also outlives it.
    if (what == "agent") {
        engine.emplace();
        engine->setPreferences({{"webUserAgent", "Tessaron Test Agent/1.0"}});
    }
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    RecordingToasts toasts;
    // Installed before the constructor runs, so that a removal made during construction is
    // counted, and taken out right after it so that no later call reaches this local object.
    Notification::ToastService::install(&toasts);
    DesktopApplication application(argc, argv.data());
    print("toasts removed", QString::number(toasts.allRemoved));
    Notification::ToastService::install(nullptr);
    print("organisation", QCoreApplication::organizationName());
    print("name", QCoreApplication::applicationName());
    print("version", QCoreApplication::applicationVersion());
    print("style", qobject_cast<ProxyStyle*>(QApplication::style()) ? "ProxyStyle" : "other");
    print("font", QApplication::font().family());
    print("instance", DesktopApplication::instance() == &application ? "this" : "other");
    QStringList types;
    // A name is valid only once its type is registered. The fixed order of the names makes the
    // printed list comparable as one string.
    for (const char* name : {"StreamEvent", "EventStream", "StreamEventsRowInfo", "EventsType"})
        if (QMetaType::fromName(name).isValid())
            types << name;
    print("conversation types", types.join(' '));
    QStringList kinds;
    if (DelegateRegistry::isRegistered<CallsDelegate>(application))
        kinds << "calls";
    if (DelegateRegistry::isRegistered<AccountDelegate>(application))
        kinds << "account";
    if (DelegateRegistry::isRegistered<NetworkDelegate>(application))
        kinds << "network";
    print("delegates", kinds.join(' '));
    print("push test delegates", QString::number(DelegateRegistry::of<PushTestDelegate>().size()));
    QWebEngineProfile* profile = application.webEngineProfile();
    print("profile", profile->storageName());
    // A second request must return the same object, not another profile with the same storage
    // name.
    print("same profile", application.webEngineProfile() == profile ? "yes" : "no");
    // Looked up once the profile has been requested; a plain file of that name would count as
    // missing.
    print("web cache",
          QFileInfo(DesktopFolders::file(DesktopFolders::data(), "web_cache")).isDir() ? "made" : "missing");
    // The engine's default agent carries version numbers, so any agent containing "Chrome" is
    // reduced to a fixed word; one set by preference is printed in full.
    print("user agent", profile->httpUserAgent().contains("Chrome") ? "Chromium's" : profile->httpUserAgent());
}

// The probe's lines as names and values.
std::map<std::string, std::string> runPrepare(softphone_test::Session& session, const std::string& kind)
{
    const qor::test::child_result child =
        softphone_test::runProbe("DesktopApplicationProbe", "SOFTPHONE_DESKTOP_APP_PROBE", kind, session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    std::map<std::string, std::string> values;
    // Splits at the first equals sign, so a value may contain more of them, and skips the test
    // framework's bracketed lines. A fact that was never printed reads as an empty string in the
    // callers' lookups.
    for (const std::string& line : softphone_test::lines(child.output))
        if (const size_t equals = line.find('='); equals != std::string::npos && line.rfind("[", 0) != 0)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// The settings object writes its values to the file when it is destroyed at the end of this
// function, so the file is complete before the child process starts.
void storeSettings(const softphone_test::Session& session, const std::map<std::string, std::string>& values)
{
    std::filesystem::create_directories(session.data());
    QSettings settings(QString::fromStdString((session.data() / "applicationSettings.ini").string()),
                       QSettings::IniFormat);
    for (const auto& [key, value] : values)
        settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

TEST(DesktopApplication, PrepareMovesTheSelectedLanguageAndPutsItFirst)
{
    // Locale names turn into tags without encoding or modifier, "C" and repeats drop out and en-US
    // closes the list: "fr:de_CH.UTF-8:C:fr_FR@euro:fr" gives fr,de-CH,fr-FR,en-US. A selected
    // language goes first and is not listed twice, so "fr" with "de:fr" gives fr,de,en-US.
    const struct
    {
        const char* name;
        // An old key with a valid language moves to "language". An empty one leaves the stored
        // "it" alone, while "xx_invalid" removes it, so nothing but en-US is left.
        std::map<std::string, std::string> stored;
        const char* languageVariable;
        const char* language;
        const char* preferred;
    } cases[] = {
        {"a language", {{"USER_SELECTED_LANGUAGE_KEY", "de_AT"}}, "fr:de_CH.UTF-8", "de_AT", "de-AT,fr,de-CH,en-US"},
        {"an empty old key", {{"USER_SELECTED_LANGUAGE_KEY", ""}, {"language", "it"}}, "", "it", "it,en-US"},
        {"no language", {{"USER_SELECTED_LANGUAGE_KEY", "xx_invalid"}, {"language", "it"}}, "", "(none)", "en-US"},
        {"the session's list", {}, "fr:de_CH.UTF-8:C:fr_FR@euro:fr", "(none)", "fr,de-CH,fr-FR,en-US"},
        {"the stored tag already listed", {{"language", "fr"}}, "de:fr", "fr", "fr,de,en-US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        softphone_test::Session session;
        session.set("LANGUAGE", std::string(c.languageVariable));
        // The other locale variables are neutralised so that the machine's own locale cannot add
        // tags; with LANG at C.UTF-8 the list comes from LANGUAGE and the stored language alone.
        session.set("LC_ALL", std::nullopt);
        session.set("LC_MESSAGES", std::nullopt);
        session.set("LANG", std::string("C.UTF-8"));
        storeSettings(session, c.stored);
        std::map<std::string, std::string> values = runPrepare(session, "prepare");
        EXPECT_EQ(values["language"], c.language);
        // Holds for every case, whether the old key was moved, dropped or never stored.
        EXPECT_EQ(values["old"], "gone");
        EXPECT_EQ(values["preferred"], c.preferred);
    }
}

TEST(DesktopApplication, PrepareRegistersTheRedirectSchemesOfTheProvisionedClients)
{
    // The Google scheme is the client id with its dotted parts reversed:
    // 123-abc.apps.googleusercontent.com becomes com.googleusercontent.apps.123-abc.
    const struct
    {
        const char* name;
        const char* document;
        const char* google;
    } cases[] = {
        {"a Google client",
         "<settings><modifications><prefKeys><googleClientId>123-abc.apps.googleusercontent.com</googleClientId>"
         "</prefKeys></modifications></settings>",
         "133"},
        {"an unparsable document", "<settings><modifications", "(none)"},
        {"no client", "<settings><accounts/></settings>", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        softphone_test::Session session;
        std::filesystem::create_directories(session.data());
        qor::test::write_file(session.data() / "provisioning.xml", c.document);
        std::map<std::string, std::string> values = runPrepare(session, "prepare");
        // Expected in all the cases: this scheme does not depend on the document, not even on
        // whether it can be parsed.
        EXPECT_EQ(values["office365contactsync"], "133");
        EXPECT_EQ(values["com.googleusercontent.apps.123-abc"], c.google);
    }
}

TEST(DesktopApplication, TheObjectCarriesTheNamesStyleFontAndProfileOfTheBuild)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    // Any kind other than "prepare" goes on to build the application object; only "agent" adds an
    // engine, so here the web views keep the default user agent.
    std::map<std::string, std::string> values = runPrepare(session, "application");
    EXPECT_EQ(values["organisation"], "zorpa.morvik.winx");
    EXPECT_EQ(values["name"], "zorpa.morvik.winx");
    EXPECT_EQ(values["version"], "2.5.0.0");
    EXPECT_EQ(values["style"], "ProxyStyle");
    EXPECT_EQ(values["font"], "Roboto");
    EXPECT_EQ(values["instance"], "this");
    EXPECT_EQ(values["conversation types"], "StreamEvent EventStream StreamEventsRowInfo EventsType");
    EXPECT_EQ(values["delegates"], "calls account network");
    EXPECT_EQ(values["push test delegates"], "0");
    EXPECT_EQ(values["toasts removed"], "1");
    EXPECT_EQ(values["profile"], "TessaronProfile");
    EXPECT_EQ(values["same profile"], "yes");
    EXPECT_EQ(values["web cache"], "made");
    EXPECT_EQ(values["user agent"], "Chromium's");

    // A second child process on the same session, because the agent is taken from an engine's
    // preferences and the first run had no engine.
    EXPECT_EQ(runPrepare(session, "agent")["user agent"], "Tessaron Test Agent/1.0");
}

TEST(DesktopApplication, TheWindowsStateBecomesTheEnginesApplicationState)
{
    // Before the engine's interface exists nothing is asked of it.
    DesktopApplication::applyApplicationState(Qt::ApplicationInactive);
    // Made only after the first call, which has to pass with no engine or interface present.
    Registrator::test::Engine engine;
    qor::auto_ptr<Softphone::Implementation> root(new Softphone::Implementation(
        qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
    const struct
    {
        // States other than active and inactive leave the engine's value as it is: hidden keeps 3
        // and suspended keeps 2, while active gives 3 from either 2 or 1.
        Qt::ApplicationState window;
        int32_t before;
        int32_t after;
    } cases[] = {
        {Qt::ApplicationInactive, 3, 2}, {Qt::ApplicationActive, 2, 3},    {Qt::ApplicationActive, 1, 3},
        {Qt::ApplicationHidden, 3, 3},   {Qt::ApplicationSuspended, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.window));
        // Puts the engine into the starting state through its flags: 1 sets the second, 3 sets the
        // third, and 2 is what remains when neither is set. Every case thus starts from its own
        // value and not from the previous result.
        engine.context.setApplicationFlags(false, c.before == 1, c.before == 3);
        DesktopApplication::applyApplicationState(c.window);
        EXPECT_EQ(root->state->get(), c.after);
    }
    // The interface goes before the engine runs again, while the context it was built on still
    // exists.
    root = {};
    engine.run();
}

TEST(DesktopApplication, IsProvisionedWithADocumentAndNoPendingReset)
{
    softphone_test::Session session;
    EXPECT_FALSE(DesktopApplication::isProvisioned());
    session.provision();
    EXPECT_TRUE(DesktopApplication::isProvisioned());
    // The marker is empty: its presence alone makes a provisioned session count as not
    // provisioned.
    qor::test::write_file(session.data() / "do.reset", "");
    EXPECT_FALSE(DesktopApplication::isProvisioned());
    // With the marker gone, the last check depends only on the document, and a folder bearing the
    // document's name must not pass for one.
    std::filesystem::remove(session.data() / "do.reset");
    std::filesystem::remove(session.data() / "provisioning.xml");
    std::filesystem::create_directory(session.data() / "provisioning.xml");
    EXPECT_FALSE(DesktopApplication::isProvisioned());
}

TEST(DesktopApplication, APdfDownloadIsSavedAsAPdfFileWithoutAskingAndAnythingElseWhereTheUserSays)
{
    softphone_test::Session session;
    // PDF files go to the session's Temp folder and not to the "/downloads" folder handed in,
    // which only serves as the proposal in the dialog.
    const std::string temp = (session.storage() / "Temp").string();
    const struct
    {
        const char* name;
        const char* mimeType;
        const char* suggested;
        // What the dialog returns; an empty answer is a cancelled dialog and gives an empty
        // target.
        const char* answer;
        std::string target;
        bool asked;
        bool opens;
    } cases[] = {
        {"a PDF", "application/pdf", "a.pdf", "", temp + "/a.pdf", false, true},
        {"a PDF in capitals", "application/PDF; name=x", "B.PDF", "", temp + "/B.PDF", false, true},
        // The page names the file: a PDF served as a desktop entry or a script is still saved as a PDF file.
        {"a desktop entry served as PDF", "application/pdf", "run.desktop", "", temp + "/run.desktop.pdf", false, true},
        {"a script served as x-pdf", "application/x-pdf", "x.sh", "", temp + "/x.sh.pdf", false, true},
        {"text, cancelled", "text/plain", "notes.txt", "", "", true, false},
        {"text, chosen", "text/plain", "notes.txt", "/chosen/notes.txt", "/chosen/notes.txt", true, false},
        {"no type", "", "file.bin", "", "", true, false},
        {"an unparsable type", "pdf", "file.pdf", "", "", true, false},
    };
    // The type decides, not the name: "file.pdf" with the unparsable type "pdf" still asks. For a
    // PDF the suffix is added only when absent in any case, so "B.PDF" keeps its name and "x.sh"
    // becomes "x.sh.pdf".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        QString proposed;
        // The asker records the call and gives the case's answer without showing a dialog. It
        // captures this round's locals, so each round installs its own.
        AttachmentUtils::setSaveFilePathAsker([&](QWidget*, const QString& path, const QString&, const QString& type) {
            asked = true;
            proposed = path;
            EXPECT_TRUE(type.isEmpty());
            return QString(c.answer);
        });
        EXPECT_EQ(DesktopApplication::downloadTarget(c.mimeType, "/downloads", c.suggested).toStdString(), c.target);
        EXPECT_EQ(asked, c.asked);
        if (asked) {
            // The dialog starts from the given folder and the suggested name unchanged, with no
            // suffix added.
            EXPECT_EQ(proposed.toStdString(), std::string("/downloads/") + c.suggested);
        }
        // Opening depends on the type alone, so a file the user chose a place for is not opened.
        EXPECT_EQ(DesktopApplication::opensWhenCompleted(c.mimeType), c.opens);
    }
    // Removes the last asker, whose captured variables ended with the loop.
    AttachmentUtils::setSaveFilePathAsker({});
    Softphone::SdkServiceHolder::destroy();
}
} // namespace
