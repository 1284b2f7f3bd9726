// The contact details view on its real widgets over the scripted SDK with an American country-code detector: the
// rows of a contact's entries and details in their order, the numbers with their flags, the web and mail links with
// hostile values, the copy of a row and its confirmation, the mail program, the pin button in each quick-dial mode
// with the number picker and the quick-dial form, the picture or initials, and the rows of a new selection.
#include "DialKeypadTestSupport.h"

#include "QuickDial/QuickDial_Storage.h"

#include "Contacts/Contact.h"
#include "Contacts/ContactAddEditForm.h"
#include "Contacts/ContactInfoWidget.h"
#include "Contacts/ContactItemDetailsWidget.h"
#include "Contacts/ContactLinks.h"
#include "OpenedFiles.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/PortraitLabel.h"
#include "Widgets/SelectContactUriForm.h"
#include "Widgets/ThemedButton.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QUrlQuery>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
using softphone_test::child;

void setPreference(const char* key, const char* value)
{
    PreferenceStorage().writeString(qor::array_const_ref<char>(key), qor::array_const_ref<char>(value));
}

// EXPECT is used because ASSERT needs a function returning void. After a failed parse the test
// goes on with whatever the contact then holds.
Contact contactOf(const char* json)
{
    Contact contact;
    EXPECT_TRUE(contact.data.parse(json)) << json;
    return contact;
}

// A rich text's shown text and its links' targets.
struct Links
{
    // Raw text, in which Qt keeps characters such as no-break spaces that toPlainText() would
    // replace.
    QString text;
    // Each target once, in the order of first appearance.
    QStringList targets;
};

// The markup is read by Qt's own rich-text parser, so the tests judge the text and links that
// result from it and not the spelling of the HTML.
Links linksOf(const QString& markup)
{
    QTextDocument document;
    document.setHtml(markup);
    Links links{document.toRawText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            // Text outside a link has an empty target. One link can be split into several
            // fragments with the same target, which the contains() check folds into one.
            const QString target = it.fragment().charFormat().anchorHref();
            if (!target.isEmpty() && !links.targets.contains(target))
                links.targets.append(target);
        }
    return links;
}

template <class Window>
std::vector<Window*> windows()
{
    // Top-level widgets include hidden ones and come in no promised order, so callers check the
    // size before using the first. A window waiting for deleteLater() would still be counted.
    std::vector<Window*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (Window* window = qobject_cast<Window*>(widget))
            found.push_back(window);
    return found;
}

// The tests drive the view through select() and read it back through rows(), row() and pin(),
// which find the child widgets by object name. References to rows end with the next selection,
// which deletes them.
class ContactDetails : public ::testing::Test
{
protected:
    ContactDetails()
    {
        // The view is a member and already built here, so the mode has to take effect at a later
        // selection. The view is shown because the tests check visibility and use tool tips.
        setPreference("quickdialMode", "editable");
        view->resize(723, 600);
        view->show();
    }
    void select(Contact contact)
    {
        // The view is handed a pointer, so the contact is first moved into a member that outlives
        // the call. The address is the same for every selection, so the view must rebuild its rows
        // even when the pointer has not changed.
        selected = std::move(contact);
        view->onContactSelected(&selected);
    }
    // "type|label|shown value" per row.
    Lines rows() const
    {
        // Web and mail rows hold markup in "detailInfo", so their lines contain the link's HTML
        // and not the bare value. A phone row reads like "phone_contact|mobile|+1 201-555-0100".
        Lines texts;
        for (ContactInfoWidget* row : view->rows())
            texts.push_back((row->entry().typeName + QLatin1Char('|') + label(*row, "detailType").text() +
                             QLatin1Char('|') + label(*row, "detailInfo").text())
                                .toStdString());
        return texts;
    }
    static QLabel& label(QWidget& row, const char* name) { return *child<QLabel>(row, name); }
    // The index follows the displayed order, not the order in the contact's JSON, and must be
    // below the number of rows.
    ContactInfoWidget& row(int index) const { return *view->rows().at(index); }
    QPushButton& pin() const { return *child<QPushButton>(*view, "pinButton"); }
    // The buttons a row shows.
    static int shownButtons(ContactInfoWidget& row)
    {
        // Hidden buttons remain children of the row, so the count goes by isHidden() and not by
        // how many are found.
        int shown = 0;
        for (ThemedButton* button : row.findChildren<ThemedButton*>())
            shown += button->isHidden() ? 0 : 1;
        return shown;
    }
    static QString picture(const std::filesystem::path& path, int size, Qt::GlobalColor colour)
    {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return QString::fromStdString(path.string());
    }

