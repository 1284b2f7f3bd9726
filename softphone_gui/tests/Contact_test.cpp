// The contact row value: a row's identity, the entries shown for a contact in their order, the detail entries and
// the address texts, and the value through Qt's variants and a queued signal.
#include "Contacts/Contact.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QVariant>

#include <string>
#include <vector>

namespace
{
// Unreadable JSON is reported with its text, but the test goes on with the contact as the parser
// left it.
Contact contactOf(const char* json)
{
    Contact contact;
    EXPECT_TRUE(contact.data.parse(json)) << json;
    return contact;
}

// "type|label|value" per entry.
std::vector<std::string> listed(const QList<ContactEntry>& entries)
{
    std::vector<std::string> texts;
    for (const ContactEntry& entry : entries)
        texts.push_back((entry.typeName + QLatin1Char('|') + entry.label + QLatin1Char('|') + entry.uri).toStdString());
    return texts;
}

// Emits a contact by pointer, as the contacts screen hands its selection on.
class ContactSender : public QObject
{
    Q_OBJECT

signals:
    // Only the pointer travels with the signal, so the sender has to keep the contact alive until
    // the receiver has run. The class is declared in a source file, which is why the generated moc
    // file is included at the end.
    void contactSelected(Contact* contactInfo);
};
} // namespace

TEST(ContactModelId, TheIdIsTheContactsOrTheQuickDialRecordsAndTheEmptyOneHasNoRow)
{
    // Only the exact source "qd" takes "id", and without one it stays empty instead of falling
    // back to contactId. "QD" and "google" take contactId and ignore "id". A contactId that is no
    // string, such as 5, counts as absent.
    const struct
    {
        const char* json;
        std::string id;
        std::string source;
    } cases[] = {
        {R"({"src": "qd", "id": "r1", "contactId": "c9"})", "r1", "qd"},
        {R"({"src": "qd", "contactId": "c9"})", "", "qd"},
        {R"({"src": "google", "id": "r1", "contactId": "c9"})", "c9", "google"},
        {R"({"src": "QD", "id": "r1", "contactId": "c9"})", "c9", "QD"},
        {R"({"src": "carddav", "displayName": "Ann"})", "", "carddav"},
        {R"({"contactId": 5})", "", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.json);
        const ModelId id(contactOf(row.json), 7);
        EXPECT_EQ(std::string(id.id.c_str()), row.id);
        EXPECT_EQ(std::string(id.source.c_str()), row.source);
        EXPECT_EQ(id.row, 7);
    }
    // A default identifier has row -1, which is no valid row.
    const ModelId none;
    EXPECT_TRUE(none.id.empty());
    EXPECT_TRUE(none.source.empty());
    EXPECT_EQ(none.row, -1);
}

TEST(ContactEntries, NumbersThenTheTopLevelNumberThenMailWebAndOtherEntriesEachInArrayOrder)
{
    // The array mixes the types on purpose, so that grouping by type and keeping the array's order
    // within a type can be told apart.
    const Contact contact = contactOf(R"({"displayName": "Ann Lee", "tel": "+12015550199", "contactEntries": [
        {"type": "url", "label": "site", "uri": "example.test"},
        {"type": "tel", "label": "mobile", "uri": "+12015550100"},
        {"type": "sip", "label": "desk", "uri": "ann@pbx.test"},
        {"type": "email", "label": "work", "uri": "ann@example.test"},
        {"type": "TEL", "label": "upper", "uri": "+1"},
        {"type": "tel", "uri": "+12015550101"},
        {"label": "bare"},
        "not an object"]})");
    // The top-level number has no label of its own and gets the translated word, so the expected
    // text goes through the same translation.
    const std::string number = GuiTranslate::translate("number").toStdString();
    // Types are compared by case: "TEL" lands among the others with an empty type name, beside
    // "sip". An array item that is no object still gives an entry, with all three texts empty.
    EXPECT_EQ(
        listed(contact.displayEntries()),
        (std::vector<std::string>{"phone_contact|mobile|+12015550100", "phone_contact||+12015550101",
                                  "phone_contact|" + number + "|+12015550199", "email_contact|work|ann@example.test",
                                  "url_contact|site|example.test", "|desk|ann@pbx.test", "|upper|+1", "|bare|", "||"}));
    // Only the array is read here, so the top-level number +12015550199 is missing.
    EXPECT_EQ(listed(contact.entriesOfType("tel")),
              (std::vector<std::string>{"phone_contact|mobile|+12015550100", "phone_contact||+12015550101"}));
    EXPECT_EQ(listed(contact.entriesOfType("sip")), (std::vector<std::string>{"|desk|ann@pbx.test"}));

    EXPECT_TRUE(contactOf(R"({"tel": ""})").displayEntries().isEmpty());
    // A contactEntries value that is an object instead of an array counts as no entries.
    EXPECT_TRUE(contactOf(R"({"contactEntries": {"type": "tel"}})").displayEntries().isEmpty());
}

