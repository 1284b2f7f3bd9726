// The busy-lamp sources of the accounts: the entries that a source keeps watched, the matching of a query, the
// comparison of two lists, the moves between the accounts of a settings document, the provisioned list and the
// conversion of the older form.
#include "Blf/Blf_Sources.h"

#include "Blf_TestSources.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::ref;
using Registrator::test::text;
namespace Blf = Softphone::BlfSources;
using Softphone::BlfSources::test::describe;

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; after
// a parse failure the test goes on with whatever the tree holds.
qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(ref(xml))) << xml;
    return tree;
}

// Entries in order, each "uri" then its sources; "-" stands for an entry without "uri".
std::string blfXml(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out = "<blf>";
    // The URI and the sources go in unescaped, so both must already be valid XML; the sources are
    // markup themselves.
    for (const auto& [uri, sources] : entries)
        out += "<entry>" + (uri == "-" ? std::string() : "<uri>" + uri + "</uri>") + "<sources>" + sources +
               "</sources></entry>";
    return out + "</blf>";
}

// Follows one list through additions and removals: sip:101 survives losing qd:q1 because
// contacts:c7 still holds it, and its entry goes with that last source.
TEST(BlfSources, AnEntryStaysWhileOneOfItsSourcesRemains)
{
    qor::xml::tree blf(qor::stable_string::intern("blf"));
    Blf::addSource("sip:101@pbx", "qd", "q1", blf);
    Blf::addSource("sip:101@pbx", "contacts", "c7", blf);
    // An empty id leaves the attribute out, which describe shows as "extProv" without a colon.
    Blf::addSource("sip:102@pbx", "extProv", {}, blf);
    EXPECT_EQ(describe(blf), "sip:101@pbx[qd:q1 contacts:c7] sip:102@pbx[extProv]");
    Blf::removeSource("sip:101@pbx", "qd", "q1", blf);
    EXPECT_EQ(describe(blf), "sip:101@pbx[contacts:c7] sip:102@pbx[extProv]");
    Blf::removeSource("sip:101@pbx", "contacts", "c7", blf);
    EXPECT_EQ(describe(blf), "sip:102@pbx[extProv]");
    // Compares addresses, not contents: entryFor must hand back the element inside the list, so
    // that a change through the reference reaches the list.
    EXPECT_EQ(&Blf::entryFor("sip:102@pbx", blf), &blf.children[0]);
    const qor::xml::tree* made = &Blf::entryFor("sip:103@pbx", blf);
    // ASSERT, because the next line indexes the second child.
    ASSERT_EQ(blf.children.size(), 2);
    EXPECT_EQ(made, &blf.children[1]) << "appended, empty";
    EXPECT_TRUE(made->children.empty());
}

TEST(BlfSources, AQueryMatchesASourceOfItsTypeWithoutIdOrWithItsId)
{
    // Four entries at indexes 0 to 3, two of them for the same URI, so an answer of 4, the number
    // of entries, means not found.
    const qor::xml::tree blf =
        parsed(blfXml({{"sip:1@pbx", R"(<source type="extProv"/>)"},
                       {"sip:2@pbx", R"(<source type="qd" id="q1"/>)"},
                       {"sip:2@pbx", R"(<source type="contacts" id="c7"/><source type="qd" id=""/>)"},
                       {"-", R"(<source type="qd" id="q9"/>)"}}));
    // A source without "id" answers a query with any id, as extProv does for "any". An "id" that
    // is present but empty is no such wildcard: qd with "q2" passes over both sip:2 entries and
    // gives 4, while qd with "" skips q1 and stops at index 2. An empty URI finds the entry that
    // has none.
    const struct
    {
        const char* uri;
        const char* type;
        const char* id;
        int32_t index;
    } rows[] = {
        {"sip:1@pbx", "extProv", "", 0},
        {"sip:1@pbx", "extProv", "any", 0},
        {"sip:1@pbx", "qd", "", 4},
        {"sip:2@pbx", "qd", "q1", 1},
        {"sip:2@pbx", "qd", "q2", 4},
        // Every entry of the URI is looked at, not only the first.
        {"sip:2@pbx", "contacts", "c7", 2},
        {"sip:2@pbx", "qd", "", 2},
        {"", "qd", "q9", 3},
        {"sip:3@pbx", "qd", "q1", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " " + row.type + ":" + row.id);
        EXPECT_EQ(Blf::indexOfSource(row.uri, row.type, row.id, blf), row.index);
        // Ties the two functions together: hasSource must be true exactly when the index lies
        // inside the list.
        EXPECT_EQ(Blf::hasSource(row.uri, row.type, row.id, blf), row.index < 4);
    }
}

