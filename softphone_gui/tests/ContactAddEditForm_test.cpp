// The quick-dial add and edit form on its real widgets offscreen, over the scripted SDK's settings document with its
// accounts' busy-lamp lists, a real quick-dial storage and its pictures' folder: the quick-dial modes, the checks
// before saving, the busy-lamp switch and its account, the stored record and picture, cancelling, and the
// always-on-top preference.
#include "Blf_TestSources.h"
#include "CountryCode_TestDetector.h"
#include "Interface_TestEngine.h"
#include "Registrator_TestAccount.h"

#include "Context/Softphone_Context.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_message_loop.h"

#include "Contacts/ContactAddEditForm.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ActionLabel.h"
#include "Widgets/ActionPortraitLabel.h"
#include "Widgets/ThemedCheckbox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

namespace
{
using Registrator::test::ref;
using Registrator::test::text;

// The translation as a std::string, so that it can be joined with "|" to match
// saveExpectingWarning() and prints readably when a comparison fails.
std::string tr(const char* key)
{
    return GuiTranslate::translate(key).toStdString();
}

// The fixture's order matters twice: the constructor has the quick-dial storage and the lamp
// preference in place before a test builds a form, and the members are declared so that they are
// destroyed in a workable order. Tests build their forms as locals, so a form is gone before the
// engine and the application it was made over.
class ContactAddEditFormTest : public ::testing::Test
{
protected:
    ContactAddEditFormTest()
    {
        // The table knows a single number: 00420601234567 becomes +420601234567. Tests that expect
        // a canonical form therefore type exactly that number.
        sdk.engine.context.setCountryCodeDetector(
            qor::auto_ptr<Softphone::CountryCode::Detector>(new Softphone::CountryCode::test::TableDetector(
                std::map<std::string, std::string>{{"00420601234567", "+420601234567"}})));
        // storage() dereferences what this call creates, so it has to run before any test body
        // uses the helper.
        sdk.engine.context.createQuickDialStorage();
        // The key's default is false; the write below turns the preference on, and with it the
        // form's busy-lamp block. A test that needs the block hidden writes false again before it
        // builds its form.
        enableBlf = std::make_unique<PreferenceKeys::Key<bool>>(sdk.engine.settings(), "enableBlf", false);
        PreferenceStorage().writeBool("enableBlf", true);
        // The replacement answers at once with chosenPicture, so no file dialog opens, and it
        // records the calls and the title for the tests to check.
        ContactAddEditForm::setImageChooser([this](QWidget*, const QString& title) {
            ++chooserCalls;
            chooserTitle = title;
            return chosenPicture;
        });
    }
    // The chooser belongs to the class, not to one form, and the lambda captures this fixture.
    // Left in place, it would point at a destroyed object in the next test.
    ~ContactAddEditFormTest() override { ContactAddEditForm::setImageChooser({}); }

    Softphone::QuickDial::Storage& storage() { return *sdk.engine.context.getQuickDialStorage(); }
    // A failed ASSERT in here leaves only this helper; the calling test goes on with the mode
    // unchanged. The value has to be set before the form under test is built.
    void setPreference(const char* name, const char* value)
    {
        PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
        ASSERT_NE(key, nullptr) << name;
        PreferenceKeys::setKeyValue(*key, value);
    }
    // An account titled so, its busy-lamp list given as XML; the first one added is the active account.
    void addAccount(const std::string& id, const std::string& title, const std::string& blf = {})
    {
        sdk.addAccount(id, {{"title", title}});
        if (blf.empty())
            return;
        // The list is put straight into the settings document, past the form and the agents, so
        // sdk.agents.updates does not count it.
        qor::xml::tree* account = sdk.engine.settings().findAccount(ref(id));
        ASSERT_NE(account, nullptr);
        qor::xml::tree parsed;
        ASSERT_TRUE(parsed.parse(ref(blf))) << blf;
        // The parsed tree becomes a child of the account as it is, so the XML's root has to be
        // <blf>, the name that blfOf() looks up.
        account->children.add(parsed);
    }
    // The id of the account at the index of the accounts' order.
    std::string accountIdAt(int32_t index) { return text(sdk.root->registration->accountIdAt(index)); }
    // The account's busy-lamp list as "uri[type:id type]" entries joined by spaces.
    std::string blfOf(const char* id)
    {
        const qor::xml::tree* account = sdk.engine.settings().findAccount(id);
        // A missing account gives a text of its own, because an empty result already means an
        // account that watches nothing.
        return account ? Softphone::BlfSources::test::describe(account->children.get("blf")) : "<no account>";
    }
    // A stored record "q1" for the number, with the title.
    qor::xml::tree storedRecord(const char* uri, const char* title = "Anna Berg")
    {
        // The record is built by merging, as a saved one would be: the skeleton carries the
        // default source, the title and number the gui source.
        qor::xml::tree record = Softphone::QuickDial::newRecord(Softphone::Mergeable::Source::byDefault());
        // The fixed id takes the place of the generated one, so that tests can name the record in
        // XML sources and in findRecord(), and repeated calls in a loop address the same record.
        record.attributes["id"] = qor::stable_string::intern("q1");
        const Softphone::Mergeable::Filter::AllAllowed all;
        Softphone::Mergeable::mergeValue(record, "displayName", title, Softphone::Mergeable::Source::gui(), all);
        Softphone::Mergeable::mergeValue(record, "uri", uri, Softphone::Mergeable::Source::gui(), all);
        EXPECT_TRUE(storage().applyRecord(record));
        return record;
    }

