/*
 * Feeds small XML elements to a provisioned dial action storage and checks its items, its stored
 * document and the call options built from them. Each test puts its storage in a temporary folder,
 * calls load() first, then changes the storage through apply() and reads it back by position or by
 * id. The return value of apply() is checked as closely as the content, since it tells whether the
 * element changed anything. Items and stored elements are two views of the same data, so their ids
 * have to agree in order as well as in number.
 */
#include "Mergeable_TestTrees.h"
#include "PreferenceKeys_TestSettings.h"

#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Provisioning/Provisioning_DialActionStorage.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;
using Softphone::DialAction::ProvisionedStorage;

qor::xml::tree parsed(const std::string& xml)
{
    return Softphone::Mergeable::test::parsed(xml.c_str());
}

std::string idAt(const ProvisionedStorage& storage, int32_t index)
{
    return text(storage.itemAt(index).attributes.get("id").value);
}

// The ids come in item order, so a test can check where an element was placed as well as whether
// it is there.
std::vector<std::string> ids(const ProvisionedStorage& storage)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < storage.count(); ++i)
        out.push_back(idAt(storage, i));
    return out;
}

// The ids of the document's stored elements, which mirror the items.
std::vector<std::string> storedIds(ProvisionedStorage& storage)
{
    std::vector<std::string> out;
    for (const qor::xml::tree& child : storage.getTree().children.get("items").children)
        out.push_back(text(child.attributes.get("id").value));
    return out;
}

// An empty id leaves the attribute out altogether instead of writing id=''. The extra attributes
// are put straight after source='p' and so have to begin with a space: provisioned("call", 20, "",
// " action='remove'") gives <dialAction id='call' priority='20' source='p'
// action='remove'></dialAction>. Values stand in single quotes and are not escaped, so they must
// not contain one.
std::string provisioned(const std::string& id, int priority, const std::string& body = "",
                        const std::string& attributes = "")
{
    return "<dialAction" + (id.empty() ? std::string() : " id='" + id + "'") + " priority='" +
           std::to_string(priority) + "' source='p'" + attributes + ">" + body + "</dialAction>";
}

class DialActionStorage : public ::testing::Test
{
protected:
    // One folder lasts for the whole test, so a second storage from make() reads what the first
    // one saved.
    qor::test::temp_folder folder;

    ProvisionedStorage make() const { return ProvisionedStorage(pathOf(folder.root())); }
};

TEST_F(DialActionStorage, ProvisionedElementsAreAddedMergedAndRemovedById)
{
    ProvisionedStorage storage(pathOf(folder.root()));
    ASSERT_TRUE(storage.load());
    EXPECT_EQ(storage.count(), 0);

    // Only an element with the right name is taken; another name is refused and adds no item.
    EXPECT_FALSE(storage.apply(parsed("<item id='x'/>")));
    // Neither element has an id, so each gets a generated one of 16 characters and both stay,
    // although their content is equal.
    EXPECT_TRUE(storage.apply(parsed(provisioned("", 10, "<label>same</label>"))));
    EXPECT_TRUE(storage.apply(parsed(provisioned("", 10, "<label>same</label>"))));
    ASSERT_EQ(storage.count(), 2) << "ids are never matched on content";
    EXPECT_EQ(idAt(storage, 0).size(), 16u);
    EXPECT_NE(idAt(storage, 0), idAt(storage, 1));

    // The new id goes to the end, at index 2 behind the two generated ones. The next element asks
    // for the front, takes index 0 and moves this one to index 3.
    EXPECT_TRUE(storage.apply(parsed(provisioned("call", 20, "<label>first</label>"))));
    EXPECT_TRUE(storage.apply(parsed(provisioned("front", 10, "<pos>front</pos>"))));
    EXPECT_EQ(ids(storage)[0], "front");
    // The position only counts when an element is added. This merge is accepted, but the item
    // stays at index 3.
    EXPECT_TRUE(storage.apply(parsed(provisioned("call", 20, "<pos>front</pos>"))));
    EXPECT_EQ(ids(storage)[3], "call") << "a known id keeps its place";

    // Priority 10 loses against the stored 20 and leaves the label alone, while an equal priority
    // is enough to replace it.
    EXPECT_FALSE(storage.apply(parsed(provisioned("call", 10, "<label>weaker</label>"))));
    EXPECT_EQ(text(storage.find("call")->children.get("label").text), "first");
    EXPECT_TRUE(storage.apply(parsed(provisioned("call", 20, "<label>equal</label>"))));
    EXPECT_EQ(text(storage.find("call")->children.get("label").text), "equal");
    // The priority equals the stored one, so it is the action that makes apply() return false
    // here.
    EXPECT_FALSE(storage.apply(parsed(provisioned("call", 20, "", " action='disable'"))));

    EXPECT_FALSE(storage.apply(parsed(provisioned("unknown", 20, "", " action='remove'"))));
    EXPECT_EQ(storage.indexOf("unknown"), -1) << "a removal of an unknown id adds nothing";
    EXPECT_EQ(storage.count(), 4);

    EXPECT_TRUE(storage.apply(parsed(provisioned("call", 20, "", " action='remove'"))));
    EXPECT_EQ(storage.find("call"), nullptr);
    // Compares whole lists, so a removal that reached only the items or only the document would
    // show up here.
    EXPECT_EQ(ids(storage), storedIds(storage));
    EXPECT_EQ(storage.count(), 3);
}