TEST(BlfSources, RemovingASourceThatIsNotThereChangesNothing)
{
    const qor::xml::tree before = parsed(blfXml({{"sip:1@pbx", R"(<source type="qd" id="q1"/>)"}}));
    // The rows differ from the held source in one part at a time: the URI, the id, then the type.
    // A removal that ignored one of the three would empty the list in that row.
    const struct
    {
        const char* uri;
        const char* type;
        const char* id;
    } rows[] = {{"sip:9@pbx", "qd", "q1"}, {"sip:1@pbx", "qd", "q2"}, {"sip:1@pbx", "contacts", "q1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " " + row.type + ":" + row.id);
        // A fresh copy for the row, so that the comparison covers the whole tree and no row sees
        // the effect of an earlier one.
        qor::xml::tree blf = before;
        Blf::removeSource(row.uri, row.type, row.id, blf);
        EXPECT_EQ(blf, before);
    }
}

TEST(BlfSources, TwoListsDifferInLengthOrInTheirSortedUris)
{
    // Builds an account whose "blf" element watches the given URIs, each through a qd source; "-"
    // makes an entry without "uri".
    const auto account = [](const std::vector<std::string>& uris) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& uri : uris)
            entries.push_back({uri, R"(<source type="qd"/>)"});
        Softphone::Account::Xml element = Registrator::test::element();
        element.children.add(parsed(blfXml(entries)));
        return Registrator::Account(element, Registrator::test::Globals().container);
    };
    // Order does not count but repetition does: a, a, b against a, b differs in length, and a, a
    // against a, b has equal length but differs once sorted.
    const struct
    {
        std::vector<std::string> a, b;
        bool differ;
    } rows[] = {
        {{}, {}, false},
        {{"sip:a", "sip:b"}, {"sip:b", "sip:a"}, false},
        {{"sip:a", "sip:a", "sip:b"}, {"sip:a", "sip:b"}, true},
        {{"sip:a", "sip:a"}, {"sip:a", "sip:b"}, true},
        {{"sip:a"}, {"sip:ab"}, true},
        // An entry without "uri" is no watched URI.
        {{"sip:a", "-"}, {"sip:a"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Blf::urisDiffer(account(row.a), account(row.b)), row.differ);
        // The same pair the other way round, since the answer must not depend on which account
        // comes first.
        EXPECT_EQ(Blf::urisDiffer(account(row.b), account(row.a)), row.differ);
    }
    // monitoredUris keeps the order of the entries, sip:b before sip:a, and leaves out the one
    // without "uri"; the sorting belongs to the comparison alone.
    const qor::array<qor::string> uris = Blf::monitoredUris(account({"sip:b", "-", "sip:a"}));
    ASSERT_EQ(uris.size(), 2);
    EXPECT_EQ(text(uris[0]), "sip:b");
    EXPECT_EQ(text(uris[1]), "sip:a");
    EXPECT_TRUE(Blf::monitoredUris(Registrator::test::Globals().account()).empty());
}