    // Looks a widget up by its object name at any depth of the form, so renaming a widget in the
    // form breaks these tests. A wrong name or type is reported here, before the caller uses the
    // null pointer.
    template <class W>
    static W* child(ContactAddEditForm& form, const char* name)
    {
        W* found = form.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QLineEdit* title(ContactAddEditForm& form) { return child<QLineEdit>(form, "displayNameTextField"); }
    static QLineEdit* uri(ContactAddEditForm& form) { return child<QLineEdit>(form, "uriTextField"); }
    static ThemedCheckbox* blfSwitch(ContactAddEditForm& form)
    {
        return child<ThemedCheckbox>(form, "enableBlfSwitch");
    }
    static QWidget* blfBlock(ContactAddEditForm& form) { return child<QWidget>(form, "blfContainerWidget"); }
    // Goes through the real button, so that the form's own checks and closing take part instead of
    // a direct call to a slot.
    static void save(ContactAddEditForm& form)
    {
        QTest::mouseClick(child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    }
    // Saves, answering the warning that comes up; its title and text, or "" when none came.
    static std::string saveExpectingWarning(ContactAddEditForm& form)
    {
        std::string shown;
        // Queued before the click because the message box holds save() until it is answered; the
        // timer then fires in the box's own event loop and presses Ok.
        QTimer::singleShot(0, [&shown] {
            // The form is application modal itself, so an active modal widget alone proves
            // nothing; the cast tells a message box from the form.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown = box->windowTitle().toStdString() + "|" + box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        });
        save(form);
        return shown;
    }
    // The files of the quick-dial pictures' folder.
    QStringList pictureFiles()
    {
        const QString folder =
            QtText::fromPath(sdk.engine.context.getPortraitStorage().dataFolder()) + QStringLiteral("/qdimages");
        // A folder that does not exist yet lists as empty, so the tests can ask for the files
        // before anything was stored.
        return QDir(folder).entryList(QDir::Files);
    }
    // A small PNG picture named so in the test's folder.
    QString writePicture(const QString& name)
    {
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(QColor(0x30, 0x60, 0xA0));
        const QString path = pictureFolder.filePath(name);
        // The format is given explicitly and not taken from the name, so a file called
        // "me.photo.jpg" is written too, with PNG content.
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }

    // Declared first, so the application exists before the other members and outlives them;
    // widgets cannot live without it.
    softphone_test::OffscreenApplication offscreen;
    // Made later over the settings, which point at it until they go.
    std::unique_ptr<PreferenceKeys::Key<bool>> enableBlf;
    Softphone::test::SdkEngine sdk;
    // Holds the source pictures only and is removed with the fixture; the form's stored copies go
    // to the engine's own portrait folder, which pictureFiles() lists.
    QTemporaryDir pictureFolder;
    // Empty until a test sets it, which stands for a chooser that was dismissed.
    QString chosenPicture;
    QString chooserTitle;
    int chooserCalls = 0;
};

// Visibility of the parts is asked relative to the form, so a block counts as shown by its own
// state and that of its parents below the form.
TEST_F(ContactAddEditFormTest, TheFormIsAFixedApplicationModalDialogWithItsTextsAndFiftyCharacterFields)
{
    ContactAddEditForm form;
    EXPECT_EQ(form.objectName(), QStringLiteral("ContactAddEditForm"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(form.size(), QSize(588, 500));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Contact add"));
    EXPECT_EQ(child<QLabel>(form, "displayNameLabel")->text().toStdString(), tr("display_name"));
    EXPECT_EQ(child<QLabel>(form, "uriLabel")->text().toStdString(), tr("uri"));
    EXPECT_EQ(child<QLabel>(form, "enableBlfLabel")->text().toStdString(), tr("enable_blf"));
    EXPECT_EQ(child<QPushButton>(form, "saveButton")->text().toStdString(), tr("save"));
    EXPECT_EQ(child<QPushButton>(form, "cancelButton")->text().toStdString(), tr("cancel"));
    EXPECT_EQ(title(form)->placeholderText().toStdString(), tr("name"));
    EXPECT_EQ(uri(form)->placeholderText().toStdString(), tr("phone_number"));
    // The comparisons above use tr() on both sides and would also hold if each key came back
    // untranslated; this literal shows that real texts are loaded.
    EXPECT_EQ(tr("title_required"), "Title Required");
    EXPECT_TRUE(blfBlock(form)->isVisibleTo(&form));
    EXPECT_FALSE(blfSwitch(form)->isChecked());
    // Without a title there are no initials to draw, so the empty form starts with the picture
    // widget and not the disc.
    EXPECT_TRUE(child<QWidget>(form, "contactAvatar")->isVisibleTo(&form));
    EXPECT_FALSE(child<QWidget>(form, "contactInitialsContainerWidget")->isVisibleTo(&form));

    // Fifty characters go in, the fifty-first is refused.
    const QString fifty(50, QLatin1Char('x'));
    // The last key differs from the other fifty, so the comparison shows that the late character
    // was dropped and did not replace an earlier one.
    QTest::keyClicks(title(form), fifty + QStringLiteral("y"));
    EXPECT_EQ(title(form)->text(), fifty);
    QTest::keyClicks(uri(form), QString(51, QLatin1Char('7')));
    EXPECT_EQ(uri(form)->text().size(), 50);

    PreferenceStorage().writeBool("enableBlf", false);
    // A new form is built after the preference changed, as it is the state at construction that is
    // checked here.
    ContactAddEditForm withoutBlf;
    EXPECT_FALSE(blfBlock(withoutBlf)->isVisibleTo(&withoutBlf));
}

TEST_F(ContactAddEditFormTest, OutsideTheEditableModeTheFormOnlyShowsTheRecord)
{
    chosenPicture = writePicture(QStringLiteral("face.png"));
    struct Row
    {
        const char* mode;
        bool editable;
    };
    // The three modes give two behaviours: readOnly and disabled are expected to act alike.
    for (const Row& row : {Row{"editable", true}, Row{"readOnly", false}, Row{"disabled", false}}) {
        SCOPED_TRACE(row.mode);
        setPreference("quickdialMode", row.mode);
        // The counter belongs to the fixture, so it is reset for each row; otherwise the two calls
        // of the editable row would be counted again in the next ones.
        chooserCalls = 0;
        ContactAddEditForm form(storedRecord("+15550001"));
        EXPECT_EQ(title(form)->text(), QStringLiteral("Anna Berg"));
        EXPECT_EQ(uri(form)->text(), QStringLiteral("+15550001"));
        EXPECT_EQ(child<QPushButton>(form, "saveButton")->isVisibleTo(&form), row.editable);
        EXPECT_EQ(child<QPushButton>(form, "cancelButton")->text().toStdString(),
                  tr(row.editable ? "cancel" : "close"));
        for (const char* name :
             {"displayNameTextField", "uriTextField", "enableBlfSwitch", "contactAvatar", "contactInitialsLabel"})
            EXPECT_EQ(child<QWidget>(form, name)->isEnabled(), row.editable) << name;

        // No picture: the title's initials on the disc; a click on them asks for a picture only when editable.
        EXPECT_TRUE(child<QWidget>(form, "contactInitialsContainerWidget")->isVisibleTo(&form));
        EXPECT_EQ(child<QLabel>(form, "contactInitialsLabel")->text(), QStringLiteral("AB"));
        // Emitting the signals directly bypasses the disabled state of the labels, which would
        // swallow a real click. That no chooser is asked in the other modes thus holds even if the
        // signal arrives.
        emit child<ActionLabel>(form, "contactInitialsLabel")->onUserClicked();
        emit child<ActionPortraitLabel>(form, "contactAvatar")->onUserClicked();
        // One call for the initials and one for the picture widget make two when editable, and
        // none otherwise.
        EXPECT_EQ(chooserCalls, row.editable ? 2 : 0);
        EXPECT_EQ(child<QWidget>(form, "contactAvatar")->isVisibleTo(&form), row.editable)
            << "the chosen picture replaces the initials";
        if (row.editable) {
            EXPECT_EQ(chooserTitle.toStdString(), tr("select_image"));
        }
        // The same button closes the form in each mode; only its text changes between cancel and
        // close.
        QTest::mouseClick(child<QPushButton>(form, "cancelButton"), Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_TRUE(pictureFiles().isEmpty()) << "nothing is stored before saving";
}

// Two words give the first letter of each, "Anna Berg" to "AB"; a single word gives its first two
// letters in capitals, "bob" to "BO"; the title "12345" gives none and leaves the picture widget
// visible.
TEST_F(ContactAddEditFormTest, ARecordWithoutPictureShowsItsInitialsInItsOwnColoursUnlessItsTitleIsANumber)
{
    struct Row
    {
        const char* title;
        const char* initials;
    };
    for (const Row& row : {Row{"Anna Berg", "AB"}, Row{"bob", "BO"}, Row{"12345", nullptr}}) {
        SCOPED_TRACE(row.title);
        ContactAddEditForm form(storedRecord("+15550001", row.title));
        QWidget* disc = child<QWidget>(form, "contactInitialsContainerWidget");
        EXPECT_EQ(disc->isVisibleTo(&form), row.initials != nullptr);
        EXPECT_EQ(child<QWidget>(form, "contactAvatar")->isVisibleTo(&form), row.initials == nullptr);
        if (!row.initials)
            continue;
        QLabel* label = child<QLabel>(form, "contactInitialsLabel");
        EXPECT_EQ(label->text(), QString::fromLatin1(row.initials));
        // The colours are computed from the record's id, the source type "qd" and the title, so
        // the expectation has to use the same "q1" that storedRecord() assigns. The first of the
        // pair colours the letters, the second the disc.
        const QPair<QString, QString> colours =
            ContactUtils::initialsColors({qor::string("q1"), qor::string("qd")}, QString::fromLatin1(row.title));
        EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("font-size: 44px;")))
            << label->styleSheet().toStdString();
        EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color: ") + colours.first + QStringLiteral(";")));
        // The disc's sheet is compared as a whole, so any change to its wording, spacing or radius
        // in the form has to be made here as well.
        EXPECT_EQ(disc->styleSheet(),
                  QStringLiteral("background-color: %1; color: %1; border-radius: 60px;").arg(colours.second));
    }
}

TEST_F(ContactAddEditFormTest, AnEmptyTitleOrNumberIsRefusedWithAWarningAndNothingIsWritten)
{
    addAccount("a1", "Office");
    struct Row
    {
        const char* title;
        const char* uri;
        std::string warning;
    };
    // The second row leaves both fields empty and still expects the title's warning: the title is
    // checked before the number, and only one warning comes.
    for (const Row& row :
         {Row{"", "+15550001", tr("title_required") + "|" + tr("please_enter_a_title_for_the_quickdial")},
          Row{"", "", tr("title_required") + "|" + tr("please_enter_a_title_for_the_quickdial")},
          Row{"Anna", "", tr("number_required") + "|" + tr("please_enter_a_phone_number_or_a_sip_uri")}}) {
        SCOPED_TRACE(row.warning);
        ContactAddEditForm form;
        QTest::keyClicks(title(form), QString::fromUtf8(row.title));
        QTest::keyClicks(uri(form), QString::fromUtf8(row.uri));
        // The lamp is switched on so that the empty list below means something: a refused save
        // must stop before the busy-lamp step as well as before the storage.
        blfSwitch(form)->click();
        EXPECT_EQ(saveExpectingWarning(form), row.warning);
        EXPECT_TRUE(form.isVisible()) << "the form stays open";
        EXPECT_EQ(storage().size(), 0);
        EXPECT_EQ(blfOf("a1"), "");
        EXPECT_EQ(sdk.agents.updates, 0);
    }
    EXPECT_EQ(tr("number_required"), "Number Required");
}

// The busy-lamp entry names the record it came from by id. Were the entry written with another id
// than the one stored, switching the lamp off later would not find its source and the number would
// stay watched.
TEST_F(ContactAddEditFormTest, ANewWatchedRecordAndItsBusyLampEntryShareTheStoredIdSoSwitchingOffRemovesIt)
{
    addAccount("a1", "Office");
    int notified = 0;
    const int32_t observer = storage().addObserver(qor::callback<void()>([&notified] { ++notified; }));
    ContactAddEditForm form;
    QTest::keyClicks(title(form), QStringLiteral("Anna"));
    QTest::keyClicks(uri(form), QStringLiteral("sip:anna@example.com"));
    blfSwitch(form)->click();
    // With a single account the choice is settled by the click alone.
    EXPECT_EQ(form.busyLampAccountId(), "a1");
    save(form);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);

    ASSERT_EQ(storage().size(), 1);
    // The id is made by the form or the storage, so the test reads it back and fixes only its
    // length of 16 characters.
    const std::string id = text(Softphone::Mergeable::nodeId(*storage().at(0)));
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(text(Softphone::QuickDial::getDisplayName(*storage().at(0))), "Anna");
    EXPECT_EQ(text(Softphone::QuickDial::getUri(*storage().at(0))), "sip:anna@example.com");
    EXPECT_EQ(text(storage().at(0)->children.get("displayName").attributes.get("source").value), "gui");
    EXPECT_EQ(blfOf("a1"), "sip:anna@example.com[qd:" + id + "]") << "the entry carries the record's id";
    EXPECT_EQ(sdk.agents.updates, 1);
    // The loop is emptied before counting, so that notifications posted to it are included; saving
    // one new record must give exactly one.
    while (qor::message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(notified, 1);

    // Stored, then opened again: the switch shows the watch; switched off and saved, the entry goes.
    sdk.engine.context.getQuickDialStorage()->removeObserver(observer);
    ContactAddEditForm again(*storage().at(0));
    EXPECT_TRUE(blfSwitch(again)->isChecked());
    blfSwitch(again)->click();
    save(again);
    EXPECT_EQ(blfOf("a1"), "");
    EXPECT_EQ(sdk.agents.updates, 2);
    EXPECT_EQ(storage().size(), 1) << "the same record, not a second one";
}

// Both accounts watch the old number on behalf of record q1. Saving has to clear the old entry
// from each of them, not only from the account that receives the new one.
TEST_F(ContactAddEditFormTest, AnEditedNumberMovesTheEntryFromTheOldNumberInEveryAccountToTheNewOne)
{
    addAccount("a1", "Office",
               "<blf><entry><uri>+15550001</uri><sources><source type=\"qd\" id=\"q1\"/></sources>"
               "</entry></blf>");
    addAccount("a2", "Home",
               "<blf><entry><uri>+15550001</uri><sources><source type=\"qd\" id=\"q1\"/></sources>"
               "</entry></blf>");
    ContactAddEditForm form(storedRecord("+15550001"));
    EXPECT_TRUE(blfSwitch(form)->isChecked());
    EXPECT_EQ(text(form.busyLampAccountId()), accountIdAt(0)) << "the first account that watches the number";
    // Selecting first makes the typed digits replace the old number. The switch follows the number
    // while it is typed, so it drops to off although the record was watched when the form opened.
    uri(form)->selectAll();
    QTest::keyClicks(uri(form), QStringLiteral("00420601234567"));
    EXPECT_FALSE(blfSwitch(form)->isChecked()) << "no account watches the new number yet";
    // With two accounts the click opens the menu; closing it without a choice leaves the active
    // account a1, which is why the new entry is expected there.
    blfSwitch(form)->click();
    QMenu* menu = blfSwitch(form)->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    menu->close();
    save(form);
    // The exact match also shows that +15550001 is gone from a1. The entry carries the number as
    // typed, while the canonical form is kept apart in the record's curi.
    EXPECT_EQ(blfOf("a1"), "00420601234567[qd:q1]");
    EXPECT_EQ(blfOf("a2"), "");
    const qor::xml::tree* stored = storage().findRecord("q1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(Softphone::QuickDial::getUri(*stored)), "00420601234567");
    EXPECT_EQ(text(stored->children.get("curi").text), "+420601234567") << "the canonical form of an edited number";
}

TEST_F(ContactAddEditFormTest, ANumberWatchedByProvisioningHidesTheBlockAndIsLeftAloneButTheAgentsStillUpdate)
{
    const std::string provisioned =
        "<blf><entry><uri>+15550009</uri><sources><source type=\"extProv\"/></sources></entry></blf>";
    // The entry's source is extProv and has no id, so it belongs to no quick-dial record, not even
    // to q1 with the same number.
    addAccount("a1", "Office", provisioned);
    ContactAddEditForm form(storedRecord("+15550009"));
    EXPECT_FALSE(blfBlock(form)->isVisibleTo(&form));
    // The switch is on although its block is hidden, so saving runs with the lamp on for a watched
    // number. The list must still come out unchanged, without a qd source added.
    EXPECT_TRUE(blfSwitch(form)->isChecked());
    title(form)->selectAll();
    QTest::keyClicks(title(form), QStringLiteral("Reception"));
    save(form);
    EXPECT_EQ(blfOf("a1"), "+15550009[extProv]");
    // The agents are updated once although the account's list did not change; only the title did.
    EXPECT_EQ(sdk.agents.updates, 1);
    EXPECT_EQ(text(Softphone::QuickDial::getDisplayName(*storage().findRecord("q1"))), "Reception");

    // Typing another number shows the block again; typing the watched one back hides it.
    ContactAddEditForm typing(*storage().findRecord("q1"));
    // The block is decided anew on each edit of the number and not once at opening: 8 at the end
    // shows it, 9 at the end hides it again.
    uri(typing)->selectAll();
    QTest::keyClicks(uri(typing), QStringLiteral("+15550008"));
    EXPECT_TRUE(blfBlock(typing)->isVisibleTo(&typing));
    uri(typing)->selectAll();
    QTest::keyClicks(uri(typing), QStringLiteral("+15550009"));
    EXPECT_FALSE(blfBlock(typing)->isVisibleTo(&typing));
}

TEST_F(ContactAddEditFormTest, WithTwoAccountsTheSwitchAsksForOneAndDismissingItLeavesTheActiveAccount)
{
    addAccount("a1", "Office");
    addAccount("a2", "Home");
    struct Row
    {
        int choose;
        std::string account;
    };
    // The menu lists the accounts in the accounts' order; dismissed, the active one stays.
    for (const Row& row : {Row{1, accountIdAt(1)}, Row{0, accountIdAt(0)}, Row{-1, "a1"}}) {
        SCOPED_TRACE(row.choose);
        ContactAddEditForm form;
        QTest::keyClicks(title(form), QStringLiteral("Desk"));
        // Each row types its own number: choices 1, 0 and -1 give +15550003, +15550002 and
        // +15550001. The entries of earlier rows stay in the lists, so equal numbers would make
        // the checks below ambiguous.
        QTest::keyClicks(uri(form), QStringLiteral("+1555000") + QString::number(row.choose + 2));
        blfSwitch(form)->click();
        QMenu* menu = blfSwitch(form)->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text().toStdString(), accountIdAt(0) == "a1" ? "Office" : "Home");
        EXPECT_EQ(menu->actions()[1]->text().toStdString(), accountIdAt(1) == "a1" ? "Office" : "Home");
        if (row.choose >= 0)
            menu->actions()[row.choose]->trigger();
        // Triggering an action from code does not close the popup, so it is closed by hand; in the
        // last row this is the dismissal itself.
        menu->close();
        EXPECT_EQ(text(form.busyLampAccountId()), row.account);
        save(form);
        const std::string uriText = "+1555000" + std::to_string(row.choose + 2);
        // The record saved last is expected at the end of the storage, which grows by one with
        // each row.
        const qor::xml::tree* stored = storage().at(storage().size() - 1);
        ASSERT_NE(stored, nullptr);
        const std::string entry = uriText + "[qd:" + text(Softphone::Mergeable::nodeId(*stored)) + "]";
        // The entry is searched for and not compared with the whole list: the first two rows give
        // each account one entry, and the third adds a second one to a1.
        EXPECT_NE(blfOf(row.account.c_str()).find(entry), std::string::npos) << blfOf(row.account.c_str());
        EXPECT_EQ(blfOf(row.account == "a1" ? "a2" : "a1").find(uriText), std::string::npos);
    }
}

// With no account there is nothing to choose, so the click opens no menu and the account id stays
// empty; the record itself must still be saved.
TEST_F(ContactAddEditFormTest, WithoutAccountsTheRecordIsStoredWithoutABusyLampEntry)
{
    ContactAddEditForm form;
    QTest::keyClicks(title(form), QStringLiteral("Desk"));
    QTest::keyClicks(uri(form), QStringLiteral("+15550003"));
    blfSwitch(form)->click();
    EXPECT_EQ(blfSwitch(form)->findChild<QMenu*>(), nullptr);
    EXPECT_EQ(form.busyLampAccountId(), "");
    save(form);
    EXPECT_EQ(storage().size(), 1);
    EXPECT_EQ(sdk.agents.updates, 0) << "no account: the busy-lamp step is skipped";
}

// The watched entry belongs to a source with id "x", while the form holds a new record: the match
// is made by number alone. It must be the whole number, as "+1555000" is only the beginning of
// "+15550005".
TEST_F(ContactAddEditFormTest, TypingANumberAnAccountWatchesChecksTheSwitchAndChoosesThatAccount)
{
    addAccount("a1", "Office");
    addAccount("a2", "Home",
               "<blf><entry><uri>+15550005</uri><sources><source type=\"qd\" id=\"x\"/></sources>"
               "</entry></blf>");
    ContactAddEditForm form;
    QTest::keyClicks(uri(form), QStringLiteral("+1555000"));
    EXPECT_FALSE(blfSwitch(form)->isChecked());
    EXPECT_EQ(form.busyLampAccountId(), "a1");
    QTest::keyClicks(uri(form), QStringLiteral("5"));
    EXPECT_TRUE(blfSwitch(form)->isChecked());
    EXPECT_EQ(form.busyLampAccountId(), "a2");
    EXPECT_EQ(blfSwitch(form)->findChild<QMenu*>(), nullptr) << "no menu without the user's click";
    // Back at "+1555000" no account matches. The lamp was switched on by the match and not by a
    // click, so it goes off with it.
    QTest::keyClick(uri(form), Qt::Key_Backspace);
    EXPECT_FALSE(blfSwitch(form)->isChecked()) << "the user made no choice of their own";
}

// The complete suffix is all that follows the first dot, so "me.photo.jpg" gives "photo.jpg" and
// not "jpg".
TEST_F(ContactAddEditFormTest, APinnedContactsPictureIsStoredAtOnceAndAgainOnSavingWithItsCompleteSuffix)
{
    const QString picture = writePicture(QStringLiteral("me.photo.jpg"));
    ContactAddEditForm form(QStringLiteral("Anna Berg"), QStringLiteral("+15550001"), picture);
    EXPECT_EQ(title(form)->text(), QStringLiteral("Anna Berg"));
    EXPECT_EQ(uri(form)->text(), QStringLiteral("+15550001"));
    // This constructor writes the picture before anything is saved, unlike a picture picked in the
    // form, which waits for the save button.
    EXPECT_EQ(pictureFiles().size(), 1);
    EXPECT_EQ(text(Softphone::QuickDial::getPortraitExt(form.record())), "photo.jpg");
    EXPECT_EQ(text(Softphone::QuickDial::getPortrait(form.record())).size(), 10u);
    EXPECT_TRUE(child<QWidget>(form, "contactAvatar")->isVisibleTo(&form)) << "the stored picture is shown";
    EXPECT_FALSE(child<QWidget>(form, "contactInitialsContainerWidget")->isVisibleTo(&form));
    save(form);
    // Saving stores the picture a second time under another name and the first file remains, hence
    // two files for one record.
    EXPECT_EQ(pictureFiles().size(), 2);
    const qor::xml::tree* stored = storage().at(0);
    ASSERT_NE(stored, nullptr);
    // find_next() started at -1 searches from the beginning, and its result of -1 means there is
    // no such child.
    EXPECT_EQ(stored->children.find_next("curi", -1), -1) << "the number was not edited";
    QFile file(ContactUtils::quickDialAvatarPath(*stored));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QFile original(picture);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The bytes are equal, so the picture is copied as a file and not decoded and written again;
    // the misleading suffix therefore does no harm.
    EXPECT_EQ(file.readAll(), original.readAll());

    // An edited number gets its canonical form.
    ContactAddEditForm edited(QStringLiteral("Anna Berg"), QStringLiteral("+15550001"), QString());
    uri(edited)->selectAll();
    QTest::keyClicks(uri(edited), QStringLiteral("00420601234567"));
    save(edited);
    EXPECT_EQ(pictureFiles().size(), 2) << "no picture, no file";
    // Index 1 is the second record; the first, with its number untouched, is still at 0.
    EXPECT_EQ(text(storage().at(1)->children.get("curi").text), "+420601234567");
}

TEST_F(ContactAddEditFormTest, APictureThatCannotBeReadIsStoredAsAnEmptyFile)
{
    // The path is never written, so reading it fails. The record is saved all the same, with the
    // suffix taken from the name alone.
    chosenPicture = pictureFolder.filePath(QStringLiteral("gone.png"));
    ContactAddEditForm form;
    // A title of digits has no initials, so the picture widget is the one in view when the picture
    // is picked.
    QTest::keyClicks(title(form), QStringLiteral("12345"));
    QTest::keyClicks(uri(form), QStringLiteral("12345"));
    emit child<ActionPortraitLabel>(form, "contactAvatar")->onUserClicked();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_TRUE(pictureFiles().isEmpty()) << "chosen, not stored before saving";
    save(form);
    ASSERT_EQ(pictureFiles().size(), 1);
    // QFileInfo gives size 0 for a missing file too; it is the count of one file above that shows
    // the empty file exists.
    EXPECT_EQ(QFileInfo(ContactUtils::quickDialAvatarPath(*storage().at(0))).size(), 0);
    EXPECT_EQ(text(Softphone::QuickDial::getPortraitExt(*storage().at(0))), "png");
}

TEST_F(ContactAddEditFormTest, CancellingLeavesTheStorageAndTheAccountsUntouched)
{
    addAccount("a1", "Office");
    storedRecord("+15550001");
    // Saved before the snapshot, so that storing q1 itself cannot show up as a difference between
    // the two encodings.
    ASSERT_TRUE(storage().save());
    // The encoded settings document is compared as a whole, which also catches a change in a place
    // that the single checks below do not look at.
    const qor::array<unsigned char> before = sdk.engine.settings().encodeDocument();
    ContactAddEditForm form(*storage().findRecord("q1"));
    title(form)->selectAll();
    QTest::keyClicks(title(form), QStringLiteral("Changed"));
    QTest::keyClicks(uri(form), QStringLiteral("9"));
    // Title, number and lamp are all changed before cancelling, so each of the form's three kinds
    // of edit has to be dropped.
    blfSwitch(form)->click();
    QTest::mouseClick(child<QPushButton>(form, "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    const qor::array<unsigned char> after = sdk.engine.settings().encodeDocument();
    EXPECT_TRUE(qor::array_const_ref<unsigned char>(before) == qor::array_const_ref<unsigned char>(after));
    EXPECT_EQ(text(Softphone::QuickDial::getDisplayName(*storage().findRecord("q1"))), "Anna Berg");
    EXPECT_EQ(blfOf("a1"), "");
    EXPECT_EQ(sdk.agents.updates, 0);
}

TEST_F(ContactAddEditFormTest, TheStaysOnTopFlagFollowsThePreferenceWhileTheFormIsOpen)
{
    ContactAddEditForm form;
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("applicationWindowAlwaysOnTop");
    ASSERT_NE(key, nullptr);
    PreferenceKeys::setKeyValue(*key, "on");
    // The test plays the round of a settings change itself: set the value, tell the delegate, and
    // only then clear the key's changed mark, so that the delegate is told while the mark is still
    // there.
    SoftphoneDelegate::instance().onSettingsChanged();
    key->resetChanged();
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags are changed, so an open form has to be shown again after
    // taking the flag; this check fails if that is left out.
    EXPECT_TRUE(form.isVisible());
    PreferenceKeys::setKeyValue(*key, "off");
    SoftphoneDelegate::instance().onSettingsChanged();
    key->resetChanged();
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form.isVisible());

    // A closed form that its owner keeps takes the flag but stays closed.
    form.close();
    PreferenceKeys::setKeyValue(*key, "on");
    SoftphoneDelegate::instance().onSettingsChanged();
    key->resetChanged();
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form.isVisible());
}
} // namespace
