/*
 * Exercises the registries that try a list of factories until one makes an object. Registrations
 * are told apart by a number: make logs it in the shared tried list and stores it in the object,
 * so a test sees both who was asked and who won. A winner may be moved forward, so the order of
 * create calls matters within a test. The registries hold the addresses of the registrations,
 * which therefore have to outlive them.
 */
#include "Softphone/Registrator_FactoryEntry.h"

#include "Registrator_TestAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::Account;
using Registrator::test::Globals;

struct Made
{
    int from;
};

// Shared by all tests and appended to by make, so it is cleared before a sequence of calls is
// compared.
std::vector<int> tried;

// Registration N makes an object for an account that has the property "pN", or for every account when `Always`.
template <int N, bool Always>
qor::auto_ptr<Made> make(const Account& account)
{
    // Logged before the property test, so that a factory that declines is still seen as asked.
    tried.push_back(N);
    if (!Always && account.property(Registrator::test::ref("p" + std::to_string(N))).empty())
        return {};
    return qor::auto_ptr<Made>(new Made{N});
}

bool never(const Account&)
{
    return false;
}

using Registry = Softphone::FactoryRegistry<Made, const Account&>;
using Named = Softphone::NamedFactoryRegistry<Made, const Account&>;

// The numbers of the registrations in the order the registry tries them.
template <typename R>
std::vector<int> order(R& registry, const std::vector<const typename R::Registration*>& all)
{
    // Entries are matched by address and reported as their index in `all`, so {2, 0, 1} means that
    // the third one given is tried first.
    std::vector<int> out;
    for (const typename R::Registration* entry : registry.entries())
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == entry)
                out.push_back(int(i));
    return out;
}

// Higher priorities come first, and equal ones land where the sort leaves them. With {7, 7, 7} the
// heap's root goes to the end twice: 0 1 2 becomes 2 1 0, then 1 2 0. A stable sort would break
// these expectations and change which factory is asked first.
TEST(FactoryRegistry, TheHeapSortLeavesEqualPrioritiesInItsOwnOrder)
{
    const struct
    {
        std::vector<int32_t> priorities;
        std::vector<int> sorted;
    } cases[] = {
        {{100, 0, 0}, {0, 2, 1}},   // as listed, the second and third equals change places
        {{100, 0, 110}, {2, 0, 1}}, // the call-through list: BroadSoft, generic, provider
        {{100, 0}, {0, 1}},         // the push token reporters: generic, the maker's
        {{7, 7, 7}, {1, 2, 0}},     // not stable
        {{1, 9, 7, 7, 7}, {1, 2, 3, 4, 0}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.priorities));
        std::vector<Registry::Registration> entries;
        for (int32_t priority : c.priorities)
            entries.push_back({priority, nullptr, &make<0, true>});
        // Addresses are taken only after the vector is filled, because a growing vector moves its
        // elements.
        std::vector<const Registry::Registration*> all;
        Registry registry;
        for (const Registry::Registration& entry : entries) {
            all.push_back(&entry);
            registry.add(entry);
        }
        EXPECT_EQ(order(registry, all), c.sorted);
    }
}

TEST(FactoryRegistry, AWinnerBehindTheFirstOfItsRunLeadsTheRunForEveryLaterAccount)
{
    const Globals globals;
    const Account first = globals.account({{"p1", "1"}});
    const Account other = globals.account();
    // Listed second, the first registration is tried first once sorted.
    const Registry::Registration high{9, nullptr, &make<0, false>};
    // Shares priority 5 with the next registration, and together they form the run whose order
    // changes.
    const Registry::Registration needsProperty{5, nullptr, &make<1, false>};
    const Registry::Registration always{5, nullptr, &make<2, true>};
    const Registry::Registration low{1, nullptr, &make<3, true>};
    Registry registry{&high, &always, &needsProperty, &low};

    // The first win goes to the head of the run and changes nothing. In the second round
    // registration 2 wins from behind registration 1 and takes its place, so from the third round
    // on 1 is no longer asked, even for the account it would serve. Registration 0 has the higher
    // priority, so it is still asked first each time although it declines.
    const struct
    {
        const Account& account;
        std::vector<int> tried;
        int made;
    } rounds[] = {
        {first, {0, 1}, 1},
        {other, {0, 1, 2}, 2},
        {first, {0, 2}, 2}, // the winner now leads its run, whatever the account
        {other, {0, 2}, 2},
    };
    for (const auto& round : rounds) {
        tried.clear();
        qor::auto_ptr<Made> made = registry.create(round.account);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->from, round.made);
        EXPECT_EQ(tried, round.tried);
    }
    EXPECT_EQ(order(registry, {&high, &needsProperty, &always, &low}), (std::vector<int>{0, 2, 1, 3}));
}

// Without priorities the whole list is one run: it starts in the order given, and a winner goes to
// its very front.
TEST(FactoryRegistry, ANamedWinnerMovesToTheFrontOfTheList)
{
    const Globals globals;
    const Named::Registration needsProperty{"Generic", nullptr, &make<1, false>};
    const Named::Registration always{"Other", nullptr, &make<2, true>};
    Named registry{&needsProperty, &always};
    EXPECT_EQ(order(registry, {&needsProperty, &always}), (std::vector<int>{0, 1})) << "no sort";

    tried.clear();
    EXPECT_EQ(registry.create(globals.account({{"p1", "1"}}))->from, 1);
    EXPECT_EQ(registry.create(globals.account())->from, 2);
    // The first call stops at 1; the second asks 1 in vain and then 2, which moves ahead.
    EXPECT_EQ(tried, (std::vector<int>{1, 1, 2}));
    tried.clear();
    EXPECT_EQ(registry.create(globals.account({{"p1", "1"}}))->from, 2);
    EXPECT_EQ(tried, (std::vector<int>{2}));
    EXPECT_EQ(order(registry, {&needsProperty, &always}), (std::vector<int>{1, 0}));
}

// supports asks the predicate and makes nothing, and a null predicate counts as yes. create does
// not consult the predicate: the refusing registration is tried as well.
TEST(FactoryRegistry, SupportAndCreationAreSeparateTests)
{
    const Globals globals;
    // With no properties, both factories below decline.
    const Account account = globals.account();
    const Registry::Registration refusing{3, &never, &make<1, false>};
    const Registry::Registration servesButMakesNothing{1, nullptr, &make<2, false>};
    Registry registry;
    EXPECT_FALSE(registry.create(account)) << "an empty registry";
    EXPECT_FALSE(registry.supports(account));
    registry.add(refusing);
    EXPECT_FALSE(registry.supports(account));
    registry.add(servesButMakesNothing);
    EXPECT_TRUE(registry.supports(account));
    tried.clear();
    EXPECT_FALSE(registry.create(account)) << "support alone makes nothing";
    EXPECT_EQ(tried, (std::vector<int>{1, 2}));
    registry.remove(servesButMakesNothing);
    EXPECT_FALSE(registry.supports(account));
}
} // namespace