TEST(BlfSources, TheProvisionedListReplacesOnlyTheProvisionedSources)
{
    // Covers an entry held by provisioning alone, one held by a user source, one held by both, and
    // one whose source is of another provisioned type, which the sync must leave alone.
    const std::string held = blfXml({{"sip:1", R"(<source type="extProv"/>)"},
                                     {"sip:2", R"(<source type="qd" id="q1"/>)"},
                                     {"sip:3", R"(<source type="extProv"/><source type="contacts" id="c7"/>)"},
                                     {"sip:4", R"(<source type="broadsoft xsi"/>)"}});
    // With the list sip:1 and sip:5, sip:1 stays, sip:3 loses extProv but is kept by contacts:c7,
    // and sip:5 is appended. With sip:3 and sip:1 nothing changes, although the order differs from
    // the held one.
    const struct
    {
        const char* name;
        std::string list;
        std::string expected;
        bool changed;
    } rows[] = {
        {"empty list", "<blf/>", "sip:2[qd:q1] sip:3[contacts:c7] sip:4[broadsoft xsi]", true},
        {"one kept, one added", "<blf><uri>sip:1</uri><uri>sip:5</uri></blf>",
         "sip:1[extProv] sip:2[qd:q1] sip:3[contacts:c7] sip:4[broadsoft xsi] sip:5[extProv]", true},
        {"the same", "<blf><uri>sip:3</uri><uri>sip:1</uri></blf>",
         "sip:1[extProv] sip:2[qd:q1] sip:3[extProv contacts:c7] sip:4[broadsoft xsi]", false},
        {"an entry gains the source", "<blf><uri>sip:1</uri><uri>sip:3</uri><uri>sip:4</uri></blf>",
         "sip:1[extProv] sip:2[qd:q1] sip:3[extProv contacts:c7] sip:4[broadsoft xsi extProv]", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qor::xml::tree blf = parsed(held);
        // Set in every row, including the one that expects false: dropping this attribute does not
        // count as a change in the returned value.
        blf.attributes["source"] = qor::stable_string::intern("extProv");
        EXPECT_EQ(Blf::syncProvisionedUris(parsed(row.list), blf), row.changed);
        EXPECT_EQ(describe(blf), row.expected);
        EXPECT_TRUE(blf.attributes.empty()) << "the older form's attribute goes";
    }
    // A default-constructed tree still gets its element name, even though the sync reports no
    // change.
    qor::xml::tree none;
    EXPECT_FALSE(Blf::syncProvisionedUris(parsed("<blf/>"), none));
    EXPECT_EQ(text(none.name), "blf");
}

// Three accounts a1, a2, a3 in a settings document, each with its "blf" element as given.
struct AccountsFixture : ::testing::Test
{
    // Declared before the settings, so it is destroyed after them and the folder outlives the
    // object made from it.
    PreferenceKeys::test::SettingsFolder folder;
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();

    // Ids follow the position, a1 for the first string. An empty string gives an account with no
    // "blf" element. The whole document is replaced, so a test can call this again for its next
    // row.
    void build(const std::vector<std::string>& blfs)
    {
        std::string document = "<settings><accounts>";
        for (size_t i = 0; i < blfs.size(); ++i)
            document += "<account id=\"a" + std::to_string(i + 1) + "\">" + blfs[i] + "</account>";
        settings->replaceDocument(parsed(document + "</accounts></settings>"));
    }
    // Each account's sources, as the document to be saved holds them.
    std::vector<std::string> stored() const
    {
        std::vector<std::string> out;
        // An account without a "blf" element and one with an empty element both come out as "", so
        // the expectations do not tell them apart.
        for (const qor::xml::tree& account : settings->getTree().children.get("accounts").children)
            out.push_back(describe(account.children.get("blf")));
        return out;
    }
};

TEST_F(AccountsFixture, AssigningASourceMovesItToTheAccount)
{
    const std::string qd = R"(<source type="qd" id="q1"/>)";
    const std::string both = blfXml({{"sip:1", qd + R"(<source type="contacts" id="c7"/>)"}});
    // In the first row a1 loses its only source and with it the entry, a2 gains the source, and a3
    // keeps sip:1 through contacts:c7. When the target already has the source, the copy in a2
    // stays where it is. A missing target must not cost a1 its source, so nothing is removed
    // before the target is known to exist.
    const struct
    {
        const char* name;
        std::vector<std::string> blfs;
        const char* uri;
        const char* target;
        std::vector<std::string> expected;
    } rows[] = {
        {"from the other accounts",
         {blfXml({{"sip:1", qd}}), "", both},
         "sip:1",
         "a2",
         {"", "sip:1[qd:q1]", "sip:1[contacts:c7]"}},
        {"to an account without list", {"", ""}, "sip:1", "a1", {"sip:1[qd:q1]", ""}},
        {"already there", {both, blfXml({{"sip:1", qd}})}, "sip:1", "a1", {"sip:1[qd:q1 contacts:c7]", "sip:1[qd:q1]"}},
        {"a missing target", {blfXml({{"sip:1", qd}}), ""}, "sip:1", "a9", {"sip:1[qd:q1]", ""}},
        {"an empty uri", {"", ""}, "", "a1", {"", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        build(row.blfs);
        Blf::assignSource(*settings, row.uri, "qd", "q1", row.target);
        EXPECT_EQ(stored(), row.expected);
    }
    // Removal touches the named account alone: a2 keeps its own qd:q1 for the same URI. The calls
    // with an unknown account and an unwatched URI must pass without effect.
    build({both, blfXml({{"sip:1", qd}})});
    Blf::removeSourceFromAccount(*settings, "sip:1", "qd", "q1", "a1");
    Blf::removeSourceFromAccount(*settings, "sip:1", "qd", "q1", "a9");
    Blf::removeSourceFromAccount(*settings, "sip:2", "qd", "q1", "a2");
    EXPECT_EQ(stored(), (std::vector<std::string>{"sip:1[contacts:c7]", "sip:1[qd:q1]"}));
}

TEST_F(AccountsFixture, TheWatchingAccountIsFoundWithoutMakingAnEntry)
{
    // The account without a list comes first, so the search has to go on past it. sip:1 is watched
    // by both a2 and a3, and sip:2 by a2 alone.
    build({"", blfXml({{"sip:1", R"(<source type="qd"/>)"}, {"sip:2", R"(<source type="broadsoft xsi"/>)"}}),
           blfXml({{"sip:1", R"(<source type="extProv"/>)"}})});
    const std::vector<std::string> before = stored();
    // For sip:1 the first account in document order is found, a2 with its qd source, yet the URI
    // counts as provisioned because of extProv in a3: the two lookups answer separately. A
    // "broadsoft xsi" source counts as provisioned too, as sip:2 shows.
    const struct
    {
        const char* uri;
        const char* account;
        bool provisioned;
    } rows[] = {{"sip:1", "a2", true}, {"sip:2", "a2", true}, {"sip:3", nullptr, false}, {"", nullptr, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        const qor::optional<qor::string> found = Blf::findAccountForUri(*settings, row.uri);
        EXPECT_EQ(found.has_value(), row.account != nullptr);
        // Both are checked again because EXPECT_EQ does not stop the test, and a mismatch would
        // otherwise read an empty optional or a null pointer.
        if (found && row.account) {
            EXPECT_EQ(text(*found), row.account);
        }
        EXPECT_EQ(Blf::isProvisionedUri(*settings, row.uri), row.provisioned);
    }
    // describe writes an entry without sources as "uri[]", so an entry made by a lookup would show
    // up here.
    EXPECT_EQ(stored(), before);
}

TEST_F(AccountsFixture, TheOlderFormBecomesEntriesPastAnAccountWithoutOne)
{
    // The older form lists bare "uri" elements under one "source" attribute. a1 has an empty one
    // among them, a2 and a3 have nothing to convert, and a5 has a URI but no "source".
    build({R"(<blf source="extProv"><uri>sip:1</uri><uri/><uri>5550107</uri></blf>)", "<blf/>", "",
           R"(<blf source="broadsoft xsi"><uri>5550142</uri></blf>)", "<blf><uri>sip:9</uri></blf>"});
    std::vector<std::string> asked;
    // The callback is asked about each URI that is not empty and may add sources to the list being
    // converted. Under another URI it makes an entry of its own, as for 5550107; under the same
    // URI its source joins the converted entry, as for 5550142.
    Blf::migrateLegacy(*settings,
                       [&](qor::array_const_ref<char> account, qor::array_const_ref<char> uri, qor::xml::tree& blf) {
                           asked.push_back(text(account) + " " + text(uri));
                           // The address book's quick-dial record names the number in its own form.
                           if (text(uri) == "5550107")
                               Blf::addSource("sip:5550107@pbx", "qd", "q7", blf);
                           if (text(uri) == "5550142")
                               Blf::addSource(uri, "contacts", "42", blf);
                       });
    // a4 and a5 must be reached although a2 and a3 have no URIs, and the empty "uri" of a1 is not
    // asked about.
    EXPECT_EQ(asked, (std::vector<std::string>{"a1 sip:1", "a1 5550107", "a4 5550142", "a5 sip:9"}));
    // The source taken from the attribute stands ahead of what the callback added. a5 ends without
    // entries: its URI was asked about, but neither an attribute nor the callback gave it a
    // source.
    EXPECT_EQ(stored(), (std::vector<std::string>{"sip:1[extProv] 5550107[extProv] sip:5550107@pbx[qd:q7]", "", "",
                                                  "5550142[broadsoft xsi contacts:42]", ""}));
}
} // namespace
