// The contact lists' models over the real contact store and index of the scripted SDK: rows in pages around the row
// shown, searches word by word through the index, hits gone from the store, the quick-dial entries as contacts, and
// both models under Qt's model checks.
#include "ContactIndexTestSupport.h"
// The one definition of this program's suppressions: beside the index's library, the sound server client's context,
// which the media framework's device probe keeps until the process ends (the tone players' tests).
#define QOR_TEST_PROGRAM_LEAKS "leak:libpulse.so\n"
#include "Index_TestLibraryLeaks.h"
#include "Interface_TestEngine.h"
#include "qor_test_incidents.h"

#include "Index/Index_Query.h"
#include "QuickDial/QuickDial_Storage.h"

#include "ContactPictureTestSupport.h"
#include "Contacts/ContactViewModels.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QImage>
#include <QSignalSpy>

#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace
{

// The warnings of Qt's model checks while it lives.
class ModelWarnings
{
public:
    // The message handler is global to the process, and installing one returns the one before it.
    // That is kept so the destructor can put it back; two of these alive at once would have to end
    // in reverse order.
    ModelWarnings() { mPrevious = qInstallMessageHandler(&ModelWarnings::keep); }
    ~ModelWarnings() { qInstallMessageHandler(mPrevious); }
    // Static because Qt calls the handler as a plain function with no object passed along. The
    // texts therefore outlive the object, and a test clears them before it starts listening.
    static inline std::vector<std::string> kept;

private:
    static void keep(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Debug and info output is dropped, everything more severe is kept. Nothing is passed on
        // to the previous handler, so a kept warning shows up only through the test's own check.
        if (type != QtDebugMsg && type != QtInfoMsg)
            kept.push_back(text.toStdString());
    }
    QtMessageHandler mPrevious = nullptr;
};
using softphone_test::contactRecord;
using softphone_test::people;

std::string name(const Contact& contact)
{
    return contact.displayName().toStdString();
}

class ContactViewModelsTest : public ::testing::Test
{
protected:
    // A failed assertion leaves only this helper, not the test that called it, and store then
    // stays null.
    void open(std::vector<qor::json::dict> contacts)
    {
        ASSERT_TRUE(indexed.open(sdk, std::move(contacts)));
        store = indexed.store;
    }

    // Declared first so that the application exists before the other members and is destroyed
    // after them.
    softphone_test::OffscreenApplication offscreen;
    softphone_test::IndexedContacts indexed;
    Softphone::test::SdkEngine sdk;
    // Borrowed from indexed and not deleted here; null until open() has succeeded.
    softphone_test::CountingStore* store = nullptr;
};
} // namespace

TEST_F(ContactViewModelsTest, AnEmptySourceHasNoRowsAndAReloadTellsOnlyAChangedCount)
{
    open(people(3));
    // The three people belong to source "a", so a model on "b" starts with no rows.
    ContactViewModel model("b");
    EXPECT_EQ(model.rowCount(), 0);
    // A row that does not exist gives a contact without data instead of failing.
    EXPECT_EQ(model.item(0).data.size(), 0);
    QSignalSpy counted(&model, &ContactViewModel::contactsCountChanged);
    model.reload({});
    EXPECT_EQ(counted.count(), 0) << "0 rows before and after";
    model.reload("a");
    EXPECT_EQ(model.contactCount(), 3);
    EXPECT_EQ(counted.count(), 1);
    model.reload({});
    EXPECT_EQ(model.sourceId(), qor::string("a")) << "an empty source keeps the one listed";
    EXPECT_EQ(counted.count(), 1);
    model.reload("b");
    EXPECT_EQ(counted.count(), 2) << "3 rows before, none now";
    // Qt asks with a valid parent for the children of that row. A flat list has to answer 0 there,
    // or a view could take the rows for a tree.
    EXPECT_EQ(model.rowCount(model.index(0)), 0) << "a row has no children";
}