    // The application comes before every widget, and the engine before the view built over it. The
    // view sits behind a pointer so that a test can destroy it early and see what it owned.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::KeypadEngine engine;
    qor::test::temp_folder folder;
    std::unique_ptr<ContactItemDetailsWidget> view = std::make_unique<ContactItemDetailsWidget>();
    Contact selected;
};

TEST_F(ContactDetails, TheFormStartsWithItsHeadersHiddenAndTheBackButtonEmitsItsSignal)
{
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Contact Detail"));
    EXPECT_TRUE(child<QWidget>(*view, "ContactDetailsHeaderWidget")->isHidden());
    EXPECT_TRUE(child<QPushButton>(*view, "goBackButton")->isHidden());
    EXPECT_EQ(child<QPushButton>(*view, "goBackButton")->text(), GuiTranslate::translate("back"));
    EXPECT_EQ(label(*view, "contactInfoHeaderLabel").text(), GuiTranslate::translate("contact_info"));
    EXPECT_TRUE(pin().isHidden());
    EXPECT_FALSE(pin().accessibleName().isEmpty());
    // click() works on a hidden button too, so the signal can be tested although the back button
    // starts hidden.
    QSignalSpy back(view.get(), &ContactItemDetailsWidget::contactDetailsOnBackClicked);
    child<QPushButton>(*view, "goBackButton")->click();
    EXPECT_EQ(back.size(), 1);
    // A null selection is allowed and leaves no rows.
    view->onContactSelected(nullptr);
    EXPECT_TRUE(view->rows().isEmpty());
}

TEST_F(ContactDetails, TheRowsFollowTheEntriesThenTheDetailsAndNumbersShowFormattedWithTheirFlags)
{
    // "text" is offered but messaging is off, so a phone row is left with just its call button.
    engine.sdk.handler->offered = {"voiceCall", "text"};
    setPreference("showSmsTab", "never");
    // The entries are deliberately mixed: phone rows must come first in their own order, then the
    // contact's own "tel", mail, web, the "sip" entry without a type name, and the details. The
    // empty "notes" must give no row.
    select(contactOf(R"({"displayName": "Ann Lee", "tel": "+12015550199", "contactEntries": [
        {"type": "email", "label": "work", "uri": "ann@example.test"},
        {"type": "tel", "label": "mobile", "uri": "+12015550100"},
        {"type": "sip", "label": "desk", "uri": "<b>ann</b>@pbx.test"},
        {"type": "tel", "label": "home", "uri": "alice"},
        {"type": "url", "label": "site", "uri": "example.test"}],
        "contactAddresses": [{"street": "1 Main St", "zip": "07030", "city": "Hoboken", "country": "USA"}],
        "notes": "", "company": "Acme", "jobTitle": "Chief"})"));
    // The contact's own "tel" carries no label, so its row is labelled with the translated word
    // "number".
    const std::string number = GuiTranslate::translate("number").toStdString();
    EXPECT_EQ(
        rows(),
        (Lines{"phone_contact|mobile|+1 201-555-0100", "phone_contact|home|alice",
               "phone_contact|" + number + "|+1 201-555-0199",
               "email_contact|work|" + ContactLinks::mailLinkMarkup(QStringLiteral("ann@example.test")).toStdString(),
               "url_contact|site|" + ContactLinks::webLinkMarkup(QStringLiteral("example.test")).toStdString(),
               "|desk|<b>ann</b>@pbx.test", "address_contact||1 Main St\n07030, Hoboken\nUSA", "company_contact||Acme",
               "job_title_contact||Chief"}));
    // With Qt's automatic format, "<b>ann</b>@pbx.test" would be taken for rich text and lose its
    // tags on screen.
    EXPECT_EQ(label(row(5), "detailInfo").textFormat(), Qt::PlainText) << "a value is shown as it is";

    QLabel& flag = label(row(0), "flagPic");
    EXPECT_FALSE(flag.isHidden());
    // The flag is set through the style sheet, so the file name is looked for there.
    // "+12015550100" gives the American flag; "alice" is a phone entry but no number, so its flag
    // stays hidden.
    EXPECT_TRUE(flag.styleSheet().contains(QStringLiteral("flag_usa.png"))) << flag.styleSheet().toStdString();
    EXPECT_TRUE(label(row(1), "flagPic").isHidden()) << "no number, no flag";
    EXPECT_TRUE(label(row(5), "flagPic").isHidden());

    EXPECT_EQ(shownButtons(row(0)), 1) << "the call button; no messaging";
    EXPECT_EQ(shownButtons(row(3)), 0) << "a mail row never has buttons";
    EXPECT_EQ(shownButtons(row(4)), 0);
}

