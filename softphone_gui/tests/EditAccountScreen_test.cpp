// The account editor over the scripted SDK's registration interface: the form it picks for the active account, its
// viewing and editing modes on the hosting view's action buttons, and saving with validation, cancelling and the
// external provisioning from a bundled Lua script.
#ifndef Q_MOC_RUN
#include "AccountEditorTestSupport.h"
#endif

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
using softphone_test::BoxAnswers;
using softphone_test::EditAccountScreenTest;
using softphone_test::text;

// The table covers the form's choice: no "import" attribute and "0" both lead to "editaccount",
// while "1" or a missing account leads to "newaccount". The checks after the loop run on the
// editor of the last row, which has no active account.
TEST_F(EditAccountScreenTest, TheActiveAccountChoosesTheFormAndAFreshEditorStartsEditing)
{
    struct Row
    {
        const char* name;
        // The account's "import" attribute; null for none, "-" for no account at all.
        const char* import;
        const char* description;
        const char* title;
    };
    const Row rows[] = {
        {"plain active account", nullptr, "editaccount", "Edit Account"},
        {"imported", "1", "newaccount", "New account"},
        {"not imported", "0", "editaccount", "Edit Account"},
        {"no active account", "-", "newaccount", "New account"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Softphone::Account::Xml stored = sdk.engine.storeAccount("a1");
        sdk.engine.settings().setActiveAccount("a1");
        // The null test must come first, since building a `std::string` from a null pointer is
        // undefined. A null `import` passes both branches and leaves the account as stored.
        if (row.import && std::string(row.import) == "-") {
            // The account is removed after being made active, so this row covers an active account
            // that is no longer there.
            sdk.engine.settings().removeAccount("a1");
        } else if (row.import) {
            stored.attributes["import"] = qor::stable_string::intern(row.import);
            sdk.engine.settings().addOrReplaceAccount(stored);
        }
        // The previous row's editor and view are dropped, so `open()` has to choose the form from
        // the settings as this row left them.
        editor.clear();
        view.reset();
        open();
        EXPECT_EQ(editor->descriptionName().toStdString(), row.description);
        EXPECT_EQ(editor->title().toStdString(), row.title);
        EXPECT_EQ(view->findChild<QLabel*>("titlePage")->text().toStdString(), row.title);
    }

    // The page's own title bar, close button and busy indicator stay hidden; the hosting view's bar serves.
    for (const char* hidden : {"btnClose", "titleContainerWidget", "progressWidget"})
        EXPECT_FALSE(editor->findChild<QWidget*>(hidden)->isVisibleTo(editor)) << hidden;
    EXPECT_EQ(editor->findChild<QListView*>("settingsGroupItemsListView")->verticalScrollBar()->singleStep(), 5);
    // One, Two and Three are Edit, Save and Cancel; a fresh editable form shows Save and Cancel and edits.
    const char* const expected[][3] = {{"actionButtonOne", "Edit", "primary"},
                                       {"actionButtonTwo", "Save", "secondary"},
                                       {"actionButtonThree", "Cancel", "tertiary"}};
    // Each button carries its style as a Qt property of that name set to true, so the test looks
    // the property up by the `style` string.
    for (const auto& [name, label, style] : expected) {
        EXPECT_EQ(button(name)->text().toStdString(), label);
        EXPECT_TRUE(button(name)->property(style).toBool()) << name;
    }
    EXPECT_TRUE(editor->isEditableForm());
    EXPECT_TRUE(editor->hasActionButtons());
    // `shownButtons()` gives one character per button in the order One, Two, Three, with 1 for
    // shown. "011" is therefore Save and Cancel while editing, and "100" is Edit alone while
    // viewing.
    EXPECT_EQ(shownButtons(), "011");
    EXPECT_TRUE(editor->itemsDelegate()->isEditable());
    EXPECT_FALSE(field("title")->isReadOnly());
}

TEST_F(EditAccountScreenTest, EditSwitchesAViewingEditorToEditingAndAFormWithoutEnabledFieldsIgnoresIt)
{
    // `open(false)` starts the editor in viewing mode, in contrast to the plain `open()` of the
    // other tests.
    open(false);
    EXPECT_EQ(shownButtons(), "100");
    EXPECT_FALSE(editor->itemsDelegate()->isEditable());
    QTest::mouseClick(button("actionButtonOne"), Qt::LeftButton);
    EXPECT_EQ(shownButtons(), "011");
    EXPECT_TRUE(editor->itemsDelegate()->isEditable());
    // Pending events run before the field is looked up again, and the pointer is checked before
    // use, because the mode has just changed.
    QApplication::processEvents();
    ASSERT_NE(field("title"), nullptr);
    EXPECT_FALSE(field("title")->isReadOnly());

    // A form whose editable rows are all disabled.
    writeForm("editaccount", R"({"title": "@edit_account", "items": [
        {"@": "input", "title": "@form_account_title", "key": "title", "enabled": false},
        {"@": "switch", "title": "x", "key": "y", "enabled": false},
        {"@": "button", "title": "@secure_calls", "action": {"@": "form", "name": "srtp"}}]})");
    // The rewritten form only counts for an editor opened after it, so the old one is dropped
    // first. The form's button row has no "enabled" entry, yet it does not make the form editable.
    editor.clear();
    view.reset();
    open();
    EXPECT_FALSE(editor->isEditableForm());
    EXPECT_EQ(shownButtons(), "000");
    // Asking for editing directly must have no effect either: with no enabled field there is
    // nothing to save or cancel, so all three buttons stay hidden.
    editor->setEditable(true);
    EXPECT_EQ(shownButtons(), "000");
}