TEST_F(ContactViewModelsTest, RowsComeInWindowsOfAHundredAroundTheRowAsked)
{
    open(people(500));
    ContactViewModel model("a");
    ASSERT_EQ(model.contactCount(), 500);
    // An identifier taken from a row leads back to that row while the row is inside the loaded
    // window.
    EXPECT_EQ(model.rowOf(ModelId(model.item(0), 0)), 0);
    const std::vector<std::pair<int32_t, int32_t>> first{{0, 100}};
    // The store notes each enumeration as first row and number of rows. The count of 500 is known
    // although only the first 100 rows have been read.
    EXPECT_EQ(store->ranges, first);
    EXPECT_EQ(name(model.item(99)), "Person 099");
    EXPECT_EQ(store->ranges.size(), 1u) << "a row inside the window needs no enumeration";

    // Row 120 lies outside 0 to 99, so a new window is read that starts 50 rows before it: 120 -
    // 50 = 70, which covers rows 70 to 169.
    EXPECT_EQ(name(model.item(120)), "Person 120");
    ASSERT_EQ(store->ranges.size(), 2u);
    EXPECT_EQ(store->ranges.back(), std::make_pair(70, 100));
    // The window's bounds, as the identifiers' rows say.
    for (const auto& [row, expected] : std::vector<std::pair<int, int>>{{69, -1}, {70, 70}, {169, 169}, {170, -1}}) {
        // Only the row is set; id and source stay empty. This model finds the row by its number
        // and answers -1 for one outside the window.
        ModelId id;
        id.row = row;
        EXPECT_EQ(model.rowOf(id), expected) << row;
    }
    // The window starts at 480 - 50 = 430, and of the 500 rows only 70 are left from there.
    EXPECT_EQ(name(model.item(480)), "Person 480");
    EXPECT_EQ(store->ranges.back(), std::make_pair(430, 70)) << "cut at the end";
    // The first row of the window belongs to it, so the enumerations stay at three.
    EXPECT_EQ(name(model.item(430)), "Person 430");
    EXPECT_EQ(store->ranges.size(), 3u);
    EXPECT_EQ(model.item(500).data.size(), 0) << "past the rows";

    // An empty source keeps "a" listed but still resets the model. Row 430 was in the window a
    // moment ago and is not found afterwards.
    model.reload({});
    ModelId shown;
    shown.row = 430;
    EXPECT_EQ(model.rowOf(shown), -1) << "a reset drops the window";
}

TEST_F(ContactViewModelsTest, ASearchListsTheContactsOfTheSourceMatchingEveryWord)
{
    // The records match in different ways: c2 has "Lee" only as the start of its company, c3 has
    // the words in reverse order and "Ann" as a prefix, c5 has "lee" inside a mail address. c4
    // lacks "ann", and c6 would match but lies in another source.
    std::vector<qor::json::dict> contacts = {
        contactRecord(R"({"src": "a", "contactId": "c1", "displayName": "Ann Lee", "avatar": "c1pic",
                      "contactEntries": [{"type": "tel", "uri": "555"}]})"),
        contactRecord(R"({"src": "a", "contactId": "c2", "displayName": "Ann Smith", "company": "Leeward"})"),
        contactRecord(R"({"src": "a", "contactId": "c3", "displayName": "Lee Annabel"})"),
        contactRecord(R"({"src": "a", "contactId": "c4", "displayName": "Bob Lee",
                      "contactEntries": [{"type": "tel", "uri": "+4912345678"}]})"),
        contactRecord(R"({"src": "a", "contactId": "c5", "displayName": "Zoë Ann",
                      "contactEntries": [{"type": "email", "uri": "zoe@lee.example"}]})"),
        contactRecord(R"({"src": "b", "contactId": "c6", "displayName": "Ann Lee"})"),
    };
    open(std::move(contacts));
    ContactViewModel model("a");
    // Made after the model, so the first listing of five rows is not counted.
    QSignalSpy counted(&model, &ContactViewModel::contactsCountChanged);
    qor_test::incident_recorder log;

    // Sorted by id, so the expected lists do not depend on the order in which the index returns
    // its hits.
    const auto hits = [&model] {
        std::vector<std::string> names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.push_back(model.item(row).data.get("contactId").get_string().c_str());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Blank text lists the whole source. "4567" is found in the middle of c4's number +4912345678,
    // and "zoe" finds "Zoë" without its diacritic.
    const struct
    {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {"  ", {"c1", "c2", "c3", "c4", "c5"}},
        {"ann lee", {"c1", "c2", "c3", "c5"}},
        {" lee  ANN ", {"c1", "c2", "c3", "c5"}},
        {"4567", {"c4"}},
        {"zoe", {"c5"}},
        {"nobody", {}},
    };
    for (const auto& row : cases) {
        model.search(QString::fromUtf8(row.text));
        EXPECT_EQ(model.searchText(), QString::fromUtf8(row.text));
        EXPECT_EQ(hits(), row.ids) << row.text;
        // The logged number is that of the hits, for blank text too. The log is cleared after
        // every case so that a line from an earlier search cannot satisfy a later one.
        EXPECT_EQ(log.count("Contacts filtered - " + std::to_string(row.ids.size())), 1) << row.text;
        log.clear();
    }
    EXPECT_EQ(counted.count(), 3) << "5 rows, 5 again, then 4, 4 again, 1, 1 again, 0";

    // A hit's picture is the store's file; a contact gone from the store gives an empty row.
    model.search(QStringLiteral("ann"));
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.item(row).data.get("contactId").get_string() == qor::string("c1")) {
            EXPECT_EQ(model.item(row).avatar.to_native(), sdk.root->contacts->avatarPath("a", "c1pic").to_native());
        }
    // The model keeps its hits when the source leaves the store, so the number of rows stays. The
    // contact behind a row is looked up when the row is asked for, and by then it is gone.
    const int before = model.rowCount();
    qor::array<qor::string> removed;
    removed.push_back("a");
    store->updateSources({}, removed);
    ASSERT_EQ(model.rowCount(), before);
    EXPECT_EQ(model.item(0).data.size(), 0);

    model.search({});
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_EQ(model.rowCount(), 0) << "an empty text reloads the source, which the store no longer has";
}

