// The account editor's external provisioning against nginx on 127.0.0.1: a served account document completes the
// account with its Last-Modified time and the log masks its password; 304, 500 and a refused port are reported and
// save nothing; a second Save while the download runs sends no second request.
#ifndef Q_MOC_RUN
#include "AccountEditorTestSupport.h"

#include "core/qor_message_loop.h"
#include "qor_test_nginx.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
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
} // namespace
