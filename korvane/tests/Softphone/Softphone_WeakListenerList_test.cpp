#include "Softphone/Softphone_WeakListenerList.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using List = Softphone::WeakListenerList<const char*>;

TEST(WeakListenerList, OnlyHeldListenersAreCalledAndTheyKeepTheirOrder)
{
    List list;
    EXPECT_EQ(list.notifyAll("nobody"), 0);

    std::string heard;
    List::Subscription first = list.add([&](const char* what) { heard += std::string("1") + what; });
    List::Subscription second = list.add([&](const char* what) { heard += std::string("2") + what; });
    List::Subscription third = list.add([&](const char* what) { heard += std::string("3") + what; });
    EXPECT_EQ(list.notifyAll("a"), 3);
    EXPECT_EQ(heard, "1a2a3a");

    second.reset();
    heard.clear();
    EXPECT_EQ(list.notifyAll("b"), 2);
    EXPECT_EQ(heard, "1b3b");
    EXPECT_EQ(list.size(), 2) << "the entry of the listener gone is dropped";

    // The live ones stay in the first places, in their order, so a new listener comes after them.
    List::Subscription fourth = list.add([&](const char* what) { heard += std::string("4") + what; });
    heard.clear();
    EXPECT_EQ(list.notifyAll("c"), 3);
    EXPECT_EQ(heard, "1c3c4c");

    first.reset();
    third.reset();
    fourth.reset();
    heard.clear();
    EXPECT_EQ(list.notifyAll("d"), 0);
    EXPECT_EQ(heard, "");
    EXPECT_TRUE(list.empty());
}

TEST(WeakListenerList, AListenerMayChangeTheListWhileItIsTold)
{
    List list;
    std::string heard;
    List::Subscription later;
    List::Subscription dropped = list.add([&](const char*) { heard += "dropped "; });
    // A callback may drop another listener, drop itself or subscribe a new one while the round goes on.
    List::Subscription changing;
    changing = list.add([&](const char*) {
        heard += "changing ";
        dropped.reset();
        if (!later)
            later = list.add([&](const char*) { heard += "later "; });
        changing.reset();
    });
    List::Subscription last = list.add([&](const char*) { heard += "last "; });
    // The first listener is called before the second drops it.
    EXPECT_EQ(list.notifyAll(""), 3);
    EXPECT_EQ(heard, "dropped changing last ");
    EXPECT_TRUE(changing == nullptr) << "the callback ran to its end after its owner let it go";

    heard.clear();
    EXPECT_EQ(list.notifyAll(""), 2);
    EXPECT_EQ(heard, "last later ");
}

TEST(WeakListenerList, TheListKeepsNoListenerAlive)
{
    List list;
    List::Subscription held = list.add([](const char*) {});
    const qor::weak_ptr<List::Listener> watch(held);
    held.reset();
    EXPECT_TRUE(watch.expired()) << "the list holds weak references only";
    // A callback the caller made itself, and an empty one, which is held but not called.
    const List::Subscription own = qor::make_shared<List::Listener>([](const char*) {});
    const List::Subscription empty = qor::make_shared<List::Listener>();
    list.add(own);
    list.add(empty);
    EXPECT_EQ(list.notifyAll(""), 2);
    EXPECT_EQ(own.use_count(), 1);
}
} // namespace
