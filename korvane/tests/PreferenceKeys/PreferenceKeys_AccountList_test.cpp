/*
 * Checks the account list that a settings object keeps over its XML document: which accounts
 * survive loading, which one becomes active, and how adding, moving, removing and saving behave.
 * The list tests load a document from XML text through the fixture, act on the settings and then
 * read the result back by id. Where the ids are compared, the list is checked against the document
 * tree too, so the two can't drift apart unnoticed. The last test stands apart and checks only the
 * generator of unique ids.
 */
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_UniqueId.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::SettingsFolder;
using PreferenceKeys::test::text;

qor::xml::tree parsed(const char* xml)
{
    // EXPECT doesn't stop the test, so after a failed parse the caller still gets the tree, and
    // the offending text stands in the failure message.
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(xml)) << xml;
    return tree;
}

// The ids of the list and of the document's "account" children, which must agree.
std::vector<std::string> listIds(PreferenceKeys::Settings& settings)
{
    std::vector<std::string> ids;
    for (int32_t i = 0; i < settings.getAccountCount(); ++i)
        ids.push_back(text(settings.getAccountId(i)));
    // The ids are gathered a second time from the tree itself. Both vectors are compared element
    // by element, so the order must agree as well as the membership.
    std::vector<std::string> documentIds;
    const qor::xml::tree& accounts = settings.getTree().children.get("accounts");
    for (const qor::xml::tree& child : accounts.children)
        if (child.name == "account")
            documentIds.push_back(text(child.attributes.get("id").value));
    EXPECT_EQ(ids, documentIds);
    return ids;
}

struct AccountList : ::testing::Test
{
    SettingsFolder folder;
    // Made from the folder, so it must stay declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    qor::auto_ptr<PreferenceKeys::Settings> settings = folder.make();

    void build(const char* document) { settings->replaceDocument(parsed(document)); }
};

TEST_F(AccountList, BuildDropsIncompleteAndImportedAccountsAndRepairsTheActiveOne)
{
    // An account without an id, or with an empty one, is dropped, and so is one with import="1",
    // while import="true" is kept. An active account that is disabled gives way to the first
    // enabled one: with "a" disabled="1" and "b" disabled="0", "b" becomes active. If none is
    // enabled, "a" is active all the same, even where the document named the unknown "gone".
    const struct
    {
        const char* document;
        std::vector<std::string> ids;
        const char* active;
    } cases[] = {
        {"<settings><accounts active=\"b\"><account id=\"a\"/><account/><account id=\"\"/><account id=\"i\" "
         "import=\"1\"/><account id=\"b\" import=\"true\"/></accounts></settings>",
         {"a", "b"},
         "b"},
        {"<settings><accounts active=\"a\"><account id=\"a\" disabled=\"1\"/><account id=\"b\" disabled=\"0\"/>"
         "<account id=\"c\"/></accounts></settings>",
         {"a", "b", "c"},
         "b"},
        {"<settings><accounts active=\"gone\"><account id=\"a\" disabled=\"true\"/></accounts></settings>", {"a"}, "a"},
        {"<settings><accounts active=\"a\"><account id=\"a\" disabled=\"1\"/><account id=\"b\" disabled=\"1\"/>"
         "</accounts></settings>",
         {"a", "b"},
         "a"},
        {"<settings/>", {}, ""},
    };
    for (const auto& c : cases) {
        build(c.document);
        EXPECT_EQ(listIds(*settings), c.ids) << c.document;
        EXPECT_EQ(text(settings->getActiveAccountId()), c.active) << c.document;
    }
    build("<settings><accounts><account id=\"a\" import=\"true\"><user>u</user><pass source=\"gui\" "
          "priority=\"40\">p</pass></account></accounts></settings>");
    // Building also fills in attributes: "user" came without a source and gets source "legacy"
    // with priority 1, "pass" keeps its own "gui" and 40, and the account gains an empty
    // "disabled".
    const qor::xml::tree* account = settings->getAccount(0);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(text(account->to_string(true)),
              "<account id=\"a\" import=\"true\" disabled=\"\"><user source=\"legacy\" priority=\"1\">u</user>"
              "<pass source=\"gui\" priority=\"40\">p</pass></account>");
}