TEST(ContactEntries, AnAddressEndsEachLineThatIsSetAndEmptyDetailsAreLeftOut)
{
    const Contact contact = contactOf(R"({"contactAddresses": [
        {"street": "1 Main St", "zip": "07030", "city": "Hoboken", "country": "USA"},
        {"city": "Prague", "country": "Czechia"},
        {"zip": "110 00"},
        {"street": "2 Side St", "state": "NJ"},
        {}],
        "notes": "met at the fair", "company": "", "nick": "annie", "jobTitle": "Chief", "departmentName": "Sales"})");
    // Street, city and state end with a line break and the zip with a comma and a space, whatever
    // follows. A zip alone therefore gives "110 00, ", and street and state give "2 Side
    // St\nNJ\n". The empty address keeps its place as an empty text.
    EXPECT_EQ(contact.formattedAddresses(),
              (QStringList{"1 Main St\n07030, Hoboken\nUSA", "Prague\nCzechia", "110 00, ", "2 Side St\nNJ\n", ""}));
    // Five addresses give four entries because the empty one is left out, as is the empty company.
    // The others follow in a fixed order: addresses, notes, nickname, job title, department.
    EXPECT_EQ(listed(contact.infoEntries()),
              (std::vector<std::string>{
                  "address_contact||1 Main St\n07030, Hoboken\nUSA", "address_contact||Prague\nCzechia",
                  "address_contact||110 00, ", "address_contact||2 Side St\nNJ\n", "notes_contact||met at the fair",
                  "nickname_contact||annie", "job_title_contact||Chief", "department_contact||Sales"}));
    // A company that is a number counts as not set, and the display name is no detail entry.
    EXPECT_TRUE(contactOf(R"({"displayName": "Bob", "company": 3})").infoEntries().isEmpty());
}

TEST(ContactValue, TravelsInAVariantAndByPointerThroughAQueuedSignal)
{
    softphone_test::OffscreenApplication offscreen;
    // Registered by name so that a queued connection can store the argument and
    // QMetaType::fromName can find the pointer type.
    qRegisterMetaType<Contact>("Contact");
    qRegisterMetaType<Contact*>("Contact*");
    Contact contact = contactOf(R"({"src": "qd", "id": "r1", "displayName": "Ann"})");
    // Priority and avatar are set beside the JSON data, so the variant has to carry them too.
    contact.priority = 40;
    contact.avatar = QtText::toPath(QStringLiteral("/tmp/a.png"));

    const QVariant variant = QVariant::fromValue(contact);
    EXPECT_STREQ(variant.metaType().name(), "Contact");
    const Contact back = variant.value<Contact>();
    EXPECT_EQ(back.displayName(), QStringLiteral("Ann"));
    EXPECT_EQ(back.priority, 40);
    EXPECT_EQ(QtText::fromPath(back.avatar), QStringLiteral("/tmp/a.png"));
    EXPECT_TRUE(QMetaType::fromName("Contact*").isValid());

    ContactSender sender;
    QObject receiver;
    Contact* received = nullptr;
    QObject::connect(
        &sender, &ContactSender::contactSelected, &receiver, [&](Contact* c) { received = c; }, Qt::QueuedConnection);
    // A queued emission only posts an event; the receiver runs when the events are processed. It
    // then gets the very address that was sent, not a copy of the contact.
    emit sender.contactSelected(&contact);
    EXPECT_EQ(received, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, &contact);
}

#include "Contact_test.moc"