TEST_F(ContactDetails, WebAndMailRowsShowExactlyTheValueAndLinkOnlyToIt)
{
    const struct
    {
        const char* type;
        const char* value;
        QStringList targets;
    } cases[] = {
        {"url", "example.test", {"https://example.test"}},
        {"url", "http://example.test/a", {"http://example.test/a"}},
        {"url", "HTTPS://x.test", {"https://HTTPS://x.test"}},
        {"url",
         "a.test>x</a><a href=file:///usr/bin/xterm>Website",
         {"https://a.test%3Ex%3C/a%3E%3Ca%20href=file:///usr/bin/xterm%3EWebsite"}},
        {"url", "file:///usr/bin/xterm#http://", {}},
        {"url", "javascript:alert(1)//https://", {}},
        {"email", "ann@example.test", {"mailto:ann@example.test?body="}},
        {"email",
         "bob@example.test?attach=/home/u/.ssh/id_rsa&x=",
         {"mailto:bob@example.test%3Fattach%3D%2Fhome%2Fu%2F.ssh%2Fid_rsa%26x%3D?body="}},
        {"email", "x'><a href='file:///etc'>y", {"mailto:x%27%3E%3Ca%20href%3D%27file%3A%2F%2F%2Fetc%27%3Ey?body="}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value);
        // The entry is built from values and not from JSON text, so quotes and brackets in a case
        // need no escaping.
        qor::json::dict entry{{"type", row.type}, {"label", "l"}, {"uri", row.value}};
        Contact contact;
        contact.data["contactEntries"].as_array().push_back(qor::json::value(std::move(entry)));
        select(contact);
        ASSERT_EQ(view->rows().size(), 1);
        // The loop variable "row" hides the fixture's method of that name, hence the explicit
        // this.
        QLabel& info = label(this->row(0), "detailInfo");
        const Links links = linksOf(info.text());
        EXPECT_EQ(links.text, QString::fromUtf8(row.value));
        EXPECT_EQ(links.targets, row.targets);
        // The label opens its links by itself, so the targets compared above are exactly what a
        // click opens.
        EXPECT_TRUE(info.openExternalLinks());
    }
    const QUrl mail = ContactLinks::mailUrl(QStringLiteral("bob@example.test?attach=/home/u/.ssh/id_rsa&x="));
    // The decoded path equals the whole value, and the query holds only "body=", so "attach" never
    // becomes a field of the mail.
    EXPECT_FALSE(QUrlQuery(mail).hasQueryItem(QStringLiteral("attach")));
    EXPECT_EQ(mail.query(), QStringLiteral("body="));
    EXPECT_EQ(mail.path(), QStringLiteral("bob@example.test?attach=/home/u/.ssh/id_rsa&x="));
}