TEST_F(EditAccountScreenTest, SaveRefusesAnInvalidFormAndOtherwiseSavesAndGoesBack)
{
    open();
    // A required field emptied.
    type("title", QStringLiteral("x"));
    // The field goes from "x" to empty, so the form holds a real edit that leaves the required
    // title blank.
    type("title", QString());
    {
        // The answers must be in place before the click, because the box is answered while the
        // click is still being handled. `shown` keeps each box as its title and its text joined by
        // "|".
        BoxAnswers answers({"ok"});
        QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
        ASSERT_EQ(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0], "Warning|There are some errors in the form entries, please resolve them first "
                                    "before saving.");
    }
    // A refused save leaves the editor in editing mode with the stored account untouched, so the
    // user can correct the entry and try again.
    EXPECT_EQ(shownButtons(), "011");
    EXPECT_EQ(stored("title"), "");
    EXPECT_FALSE(wentBack());

    // Valid again: saved once to the engine, and the view goes back.
    type("title", QStringLiteral("Office"));
    type("password", QStringLiteral("s3cret"));
    QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
    EXPECT_EQ(stored("title"), "Office");
    EXPECT_EQ(stored("password"), "s3cret");
    EXPECT_TRUE(wentBack());

    // An operator's external provisioning is not run from here: saved at once.
    sdk.engine.storeAccount("a1", {{"extProvUrl", "http://127.0.0.1:1/prov"}, {"extProvType", "bsft"}});
    // The account was stored again with other attributes, so the editor is opened anew to work on
    // that version.
    open();
    type("title", QStringLiteral("Operator"));
    QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
    // `editor` can be null here once the view has gone back, so it is tested before it is asked
    // about a download.
    EXPECT_FALSE(editor && editor->isDownloading());
    EXPECT_EQ(stored("title"), "Operator");
    EXPECT_TRUE(wentBack());
}