TEST_F(ContactViewModelsTest, QuickDialEntriesAreContactsOfTheirOwnSearchedByName)
{
    sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    // Builds a record as the storage takes it: the id as an attribute, uri and displayName as
    // children. A null name leaves the displayName child out altogether. The tree is returned
    // because the portrait is given to it later.
    const auto record = [quickDial](const char* id, const char* uri, const char* name) {
        qor::xml::tree made(qor::stable_string::intern("item"));
        made.attributes["id"] = qor::stable_string::intern(id);
        made.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
        if (name)
            made.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name));
        EXPECT_TRUE(quickDial->applyRecord(made)) << id;
        return made;
    };
    record("q1", "sip:bobby@example.com", "bobby");
    record("q2", "+15550100", nullptr);
    qor::xml::tree pictured = record("q3", "sip:carol@example.com", "Carol");
    const QString portrait = softphone_test::givePortrait(*quickDial, pictured, softphone_test::contactPicture());
    ASSERT_FALSE(portrait.isEmpty());

    QuickDialContactViewModel model;
    QSignalSpy counted(&model, &QuickDialContactViewModel::contactsCountChanged);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.sourceState(), 3);
    const Contact bobby = model.item(0);
    // The fixed source "qd" marks the contact as a quick-dial entry, and the record's id is given
    // both as "id" and as "contactId".
    EXPECT_EQ(bobby.data.get("src").get_string(), qor::string("qd"));
    EXPECT_EQ(bobby.data.get("id").get_string(), qor::string("q1"));
    EXPECT_EQ(bobby.data.get("contactId").get_string(), qor::string("q1"));
    EXPECT_EQ(bobby.text("uri"), QStringLiteral("sip:bobby@example.com"));
    // The address stands unchanged under "tel" as well, even when it is a SIP address.
    EXPECT_EQ(bobby.text("tel"), QStringLiteral("sip:bobby@example.com"));
    EXPECT_TRUE(bobby.avatar.empty());
    EXPECT_EQ(name(model.item(1)), "+15550100") << "no name: the number";
    const Contact carol = model.item(2);
    EXPECT_EQ(QtText::fromUtf8(carol.avatar.to_native()), portrait);
    EXPECT_EQ(carol.largeAvatar.to_native(), carol.avatar.to_native());
    // Here the record id decides, while ContactViewModel goes by the row number; the 7 is no row
    // of this model at all.
    EXPECT_EQ(model.rowOf(ModelId(carol, 7)), 2) << "found by record id, not by the row it was taken at";
    ModelId other = ModelId(carol, 2);
    // Row 2 exists, but an unknown id gives -1 with no fallback to the row.
    other.id = "q9";
    EXPECT_EQ(model.rowOf(other), -1);

    model.search(QStringLiteral("BOB"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(name(model.item(0)), "bobby");
    EXPECT_EQ(model.searchText(), QStringLiteral("BOB"));
    // The text may stand anywhere in the name, and case does not count. The contact index, in
    // contrast, matches names from their start.
    model.search(QStringLiteral("arol"));
    EXPECT_EQ(model.rowCount(), 1);
    model.search(QStringLiteral("5550100"));
    EXPECT_EQ(model.rowCount(), 0) << "the name alone is searched";
    model.reload({});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.searchText().isEmpty());
    // The rows went 3, 1, 1, 0 and back to 3 without the signal, unlike in ContactViewModel, which
    // tells a count changed by a search.
    EXPECT_EQ(counted.count(), 0);
}