TEST_F(ContactDetails, ARightClickCopiesTheRowAndConfirmsItAndALeftClickOnAMailRowStartsAMail)
{
    OpenedFiles opened;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &opened, "open");
    select(contactOf(R"({"displayName": "Ann", "contactEntries": [
        {"type": "email", "label": "work", "uri": "ann@example.test"},
        {"type": "tel", "label": "mobile", "uri": "+12015550100"},
        {"type": "url", "label": "site", "uri": "example.test"}], "company": "Acme"})"));
    // The rows are numbered as displayed: the phone entry comes second in the JSON but is row 0. A
    // number is copied as formatted, a mail or web row as its bare value without markup.
    const struct
    {
        int row;
        const char* copied;
        const char* confirmation;
    } cases[] = {
        {0, "+1 201-555-0100", "number_copied_to_clipboard"},
        {1, "ann@example.test", "email_copied_to_clipboard"},
        {2, "example.test", "copied_to_clipboard"},
        {3, "Acme", "copied_to_clipboard"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.copied);
        // The previous row's tip is taken down and the loop gets time to run, since a tip left
        // over would spoil the check that none is visible right after the click.
        QToolTip::hideText();
        QTest::qWait(50);
        QTest::mouseClick(&row(entry.row), Qt::RightButton, {}, QPoint(3, 3));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(entry.copied));
        EXPECT_FALSE(QToolTip::isVisible()) << "the confirmation waits 100 ms";
        EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
        EXPECT_EQ(QToolTip::text(), GuiTranslate::translate(entry.confirmation));
    }
    // The right clicks included the mail row, so this shows that copying starts no mail.
    EXPECT_TRUE(opened.urls.isEmpty());
    QTest::mouseClick(&row(0), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(opened.urls.isEmpty()) << "a phone row";
    QTest::mouseClick(&row(1), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toString(), QStringLiteral("mailto:ann@example.test?body="));

    // A row deleted while its confirmation waits shows none.
    QToolTip::hideText();
    // The new selection deletes the row within the 100 ms its confirmation waits. The 200 ms wait
    // then passes the moment at which the tip would have appeared.
    QTest::mouseClick(&row(3), Qt::RightButton, {}, QPoint(3, 3));
    select(contactOf(R"({"displayName": "Bob"})"));
    QTest::qWait(200);
    EXPECT_FALSE(QToolTip::isVisible());
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

// A contact counts as a quick-dial record only with the source "qd" and an "id"; the "qd" contact
// without one can still be pinned. The mode is written before each selection, because the button
// is settled when a contact is selected.
TEST_F(ContactDetails, ThePinButtonShowsInTheEditableModeForAContactThatIsNoQuickDialRecord)
{
    const struct
    {
        const char* mode;
        const char* json;
        bool shown;
    } cases[] = {
        {"editable", R"({"src": "carddav", "contactId": "c1", "displayName": "Ann"})", true},
        {"editable", R"({"src": "qd", "id": "r1", "displayName": "Ann"})", false},
        {"editable", R"({"src": "qd", "displayName": "Ann"})", true},
        {"readOnly", R"({"src": "carddav", "contactId": "c1", "displayName": "Ann"})", false},
        {"disabled", R"({"src": "carddav", "contactId": "c1", "displayName": "Ann"})", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.json);
        setPreference("quickdialMode", row.mode);
        select(contactOf(row.json));
        EXPECT_EQ(!pin().isHidden(), row.shown);
    }
}

TEST_F(ContactDetails, PinningOpensTheQuickDialFormWithTheNumberAskingFirstAmongSeveral)
{
    // The contact has its own "uri" and a different phone entry, yet no picker opens: the form
    // takes "+12015550100", the contact's own.
    select(contactOf(R"({"src": "carddav", "contactId": "c1", "displayName": "Ann Lee", "uri": "+12015550100",
        "contactEntries": [{"type": "tel", "uri": "+12015550101"}]})"));
    pin().click();
    std::vector<ContactAddEditForm*> forms = windows<ContactAddEditForm>();
    ASSERT_EQ(forms.size(), 1u);
    // A QPointer becomes null when its object is deleted, so it shows the moment the old form
    // goes.
    QPointer<ContactAddEditForm> first = forms[0];
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(child<QLineEdit>(*first, "displayNameTextField")->text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(child<QLineEdit>(*first, "uriTextField")->text(), QStringLiteral("+12015550100"));

    select(contactOf(R"({"src": "carddav", "contactId": "c2", "displayName": "Bob", "contactEntries": [
        {"type": "tel", "label": "a", "uri": "+12015550101"}, {"type": "email", "uri": "bob@example.test"},
        {"type": "tel", "label": "b", "uri": "+12015550102"}, {"type": "tel", "label": "c", "uri": "+12015550103"}]})"));
    pin().click();
    EXPECT_TRUE(first) << "the form stays until another opens";
    std::vector<SelectContactUriForm*> pickers = windows<SelectContactUriForm>();
    ASSERT_EQ(pickers.size(), 1u);
    QComboBox* choices = child<QComboBox>(*pickers[0], "selectBox");
    // Four entries give three choices, because the mail address is no number to dial.
    ASSERT_EQ(choices->count(), 3);
    child<QPushButton>(*pickers[0], "cancelButton")->click();
    EXPECT_TRUE(first);
    // The count is still one because the first contact's form is open; cancelling neither closes
    // it nor adds another.
    EXPECT_EQ(windows<ContactAddEditForm>().size(), 1u) << "cancelled: no new form";

    pin().click();
    pickers = windows<SelectContactUriForm>();
    ASSERT_EQ(pickers.size(), 1u) << "the earlier picker was deleted";
    // Index 2 is the third number, so the form must show "+12015550103". Accepting the choice, not
    // opening the picker, is what replaces the old form.
    child<QComboBox>(*pickers[0], "selectBox")->setCurrentIndex(2);
    child<QPushButton>(*pickers[0], "okButton")->click();
    EXPECT_FALSE(first) << "the old form was deleted";
    forms = windows<ContactAddEditForm>();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(child<QLineEdit>(*forms[0], "uriTextField")->text(), QStringLiteral("+12015550103"));

    // A single number is used without asking.
    select(contactOf(R"({"src": "carddav", "contactId": "c3", "displayName": "Carol", "contactEntries": [
        {"type": "tel", "uri": "+12015550104"}]})"));
    pin().click();
    forms = windows<ContactAddEditForm>();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(child<QLineEdit>(*forms[0], "uriTextField")->text(), QStringLiteral("+12015550104"));

    // Without any number the form still opens, with the field empty.
    select(contactOf(R"({"src": "carddav", "contactId": "c4", "displayName": "Dave"})"));
    pin().click();
    forms = windows<ContactAddEditForm>();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(child<QLineEdit>(*forms[0], "uriTextField")->text(), QString()) << "its save is refused";
    // The form is a window of its own, so only destroying the view shows that the view deletes it.
    view.reset();
    EXPECT_TRUE(windows<ContactAddEditForm>().empty()) << "the view owns its form";
}