TEST_F(EditAccountScreenTest, CancelAsksAndOnlyAYesDropsTheEdits)
{
    // The stored title gives the cancel something to return to: "Home" becomes "Changed" in the
    // editor and must be "Home" again after a yes.
    sdk.engine.storeAccount("a1", {{"title", "Home"}});
    open();
    type("title", QStringLiteral("Changed"));
    {
        BoxAnswers answers({"no"});
        QTest::mouseClick(button("actionButtonThree"), Qt::LeftButton);
        ASSERT_EQ(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0], "Confirmation|Do you want to cancel? Your changes will be lost, if any.");
    }
    EXPECT_EQ(shownButtons(), "011");
    EXPECT_EQ(field("title")->text().toStdString(), "Changed");
    // The typed text is already in the account under edit although nothing was saved. Dropping the
    // edits therefore has to restore that account; closing the page would not be enough.
    EXPECT_EQ(text(account->readString("title")), "Changed");

    {
        BoxAnswers answers({"yes"});
        QTest::mouseClick(button("actionButtonThree"), Qt::LeftButton);
        EXPECT_EQ(answers.shown.size(), 1u);
    }
    // Both copies are checked: the account under edit is back at "Home", and the engine's stored
    // one still has it.
    EXPECT_EQ(text(account->readString("title")), "Home");
    EXPECT_EQ(stored("title"), "Home");
    EXPECT_TRUE(wentBack());
}

TEST_F(EditAccountScreenTest, ALuaAddressCompletesTheAccountFromItsBundledScriptBeforeSaving)
{
    qor::test::temp_folder bundle;
    std::filesystem::create_directories(bundle / "scripts");
    bundle.write("scripts/prov.lua", "function extProv() return { authUsername = { value = 'from-lua' } } end");
    // This script lies one level above "scripts", exactly where "../x" would lead. If it were ever
    // run, the third row would find "outside" as the `authUsername`.
    bundle.write("x", "function extProv() return { authUsername = { value = 'outside' } } end");
    // The override applies beyond this editor, so it is taken back at the end of the test. The
    // loop uses only `EXPECT_` checks, so a failed row does not return before that reset.
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(bundle.root()));
    struct Row
    {
        const char* url;
        const char* authUsername;
        const char* logged;
    };
    const Row rows[] = {
        {"lua://prov.lua", "from-lua", "doing LUA extProv, got script function extProv()"},
        {"lua://missing.lua", "", "ExtProv LUA script not found!\n"},
        // The host part ".." is no plain file name: nothing is read from outside the scripts folder.
        {"lua://../x", "", "ExtProv LUA script not found!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // Storing the account anew for each row clears what the previous script filled in.
        // Otherwise "from-lua" would still be there when the second row expects an empty
        // `authUsername`.
        sdk.engine.storeAccount("a1", {{"extProvUrl", row.url}});
        // Each row has its own recorder, created before the save, so a message from an earlier row
        // cannot satisfy this one.
        qor_test::incident_recorder recorder;
        BoxAnswers answers;
        open();
        type("title", QStringLiteral("Lua"));
        QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
        // The title is saved in every row, so a missing script is logged but does not hold up the
        // save. A failed download, by contrast, saves nothing.
        EXPECT_EQ(stored("title"), "Lua");
        EXPECT_EQ(stored("authUsername"), row.authUsername);
        bool logged = false;
        // The expected text has to stand at the start of a message, so an entry that merely quotes
        // it further on does not count.
        for (const qor_test::logged_entry& entry : recorder.entries())
            logged = logged || entry.message.find(row.logged) == 0;
        EXPECT_TRUE(logged);
        EXPECT_TRUE(wentBack());
        EXPECT_TRUE(answers.shown.empty());
    }
    Softphone::Folders::overrideBundle({});
}

