// The empty record the user's new quick-dial entries start from: its name and tags, and how the storage takes it.
#include "Mergeable/Mergeable_Merge.h"
#include "QuickDial_TestStorage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::QuickDial;
using namespace Softphone::QuickDial::test;
using Softphone::Mergeable::Source;
using QuickDialNewRecord = StorageFixture;

std::string attribute(const qor::xml::tree& record, const char* name)
{
    return text(record.attributes.get(name).value);
}

TEST(QuickDialNewRecordTags, AnEmptyItemCarriesTheSourceAndItsPriority)
{
    struct Row
    {
        Source source;
        const char* name;
        const char* priority;
    };
    // The priorities order the sources: the user's 40 beats provisioning's 10, which beats the
    // default's 0. The names are written out so that a renamed source fails here too.
    for (const Row& row : {Row{Source::byDefault(), "default", "0"}, Row{Source::gui(), "gui", "40"},
                           Row{Source::provisioning(), "provisioning", "10"}}) {
        SCOPED_TRACE(row.name);
        const qor::xml::tree record = newRecord(row.source);
        EXPECT_EQ(text(record.name), "item");
        EXPECT_EQ(attribute(record, "source"), row.name);
        EXPECT_EQ(attribute(record, "priority"), row.priority);
        // An id would make a third attribute. The record starts without one, because the storage
        // gives it on applying.
        EXPECT_EQ(record.attributes.size(), 2);
        EXPECT_EQ(record.children.size(), 0);
        EXPECT_TRUE(record.text.empty());
        EXPECT_TRUE(Softphone::Mergeable::nodeId(record).empty());
    }
}

TEST_F(QuickDialNewRecord, TheStorageGivesItAnIdAndKeepsTheUsersValuesOverALaterProvisionedOne)
{
    // The record itself keeps the weak default tags, while each value merged below carries the
    // user's own tag. That value tag is what later protects it.
    qor::xml::tree record = newRecord(Source::byDefault());
    const Softphone::Mergeable::Filter::AllAllowed all;
    Softphone::Mergeable::mergeValue(record, "displayName", "Anna", Source::gui(), all);
    Softphone::Mergeable::mergeValue(record, "uri", "+420601234567", Source::gui(), all);
    ASSERT_TRUE(storage->applyRecord(record));
    ASSERT_EQ(storage->size(), 1);
    // A copy of the id, since the storage it came from is replaced by reopen() further down.
    const std::string id = idOf(storage->at(0));
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(value(storage->at(0), "displayName"), "Anna");

    // The user's title (source "gui") outranks provisioning's on the same record.
    qor::xml::tree provisioned = item({{"id", id}});
    Softphone::Mergeable::mergeValue(provisioned, "displayName", "Provisioned", Source::provisioning(), all);
    // True means that the record was taken, not that each of its values won: the title offered at
    // priority 10 loses to the one held at 40.
    EXPECT_TRUE(storage->applyRecord(provisioned));
    EXPECT_EQ(value(storage->findRecord(id.c_str()), "displayName"), "Anna");
    EXPECT_EQ(value(storage->findRecord(id.c_str()), "uri"), "+420601234567");

    ASSERT_TRUE(storage->save());
    // Saving has to come before reopen(), which reads the records back from the saved settings.
    reopen();
    EXPECT_EQ(recordIds(), id);
    EXPECT_EQ(value(storage->findRecord(id.c_str()), "displayName"), "Anna");
}
} // namespace
