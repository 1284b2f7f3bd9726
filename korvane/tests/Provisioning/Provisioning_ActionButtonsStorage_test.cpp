#include "QuickDial_TestStorage.h"

#include "Provisioning/Provisioning_ActionButtonsStorage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
using Softphone::ActionButtons::ProvisionedStorage;
using Softphone::QuickDial::test::idOf;
using Softphone::QuickDial::test::item;
using Softphone::QuickDial::test::text;
using Softphone::QuickDial::test::value;

std::map<std::string, std::string> tagged(const std::string& id, const Softphone::Mergeable::Source& source,
                                          std::map<std::string, std::string> more = {})
{
    if (!id.empty())
        more["id"] = id;
    more["priority"] = std::to_string(source.priority);
    more["source"] = text(source.name);
    return more;
}

// The action buttons over a settings document in a temporary data folder; `reopen` makes them again.
struct ActionButtons : ::testing::Test
{
    PreferenceKeys::test::SettingsFolder data;
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::auto_ptr<PreferenceKeys::Settings> settings = data.make();
    PreferenceKeys::Keys keys{*settings};
    ::Storage::Base portraits{PreferenceKeys::test::pathOf(data.folder / "qdimages")};
    qor::auto_ptr<ProvisionedStorage> storage;

    ActionButtons()
    {
        EXPECT_TRUE(settings->load());
        reopen();
    }
    void reopen()
    {
        storage.reset();
        storage = qor::auto_ptr<ProvisionedStorage>(new ProvisionedStorage(*settings, communicator, portraits));
    }
    std::string ids() const
    {
        std::string out;
        for (int32_t i = 0; i < storage->size(); ++i)
            out += (out.empty() ? "" : ",") + idOf(storage->at(i));
        return out;
    }
    std::string storedIds()
    {
        std::string out;
        for (const qor::xml::tree& child : storage->itemsElement().children)
            out += (out.empty() ? "" : ",") + text(child.attributes.get("id").value);
        return out;
    }
};

TEST_F(ActionButtons, ItemsMergeByIdUnderTheirSourcesPriority)
{
    const auto provisioning = Softphone::Mergeable::Source::provisioning();
    const auto system = Softphone::Mergeable::Source::system();
    qor::xml::tree wrong = item(tagged("x", provisioning));
    wrong.name = qor::stable_string::intern("button");
    EXPECT_FALSE(storage->update(wrong));

    ASSERT_TRUE(storage->update(item(tagged("", provisioning), {{"displayName", "generated"}})));
    const std::string generated = idOf(storage->at(0));
    EXPECT_EQ(generated.size(), 16u);
    EXPECT_TRUE(storage->update(item(tagged(generated, provisioning), {{"displayName", "merged"}})));
    EXPECT_EQ(storage->size(), 1) << "the same id merges";
    EXPECT_EQ(value(storage->at(0), "displayName"), "merged");

    EXPECT_TRUE(storage->update(item(tagged("sys", system), {{"displayName", "system"}})));
    EXPECT_TRUE(storage->update(item(tagged("first", provisioning), {{"pos", "front"}})));
    EXPECT_EQ(ids(), "first," + generated + ",sys");
    EXPECT_EQ(storedIds(), ids());

    EXPECT_FALSE(storage->update(item(tagged("sys", provisioning), {{"displayName", "weaker"}})));
    EXPECT_FALSE(storage->update(item(tagged("sys", provisioning, {{"action", "remove"}}))));
    EXPECT_EQ(value(storage->at(2), "displayName"), "system");
    EXPECT_TRUE(storage->update(item(tagged("sys", system), {{"displayName", "equal"}})));
    EXPECT_EQ(value(storage->at(2), "displayName"), "equal");

    EXPECT_FALSE(storage->update(item(tagged("first", provisioning, {{"action", "hide"}}))));
    EXPECT_TRUE(storage->update(item(tagged("new", provisioning, {{"action", "hide"}}))));
    EXPECT_EQ(text(storage->at(3)->attributes.get("action").value), "hide");
    EXPECT_FALSE(storage->update(item(tagged("unknown", provisioning, {{"action", "remove"}}))));
    EXPECT_TRUE(storage->update(item(tagged("first", provisioning, {{"action", "remove"}}))));
    EXPECT_EQ(ids(), generated + ",sys,new");
    EXPECT_EQ(storedIds(), ids());
}

TEST_F(ActionButtons, StoredItemsComeBackAsLegacyUnlessTagged)
{
    qor::xml::tree& stored = settings->getTree()["proxy"]["actionButtons"]["items"];
    stored.children.add(item({{"id", "old"}}, {{"displayName", "old"}}));
    stored.children.add(item(tagged("own", Softphone::Mergeable::Source::extProv())));
    reopen();
    ASSERT_EQ(ids(), "old,own");
    EXPECT_EQ(text(storage->at(0)->attributes.get("source").value), "legacy");
    EXPECT_EQ(text(storage->at(0)->attributes.get("priority").value), "1");
    EXPECT_EQ(text(storage->at(0)->children.get("displayName").attributes.get("source").value), "legacy");
    EXPECT_EQ(text(storage->at(1)->attributes.get("source").value), "extProv");
    EXPECT_EQ(text(storage->at(1)->attributes.get("priority").value), "20");
}

TEST_F(ActionButtons, AnAddressThatIsNoHttpPictureIsRecordedAsDone)
{
    int notified = 0;
    storage->addObserver(this, [&notified] { ++notified; });
    const auto provisioning = Softphone::Mergeable::Source::provisioning();
    ASSERT_TRUE(storage->update(item(tagged("file", provisioning), {{"portraitUrl", "file:///etc/passwd"}})));
    ASSERT_TRUE(storage->update(item(tagged("bad", provisioning), {{"portraitUrl", "::no uri::"}})));
    storage->downloadPortraits();
    EXPECT_FALSE(storage->downloader().isBusy());
    EXPECT_EQ(value(storage->at(0), "downloadedPortraitUrl"), "file:///etc/passwd");
    EXPECT_EQ(value(storage->at(0), "portrait"), "");
    storage->downloadPortraits();
    EXPECT_EQ(value(storage->at(1), "downloadedPortraitUrl"), "::no uri::");
    storage->downloadPortraits();
    EXPECT_FALSE(storage->downloader().isBusy());
    while (qor::message_loop::dispatch_one(0)) {
    }
    EXPECT_EQ(notified, 0) << "nothing was downloaded";
}
} // namespace