TEST_F(EditAccountScreenTest, ADownloadedCompletionMakesSaveWaitAndAFailedOneSavesNothing)
{
    // "lua:" with a single "/" is an address to download, not a script.
    sdk.engine.storeAccount("a1", {{"extProvUrl", "lua:/x"}});
    qor_test::incident_recorder recorder;
    BoxAnswers answers;
    open();
    type("title", QStringLiteral("Waiting"));
    QTest::mouseClick(button("actionButtonTwo"), Qt::LeftButton);
    // The click returns while the download is still running. Until it ends the busy indicator is
    // shown and the buttons are back to "100", so no further edits are offered.
    EXPECT_TRUE(editor->isDownloading());
    EXPECT_FALSE(editor->findChild<QWidget*>("progressWidget")->isHidden());
    EXPECT_NE(editor->findChild<QWidget*>("progressWidget")->findChild<ProgressCircle*>(), nullptr);
    EXPECT_EQ(shownButtons(), "100");
    EXPECT_EQ(recorder.count("downloading prov from lua:/x\n"), 1);

    // Save again while it runs: no second download, nothing saved.
    editor->on_btnSave_clicked();
    // The slot is called directly because the Save button is hidden during the download. The count
    // staying at 1 shows that the second request was ignored.
    EXPECT_EQ(recorder.count("downloading prov from lua:/x\n"), 1);
    EXPECT_EQ(stored("title"), "");

    // The client cannot fetch it: reported, nothing saved, the page stays with editing off.
    ASSERT_TRUE(softphone_test::waitFor(
        [&] {
            // Each poll also runs the engine, so that the request can come to its end; 5000 bounds
            // the wait.
            sdk.engine.run();
            return !editor->isDownloading();
        },
        5000));
    // Pending events are run before the boxes are counted, so that a queued report is included.
    QApplication::processEvents();
    ASSERT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(answers.shown[0], "Provisioning|Failed to download the provisioning data");
    EXPECT_EQ(stored("title"), "");
    EXPECT_TRUE(editor->findChild<QWidget*>("progressWidget")->isHidden());
    // After the failure the page stays open in viewing mode, and Edit is the way back to editing.
    EXPECT_EQ(shownButtons(), "100");
    EXPECT_FALSE(wentBack());
}
} // namespace

namespace
{
// Builds an answer in memory from a status and a body, so the tests can hand it to the editor with
// no server involved. The headers are the same for each status, and the body may be empty.
Softphone::WebService::Response answer(const char* status, const char* body)
{
    qor::array<Softphone::WebService::Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string("application/xml")});
    headers.push_back({qor::string("Last-Modified"), qor::string("Wed, 21 Oct 2015 07:28:00 GMT")});
    const std::string bytes(body);
    return Softphone::WebService::Response(
        qor::string("HTTP/1.1"), qor::string(status), qor::string("Reason"), std::move(headers),
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            int32_t(bytes.size())));
}

