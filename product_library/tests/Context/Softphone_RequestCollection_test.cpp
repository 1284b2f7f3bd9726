#include "SoftphoneContext_shared_Pellomar/Softphone_RequestCollection.h"
#include "core/qor_callback.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A request record that notes its end, and whose callback may finish it.
struct Record
{
    Record(std::vector<std::string>& log, std::string label) : ended(log), name(std::move(label)) {}
    ~Record() { ended.push_back(name); }

    std::vector<std::string>& ended;
    std::string name;
    qor::callback<void()> done;
};

TEST(RequestCollection, RecordsAreFoundByIdAndAFinishedOneOutlivesTheCallbackThatFinishedIt)
{
    qor::message_loop loop;
    std::vector<std::string> ended;
    Softphone::RequestCollection<Record> requests;
    for (int32_t id : {3, 1, 2})
        requests.add(id, qor::make_shared<Record>(ended, "r" + std::to_string(id)));
    ASSERT_EQ(requests.size(), 3);
    for (int32_t id : {1, 2, 3})
        EXPECT_EQ(requests.find(id)->name, "r" + std::to_string(id));
    EXPECT_FALSE(requests.find(4));

    qor::shared_ptr<Record> second = requests.find(2);
    std::string seen;
    second->done = [&requests, &seen, record = second.get()] {
        requests.requestComplete(2);
        // Still alive here: the collection let go of it, the posted release has not run.
        seen = record->name;
    };
    second = {};
    qor::callback<void()> finish = requests.find(2)->done;
    finish();
    EXPECT_EQ(seen, "r2");
    EXPECT_FALSE(requests.find(2));
    EXPECT_EQ(requests.size(), 2);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(requests.finishing(), 1);
    qor::message_loop::run_for(10);
    EXPECT_EQ(ended, std::vector<std::string>{"r2"});
    EXPECT_EQ(requests.finishing(), 0);

    requests.requestComplete(7);
    EXPECT_EQ(requests.size(), 2) << "an unknown id changes nothing";
    requests.add(1, qor::make_shared<Record>(ended, "r1 again"));
    EXPECT_EQ(ended, (std::vector<std::string>{"r2", "r1"})) << "a held id is replaced";
    EXPECT_EQ(requests.find(1)->name, "r1 again");
}

TEST(RequestCollection, AReleaseStillPostedGoesWithTheCollection)
{
    qor::message_loop loop;
    std::vector<std::string> ended;
    {
        Softphone::RequestCollection<Record> requests;
        requests.add(1, qor::make_shared<Record>(ended, "r1"));
        requests.requestComplete(1);
        EXPECT_TRUE(ended.empty());
    }
    EXPECT_EQ(ended, std::vector<std::string>{"r1"});
    qor::message_loop::run_for(10);
    EXPECT_EQ(ended, std::vector<std::string>{"r1"});
}
} // namespace