TEST_F(ContactDetails, ThePictureIsTheLargeAvatarElseTheInitialsOfANameElseTheThemedAvatar)
{
    // The two pictures are separate files, so picturePath() tells which one was chosen: the large
    // one first, and the small one once the large is cleared.
    Contact withPicture = contactOf(R"({"src": "carddav", "contactId": "c1", "displayName": "Ann Lee"})");
    withPicture.avatar = QtText::toPath(picture(folder / "small.png", 32, Qt::red));
    withPicture.largeAvatar = QtText::toPath(picture(folder / "large.png", 150, Qt::blue));
    select(withPicture);
    // These references are used across the later selections, which works because a selection
    // changes the avatar and the disc but does not replace them.
    PortraitLabel& avatar = *child<PortraitLabel>(*view, "contactDetailAvatar");
    QWidget& disc = *child<QWidget>(*view, "contactInitialsContainerWidget");
    EXPECT_FALSE(avatar.isHidden());
    EXPECT_TRUE(disc.isHidden());
    EXPECT_EQ(view->picturePath(), QString::fromStdString((folder / "large.png").string()));
    pin().click();
    std::vector<ContactAddEditForm*> forms = windows<ContactAddEditForm>();
    ASSERT_EQ(forms.size(), 1u);
    // Pinning hands the picture on to the form, whose record then has a portrait with the
    // extension "png".
    EXPECT_EQ(std::string(Softphone::QuickDial::getPortraitExt(forms[0]->record()).c_str()), "png");

    withPicture.largeAvatar = {};
    select(withPicture);
    EXPECT_EQ(view->picturePath(), QString::fromStdString((folder / "small.png").string()));

    select(contactOf(R"({"src": "carddav", "contactId": "c1", "displayName": "Ann Lee"})"));
    EXPECT_TRUE(avatar.isHidden());
    EXPECT_FALSE(disc.isHidden());
    EXPECT_EQ(label(*view, "contactInitialsLabel").text(), QStringLiteral("AL"));
    // The colours are computed from the contact's id, source and name, so the expected pair comes
    // from the same function: the first is the text's colour, the second the disc's.
    const QPair<QString, QString> colours = ContactUtils::initialsColors({"c1", "carddav"}, QStringLiteral("Ann Lee"));
    EXPECT_TRUE(label(*view, "contactInitialsLabel").styleSheet().contains(QStringLiteral("color: ") + colours.first));
    EXPECT_TRUE(label(*view, "contactInitialsLabel").styleSheet().contains(QStringLiteral("font-size: 48px")));
    EXPECT_EQ(disc.styleSheet(),
              QStringLiteral("background-color: %1; color: %1; border-radius: 48px;").arg(colours.second));
    // Initials are no picture file, so the path is empty, unlike the themed avatar below, which
    // reports its icon.
    EXPECT_EQ(view->picturePath(), QString());

    // A name of digits gives no initials, so the avatar comes back with the themed icon.
    select(contactOf(R"({"src": "carddav", "contactId": "c5", "displayName": "12345"})"));
    EXPECT_FALSE(avatar.isHidden());
    EXPECT_TRUE(disc.isHidden());
    EXPECT_EQ(view->picturePath(), Utils::customAvatarIcon());
    // The label may shorten what it displays, so the full text is compared.
    EXPECT_EQ(child<ElidedLabel>(*view, "contactDetailName")->fullText(), QStringLiteral("12345"));
}