TEST_F(AccountList, AddReplaceMoveAndRemove)
{
    build("<settings><accounts active=\"b\"><account id=\"a\"/><account id=\"b\"/></accounts></settings>");
    qor::xml::tree fresh = parsed("<account><user>new</user></account>");
    ASSERT_TRUE(settings->addOrReplaceAccount(fresh));
    // The made id is written into the element that was passed in, so it is read from there. The
    // new account takes the front of the list.
    const std::string newId = text(fresh.attributes.get("id").value);
    EXPECT_FALSE(newId.empty());
    EXPECT_LE(newId.size(), 16u);
    EXPECT_EQ(listIds(*settings), (std::vector<std::string>{newId, "a", "b"}));

    for (const char* refused : {"<account id=\"@x\"/>", "<other id=\"c\"/>"}) {
        qor::xml::tree element = parsed(refused);
        EXPECT_FALSE(settings->addOrReplaceAccount(element)) << refused;
    }
    // A known id replaces the account in place: "a" stays at index 1. Now disabled, it is the one
    // disabled index, and the new account and "b" are the two enabled ones.
    qor::xml::tree replacement = parsed("<account id=\"a\" disabled=\"1\"><user>again</user></account>");
    ASSERT_TRUE(settings->addOrReplaceAccount(replacement));
    EXPECT_EQ(listIds(*settings), (std::vector<std::string>{newId, "a", "b"}));
    EXPECT_FALSE(settings->isAccountEnabled("a"));
    EXPECT_EQ(settings->getEnabledAccountIndexes().size(), 2);
    EXPECT_EQ(settings->getDisabledAccountIndexes()[0], 1);

    // The target is the index the account has after the move: from {new, a, b}, moving 0 to 2
    // gives {a, b, new}.
    settings->moveAccount(0, 2);
    EXPECT_EQ(listIds(*settings), (std::vector<std::string>{"a", "b", newId}));
    // Out-of-range indexes answer nothing and change nothing.
    settings->moveAccount(0, 3);
    settings->moveAccount(-1, 0);
    EXPECT_EQ(listIds(*settings), (std::vector<std::string>{"a", "b", newId}));
    EXPECT_EQ(settings->getAccount(3), nullptr);
    EXPECT_EQ(settings->getAccount(-1), nullptr);
    EXPECT_EQ(text(settings->getAccountId(3)), "");
    EXPECT_FALSE(settings->isAccountEnabled(3));

    // Removing the active account activates the first enabled one, then none.
    EXPECT_EQ(settings->removeAccount("nobody"), nullptr);
    // The list is {a, b, new} with "b" active and "a" disabled, so the choice passes over "a" and
    // falls on the new account. Once that is removed too, only the disabled "a" is left and
    // nothing is active.
    const qor::auto_ptr<qor::xml::tree> removed = settings->removeAccount("b");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(text(removed->attributes.get("id").value), "b");
    EXPECT_EQ(text(settings->getActiveAccountId()), newId);
    EXPECT_NE(settings->removeAccount(newId.c_str()), nullptr);
    EXPECT_EQ(text(settings->getActiveAccountId()), "");
    EXPECT_FALSE(settings->hasActiveAccount());
    EXPECT_FALSE(settings->ensureActiveAccountEnabled());
    EXPECT_FALSE(settings->setActiveAccount("nobody"));
    // An explicit choice may name a disabled account, unlike the automatic one after a removal. An
    // unknown id is refused, and an empty id clears the choice and counts as success.
    EXPECT_TRUE(settings->setActiveAccount("a"));
    EXPECT_EQ(settings->getActiveAccount(), settings->getAccount(0));
    EXPECT_TRUE(settings->setActiveAccount(""));
    EXPECT_EQ(settings->getActiveAccount(), nullptr);
}

TEST_F(AccountList, SaveWritesTheLiveTreesBack)
{
    build("<settings><accounts><account id=\"a\"/></accounts></settings>");
    // The child is added straight to the live account tree, with no call that tells the settings
    // of it, so save() has to take its content from that tree.
    settings->findAccount("a")->children.add(qor::stable_string::intern("user"), qor::stable_string::intern("bob"));
    ASSERT_TRUE(settings->save());
    // A second settings object from the same folder reads what was saved, not what the first one
    // holds in memory.
    auto reloaded = folder.make();
    ASSERT_TRUE(reloaded->load());
    const qor::xml::tree* account = reloaded->findAccount("a");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(text(account->children.get("user").text), "bob");
}

TEST_F(AccountList, IdsMadeInOneMicrosecondDiffer)
{
    // The clock is never moved on in this test, so the time alone can't tell the ids apart.
    qor::test::manual_clock clock;
    std::set<std::string> ids;
    for (int i = 0; i < 10000; ++i)
        ids.insert(text(Softphone::makeUniqueId(16)));
    // The set drops duplicates, so one repeated id would leave fewer than 10000.
    EXPECT_EQ(ids.size(), 10000u);
    for (const std::string& id : ids) {
        ASSERT_EQ(id.size(), 16u);
        // These are the characters that standard base64 uses besides letters and digits.
        ASSERT_EQ(id.find_first_of("+/="), std::string::npos) << id;
    }
}
} // namespace