TEST_F(ContactViewModelsTest, BothModelsGiveTheirRowsOnlyUnderTheUserRoleAndPassQtsChecks)
{
    open(people(150));
    sdk.engine.context.createQuickDialStorage();
    qor::xml::tree record(qor::stable_string::intern("item"));
    record.attributes["id"] = qor::stable_string::intern("q1");
    record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern("123"));
    ASSERT_TRUE(sdk.engine.context.getQuickDialStorage()->applyRecord(record));

    ContactViewModel contacts("a");
    QuickDialContactViewModel quickDial;
    // Cleared before listening starts, and the handler is in place before the first tester is
    // made, because a tester runs its checks already in its constructor.
    ModelWarnings::kept.clear();
    const ModelWarnings warnings;
    for (ContactViewModelBase* model : std::initializer_list<ContactViewModelBase*>{&contacts, &quickDial}) {
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
        const QModelIndex first = model->index(0, 0);
        EXPECT_FALSE(model->data(first, 0).isValid()) << "no display role";
        EXPECT_FALSE(model->data(first, Qt::DecorationRole).isValid());
        EXPECT_FALSE(model->data(QModelIndex(), Qt::UserRole).isValid());
        ASSERT_TRUE(model->data(first, Qt::UserRole).canConvert<Contact>());
        EXPECT_EQ(model->data(first, Qt::UserRole).value<Contact>().data.get("contactId").get_string(),
                  model->item(0).data.get("contactId").get_string());
        // The tester is still attached, so the model's changes during a search and a reload are
        // checked as well.
        model->search(QStringLiteral("1"));
        model->reload({});
    }
    EXPECT_EQ(ModelWarnings::kept, std::vector<std::string>());
    EXPECT_EQ(contacts.sourceState(), sdk.root->contacts->sourceState("a"));
}

TEST(ContactViewModelQuery, TheSourceAndForEveryWordAFourWayCondition)
{
    using Query = Softphone::Index::Query;
    // "and(...)", "or(...)", or "field<kind>value" with = exact, ^ prefix and ~ wildcard.
    const std::function<std::string(const Query&)> text = [&text](const Query& query) {
        // The kind alone tells which class a query is, so it decides the cast. An operator writes
        // its children by calling this function again, which is why it is held in a std::function.
        if (query.kind == Query::AndKind || query.kind == Query::OrKind) {
            std::string out = query.kind == Query::AndKind ? "and(" : "or(";
            const auto& children = static_cast<const Query::Operator&>(query).children;
            for (int32_t i = 0; i < children.size(); ++i)
                out += (i ? "," : "") + text(*children[i]);
            return out + ")";
        }
        const auto& value = static_cast<const Query::Value&>(query);
        const char* kind = query.kind == Query::ExactKind ? "=" : query.kind == Query::PrefixKind ? "^" : "~";
        return std::string(value.field.c_str()) + kind + value.value.c_str();
    };
    // Blank text leaves the source as the sole condition. Spaces and tabs part the words, and
    // "Lee" keeps its capital. Names and company are matched by prefix, the entries by a wildcard
    // on both sides, so digits from the middle of a number are found.
    const struct
    {
        const char* search;
        std::string query;
    } cases[] = {
        {"  ", "and(source=a)"},
        {"4567",
         "and(source=a,or(displayName^4567,displayNameWithoutDiacritics^4567,company^4567,contactEntries~*4567*))"},
        {" ann  Lee\t",
         "and(source=a,or(displayName^ann,displayNameWithoutDiacritics^ann,company^ann,contactEntries~*ann*),"
         "or(displayName^Lee,displayNameWithoutDiacritics^Lee,company^Lee,contactEntries~*Lee*))"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(text(*ContactViewModel::searchQuery("a", QString::fromUtf8(row.search))), row.query) << row.search;
}
