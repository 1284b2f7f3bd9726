// The account editor's external provisioning against nginx on 127.0.0.1: a served account document completes the
// account with its Last-Modified time and the log masks its password; 304, 500 and a refused port are reported and
// save nothing; a second Save while the download runs sends no second request. Then a new account typed into the
// editor over the assembled engine registers at kamailio.
#ifndef Q_MOC_RUN
#include "AccountEditorTestSupport.h"
#include "AssembledEngineTestSupport.h"

#include "core/qor_message_loop.h"
#include "qor_test_nginx.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using softphone_test::BoxAnswers;
using softphone_test::EditAccountScreenTest;

const char* const accessLogFormat = "  log_format lines '$request $status';\n";

class AccountEditorPeers : public EditAccountScreenTest
{
protected:
    // Both loops, the application's and the engine's, until the editor's download ended.
    bool downloadEnds()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            qor::message_loop::dispatch_one(5);
            sdk.engine.run();
            if (!editor || !editor->isDownloading())
                return true;
        }
        return false;
    }
};

TEST_F(AccountEditorPeers, NginxServesTheDocumentThatCompletesTheAccountBeforeItIsSaved)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log +
                                    " lines;\n    location = /gone { return 500 'out of order'; }\n",
                                {"127.0.0.1"}, false, accessLogFormat);
    nginx.serve("prov/alice.xml",
                "<root><account><password>s3cret</password><authUsername>ext-alice</authUsername></account></root>",
                1445412480);
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    // The address's placeholder expands with the user name typed in the form.
    sdk.engine.storeAccount("a1", {{"extProvUrl", root + "/prov/%account[username]%.xml"}});
    qor_test::incident_recorder recorder;
    open();
    type("username", QStringLiteral("alice"));
    type("title", QStringLiteral("Provisioned"));
    QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
    ASSERT_TRUE(editor->isDownloading());
    EXPECT_FALSE(editor->findChild<QWidget*>("progressWidget")->isHidden());
    // Save again while it runs: one request.
    editor->on_btnSave_clicked();
    ASSERT_TRUE(downloadEnds());
    EXPECT_EQ(stored("title"), "Provisioned");
    EXPECT_EQ(stored("password"), "s3cret");
    EXPECT_EQ(stored("authUsername"), "ext-alice");
    EXPECT_EQ(stored("lastExtProvMod"), "1445412480");
    EXPECT_NE(stored("lastExtProvDate"), "");
    EXPECT_TRUE(wentBack());
    bool masked = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
        masked = masked || (entry.message.find("PROVISIONING RESPONSE:\n") == 0 &&
                            entry.message.find("<password>*****</password>") != std::string::npos);
    }
    EXPECT_TRUE(masked);
    EXPECT_EQ(qor::test::access_log_lines(log, 1), std::vector<std::string>({"GET /prov/alice.xml HTTP/1.1 200"}));

    // The failures: reported, nothing saved, the page kept with editing off.
    struct Row
    {
        std::string url;
        const char* shown;
    };
    const Row rows[] = {
        {root + "/gone", "Provisioning|out of order"},
        {root + "/missing.xml", nullptr},
        // Nothing listens there: the client's own error text.
        {"http://127.0.0.1:1/prov.xml", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        sdk.engine.storeAccount("a1", {{"extProvUrl", row.url}});
        editor.clear();
        view.reset();
        open();
        type("title", QStringLiteral("Refused"));
        BoxAnswers answers;
        QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
        ASSERT_TRUE(downloadEnds());
        QApplication::processEvents();
        ASSERT_EQ(answers.shown.size(), 1u);
        if (row.shown)
            EXPECT_EQ(answers.shown[0], row.shown);
        else
            EXPECT_EQ(answers.shown[0].rfind("Provisioning|", 0), 0u) << answers.shown[0];
        EXPECT_EQ(stored("title"), "");
        EXPECT_EQ(shownButtons(), "100");
        EXPECT_FALSE(wentBack());
    }
}

// Both loops until the condition holds, for at most ten seconds.
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        qor::message_loop::dispatch_one(5);
    }
    return done();
}

TEST(AccountEditorRegistrationPeers, ANewAccountTypedIntoTheEditorRegistersAtKamailio)
{
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    Softphone::Gui::addTranslationBaseline(Softphone::Gui::guiTranslationTables(Softphone::Gui::bundleTables()));
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    folder.write("kamailio.cfg", qor::test::kamailio_controlled_route_config(folder, kamailio.port()));
    QOR_START_PEER(kamailio);
    softphone_test::AssembledEngine engine;
    ASSERT_TRUE(engine.start());
    Resources::instance().reload();

    AccountXmlStorage account(*engine.root->registration);
    DesktopConfigurationStorage* accountSlot = &account;
    softphone_test::ProbeStorage preferences;
    DesktopConfigurationStorage* preferenceSlot = &preferences;
    ApplicationConfigurationView view(&accountSlot, &preferenceSlot);
    view.pushPage(new ApplicationConfigurationsWidget(&preferenceSlot, &view));
    QPointer<EditAccountScreen> editor = new EditAccountScreen(&accountSlot, &view);
    view.pushPage(editor);
    view.resize(746, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    EXPECT_EQ(editor->descriptionName().toStdString(), "newaccount");
    EXPECT_EQ(view.findChild<QLabel*>("titlePage")->text().toStdString(), "New account");

    const std::pair<const char*, std::string> typed[] = {
        {"title", "Alice"}, {"username", "alice"}, {"password", "alice-secret"}, {"host", "127.0.0.1"}};
    // The proxy's port, as the outbound proxy form would give it: kamailio does not listen on 5060 here.
    account.writeString("proxy", Call::test::chars("127.0.0.1:" + std::to_string(kamailio.port())));
    // Registered while the application runs, as the advanced settings' connection mode would set it.
    account.writeString("icm", "keepAwake");
    for (const auto& [key, value] : typed) {
        QLineEdit* line = nullptr;
        for (auto* row : editor->findChildren<SettingsItemTextFieldWidget*>())
            if (row->isVisible() && softphone_test::text(row->key()) == key)
                line = row->findChild<QLineEdit*>(QStringLiteral("settingsItemTextField"));
        ASSERT_NE(line, nullptr) << key;
        QTest::keyClicks(line, QString::fromStdString(value));
    }
    QTest::mouseClick(view.findChild<QPushButton*>("actionButtonTwo"), Qt::LeftButton);
    auto button = [](ApplicationConfigurationView& on, const char* name) {
        return on.findChild<QPushButton*>(name)->isVisibleTo(&on);
    };
    EXPECT_FALSE(button(view, "actionButtonTwo"));
    EXPECT_TRUE(runUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor.isNull();
    })) << "the editor did not go back";
    EXPECT_TRUE(runUntil([&] { return qor::test::kamailio_location_shows(folder, "alice", true); }))
        << qor::test::kamcmd(folder, "ul.dump");
}
} // namespace