TEST_F(DialActionStorage, TheFileIsReadAsLegacyOnceAndWrittenOnlyBySave)
{
    // The first element has neither priority nor source and is read as legacy with priority 1. The
    // second carries both and has to keep them.
    folder.write("dialActions.xml",
                 "<dialActions><items><dialAction id='old'><displayName>Old</displayName></dialAction>"
                 "<dialAction id='own' priority='40' source='gui'/></items></dialActions>");
    {
        // This storage ends with the block, so what the next one reports can only come from the
        // saved file.
        ProvisionedStorage storage = make();
        ASSERT_TRUE(storage.load());
        ASSERT_EQ(ids(storage), (std::vector<std::string>{"old", "own"}));
        EXPECT_EQ(text(storage.itemAt(0).attributes.get("source").value), "legacy");
        EXPECT_EQ(Softphone::DialAction::priority(storage.itemAt(0)), 1);
        EXPECT_EQ(text(storage.itemAt(0).children.get("displayName").attributes.get("source").value), "legacy");
        EXPECT_EQ(Softphone::DialAction::priority(storage.itemAt(1)), 40);
        // The stored priority 40 was read from the file and beats the provisioned 10, so the user
        // interface's own element stands.
        EXPECT_FALSE(storage.apply(parsed(provisioned("own", 10))));
        EXPECT_TRUE(storage.apply(parsed(provisioned("new", 10))));
        EXPECT_TRUE(storage.save());
    }
    ProvisionedStorage reread = make();
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(ids(reread), (std::vector<std::string>{"old", "own", "new"}));
    EXPECT_EQ(text(reread.itemAt(0).attributes.get("source").value), "legacy") << "save wrote the tags too";

    // The elements are never closed, so parsing fails and load() has to report it.
    folder.write("dialActions.xml", "<dialActions><items><dialAction id='broken'>");
    ProvisionedStorage damaged = make();
    EXPECT_FALSE(damaged.load());
    EXPECT_EQ(damaged.count(), 0) << "a damaged file gives no items";
}

TEST_F(DialActionStorage, ItemsGiveTheCallOptionsTheirLabelsConditionsAndRewriters)
{
    ProvisionedStorage storage = make();
    ASSERT_TRUE(storage.load());
    // The rule's action names gsmCall as its parameter, and that is the name the rewriting query
    // below has to find.
    ASSERT_TRUE(storage.apply(parsed(
        provisioned("intl", 10,
                    "<displayName>International</displayName><condition>online</condition>"
                    "<rewriting><rule><conditions><condition type='startsWith' param='00'/></conditions>"
                    "<actions><action type='overrideDialAction' param='gsmCall'/></actions></rule></rewriting>"))));
    ASSERT_TRUE(storage.apply(parsed(provisioned("bare", 10))));

    const qor::array<Softphone::DialAction::Storage::Entry> entries = storage.entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(text(entries[0].id), "intl");
    EXPECT_EQ(text(entries[0].displayName), "International");
    EXPECT_EQ(text(entries[0].condition), "online");
    // An item without a condition element gives an empty condition, not a missing entry.
    EXPECT_EQ(text(entries[1].condition), "");
    EXPECT_TRUE(storage.isNamedByRewritingRules("gsmCall"));
    EXPECT_FALSE(storage.isNamedByRewritingRules("voiceCall"));
    ASSERT_NE(storage.rewriter("intl"), nullptr);
    EXPECT_EQ(storage.rewriter("intl")->rules().size(), 1);
    // A known item without rules still has a rewriter, only an empty one. A null pointer is kept
    // for ids that are not stored.
    EXPECT_EQ(storage.rewriter("bare")->rules().size(), 0);
    EXPECT_EQ(storage.rewriter("none"), nullptr);
    // Removing the item takes its rules with it, so the name they held is no longer reported.
    EXPECT_TRUE(storage.apply(parsed(provisioned("intl", 10, "", " action='remove'"))));
    EXPECT_FALSE(storage.isNamedByRewritingRules("gsmCall"));
}
} // namespace