TEST_F(EditAccountScreenTest, ADownloadedDocumentCompletesTheAccountAndTheLogMasksItsPasswords)
{
    // The address is never contacted in this test: the answer is passed straight to
    // `onProvDownloadResponse`, and Save is not clicked either. The title typed below must still
    // be saved along with the downloaded values.
    sdk.engine.storeAccount("a1", {{"extProvUrl", "http://127.0.0.1:9/prov"}});
    open();
    type("title", QStringLiteral("Downloaded"));
    qor_test::incident_recorder recorder;
    Softphone::WebService::Response response =
        answer("200", "<root><account><password>s3cret</password><authUsername>ext</authUsername></account></root>");
    editor->onProvDownloadResponse(response);
    EXPECT_EQ(stored("title"), "Downloaded");
    EXPECT_EQ(stored("password"), "s3cret");
    EXPECT_EQ(stored("authUsername"), "ext");
    // This is the answer's "Last-Modified" time as seconds since 1970. The header is in GMT, so
    // the number is the same in whatever time zone the test runs.
    EXPECT_EQ(stored("lastExtProvMod"), "1445412480");
    EXPECT_NE(stored("lastExtProvDate"), "");
    bool logged = false;
    for (const qor_test::logged_entry& entry : recorder.entries()) {
        // The password must be absent from every entry, not just from the one that logs the
        // answer. The check for "*****" below adds that the answer was logged with a mask and not
        // simply left out.
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
        if (entry.message.find("PROVISIONING RESPONSE:\n") == 0)
            logged = entry.message.find("*****") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(wentBack());
}

// The rows fix which text is shown: an empty body gives the general message, while a body such as
// "out of order" is shown as it is. A 304 is reported as a failure like any other status here.
TEST_F(EditAccountScreenTest, AnAnswerOtherThanTwoHundredIsReportedAndSavesNothing)
{
    struct Row
    {
        const char* status;
        const char* body;
        const char* shown;
    };
    const Row rows[] = {
        {"304", "", "Provisioning|Failed to download the provisioning data"},
        {"500", "out of order", "Provisioning|out of order"},
    };
    // The account is stored once for both rows. Since neither may save, the title must still be
    // empty when the second row checks it.
    sdk.engine.storeAccount("a1", {{"extProvUrl", "http://127.0.0.1:9/prov"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        editor.clear();
        view.reset();
        open();
        type("title", QStringLiteral("Refused"));
        // No answers are scripted; the object is here to record the box. It is created before the
        // answer is handed over, which is what raises the box.
        BoxAnswers answers;
        Softphone::WebService::Response response = answer(row.status, row.body);
        editor->onProvDownloadResponse(response);
        QApplication::processEvents();
        ASSERT_EQ(answers.shown.size(), 1u);
        EXPECT_EQ(answers.shown[0], row.shown);
        EXPECT_EQ(stored("title"), "");
        EXPECT_FALSE(wentBack());
    }
}
} // namespace

namespace
{
TEST_F(EditAccountScreenTest, TheAdvancedSettingsCodecsFormReordersTheEditedAccountsCodecsAndSavesAtOnce)
{
    // Four codecs are made available but the account below orders only two of them, so the enabled
    // list must have two rows and not four. The set is shared state and is emptied again at the
    // end.
    Rtp::Codec::List codecs;
    for (const qor::auto_ptr<Rtp::Codec::AudioInfo>& info : Rtp::Codec::createAudioCodecInfos("0,8,9,18"))
        codecs.push_back(info->description());
    Siphone::SupportedCodecs::set(std::move(codecs), {});
    sdk.engine.storeAccount("a1", {{"codecOrder", "0,8"}});
    open();
    // Builds the description a form's button row would carry, so the handler can be called without
    // finding and clicking the row. The action has the same shape as the "srtp" one in the form
    // written above.
    auto formButton = [](const char* name) {
        QJsonObject action{{"@", "form"}, {"name", name}};
        return QJsonObject{{"@", "button"}, {"action", action}};
    };
    editor->onSettingsItemButtonWidgetActionTriggered(formButton("advancedSettings"));
    // The cast gives null if the current page is of another type, so the assertion below also
    // shows that a configuration page was opened on top.
    auto* advanced = qobject_cast<ApplicationConfigurationsWidget*>(view->pages()->currentWidget());
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->descriptionName().toStdString(), "advancedSettings");
    advanced->onSettingsItemButtonWidgetActionTriggered(formButton("codecs"));
    // The codecs page is opened from the advanced settings and not from the editor, yet its change
    // must still reach the account the editor is working on.
    auto* page = qobject_cast<ApplicationConfigurationsWidget*>(view->pages()->currentWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(view->pages()->count(), 4);
    QApplication::processEvents();
    auto* row = page->findChild<CodecsOrderableWidget*>();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->enabledModel()->rowCount(), 2);

    // PCMA first: written into the account under edit and handed to the engine at once.
    ASSERT_TRUE(row->enabledModel()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
    // Moving row 1 to row 0 turns "0,8" into "8,0". No Save is clicked: unlike a typed title, the
    // new order is in the stored account straight away.
    EXPECT_EQ(text(account->readString("codecOrder")), "8,0");
    EXPECT_EQ(stored("codecOrder"), "8,0");

    // Back to the advanced settings, then to the editor.
    QTest::mouseClick(view->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    // The same object is current again, so the pages are kept under one another and not rebuilt.
    // Each click on the back button takes off one of them.
    EXPECT_EQ(view->pages()->currentWidget(), advanced);
    QTest::mouseClick(view->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    EXPECT_EQ(view->pages()->currentWidget(), editor.data());
    EXPECT_EQ(view->findChild<QLabel*>("titlePage")->text().toStdString(), "Edit Account");
    Siphone::SupportedCodecs::set({}, {});
}
} // namespace