TEST_F(ContactDetails, AnotherSelectionDeletesTheOldRowsAndLaysOutTheNewOnesInOrder)
{
    select(contactOf(R"({"displayName": "Ann", "contactEntries": [{"type": "tel", "uri": "+12015550100"}],
        "company": "Acme"})"));
    // The guarded pointers become null when the rows are deleted. No event loop runs between the
    // selection and the check, so the view must delete them directly.
    std::vector<QPointer<ContactInfoWidget>> old(view->rows().begin(), view->rows().end());
    ASSERT_EQ(old.size(), 2u);
    select(
        contactOf(R"({"displayName": "Bob", "nick": "bobby", "contactEntries": [{"type": "url", "uri": "b.test"}]})"));
    for (const QPointer<ContactInfoWidget>& row : old)
        EXPECT_FALSE(row);
    ASSERT_EQ(view->rows().size(), 2);
    QLayout* layout = child<QWidget>(*view, "contactEntriesContainerWidget")->layout();
    // Two rows and one spacer. A spacer left from the first selection would make it four.
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), &row(0));
    EXPECT_EQ(layout->itemAt(1)->widget(), &row(1));
    EXPECT_NE(layout->itemAt(2)->spacerItem(), nullptr) << "the rows at the top";
    // The web entry comes before the nickname, since entries precede details.
    EXPECT_EQ(row(0).entry().uri, QStringLiteral("b.test"));
    EXPECT_EQ(row(1).entry().uri, QStringLiteral("bobby"));
    EXPECT_EQ(layout->contentsMargins(), QMargins());
    EXPECT_EQ(layout->spacing(), 0);
    // A child added to a window already on screen stays invisible until it is shown, so this fails
    // if the new rows are only laid out.
    EXPECT_TRUE(row(0).isVisible());
}
} // namespace
