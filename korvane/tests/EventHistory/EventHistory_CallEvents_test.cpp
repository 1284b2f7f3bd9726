// Call events: the custom headers a call carries as elements, and the call-result condition of a filter.
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

TEST(CallEvents, CustomHeadersBecomeOneElementPerTextValue)
{
    EventPointer<CallEvent> event(Event::create(EventType::call));
    qor::json::value headers;
    ASSERT_TRUE(headers.parse("{\"X-Number\":42,\"X-Queue\":\"sales\",\"X-Agent\":\"7\"}"));
    event->properties["customHeaders"] = headers;
    const qor::xml::trees elements = CallEvent::customHeaders(event);
    ASSERT_EQ(elements.size(), 2) << "the number is left out";
    EXPECT_EQ(text(elements[0].name), "X-Agent") << "in the dictionary's order";
    EXPECT_EQ(text(elements[0].text), "7");
    EXPECT_EQ(text(elements[1].name), "X-Queue");
    EXPECT_EQ(text(elements[1].text), "sales");
    EXPECT_TRUE(CallEvent::customHeaders({}).empty());
    EXPECT_TRUE(CallEvent::customHeaders(EventPointer<CallEvent>(Event::create(EventType::call))).empty());
}

TEST(CallEvents, TheCallResultConditionIsAddedOnceAtItsSortedPlace)
{
    const auto values = [](const EventFilter& filter, int32_t at) {
        std::vector<std::string> out;
        for (const qor::string& value : filter.withAttributes[at].values)
            out.push_back(text(value));
        return out;
    };
    EventFilter missed;
    missed.addCallResults(2);
    ASSERT_EQ(missed.withAttributes.size(), 1);
    EXPECT_EQ(text(missed.withAttributes[0].key), "callResult");
    EXPECT_EQ(values(missed, 0), std::vector<std::string>{"2"});
    missed.addCallResults(64);
    EXPECT_EQ(values(missed, 0), std::vector<std::string>{"2"}) << "only the first mask counts";

    EventFilter none;
    none.addCallResults(0);
    none.addCallResults(1u << 12);
    EXPECT_TRUE(none.withAttributes.empty()) << "no bit from 1 to 2048";

    EventFilter sorted;
    sorted.withAttributes.push_back({qor::string("answered"), {}});
    sorted.withAttributes.push_back({qor::string("duration"), {}});
    sorted.addCallResults(2048 | 1024 | 128 | 2);
    ASSERT_EQ(sorted.withAttributes.size(), 3);
    EXPECT_EQ(text(sorted.withAttributes[1].key), "callResult");
    EXPECT_EQ(values(sorted, 1), (std::vector<std::string>{"1024", "128", "2", "2048"})) << "sorted as texts";
}
} // namespace
