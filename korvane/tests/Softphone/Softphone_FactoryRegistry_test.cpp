#include "Softphone/Registrator_FactoryEntry.h"

#include "Registrator_TestAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Registrator;

struct Made
{
    int from;
};

std::vector<int>* tried = nullptr;

// Entry N makes an object when `Makes`, noting each try.
template <int N, bool Makes>
qor::auto_ptr<Made> make(int)
{
    tried->push_back(N);
    return Makes ? qor::auto_ptr<Made>(new Made{N}) : qor::auto_ptr<Made>();
}

bool refuses(const Account&)
{
    return false;
}

using List = FactoryList<Made, int>;

TEST(FactoryList, HigherOrdersFirstAndTheWinnerOfATieLeadsItsRun)
{
    std::vector<int> log;
    tried = &log;
    const List::Entry low{1, nullptr, &make<1, true>};
    const List::Entry tieFirst{7, nullptr, &make<2, false>};
    const List::Entry tieSecond{7, nullptr, &make<3, false>};
    const List::Entry tieThird{7, nullptr, &make<4, true>};
    const List::Entry high{9, nullptr, &make<5, false>};
    List list;
    for (const List::Entry* entry : {&low, &tieFirst, &tieSecond, &tieThird, &high})
        list.add(*entry);

    struct Round
    {
        std::vector<int> tried;
        int made;
    };
    // The winner swaps with the first of its run; the others keep their places.
    const std::vector<Round> rounds = {
        {{5, 2, 3, 4}, 4},
        {{5, 4}, 4},
    };
    for (const Round& round : rounds) {
        log.clear();
        qor::auto_ptr<Made> made = list.create(0);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->from, round.made);
        EXPECT_EQ(log, round.tried);
    }
    std::vector<int32_t> orders;
    for (const List::Entry* entry : list.entries())
        orders.push_back(entry->order);
    EXPECT_EQ(orders, std::vector<int32_t>({9, 7, 7, 7, 1}));
    EXPECT_EQ(list.entries()[3], &tieFirst) << "the loser took the winner's place";
    tried = nullptr;
}

TEST(FactoryList, NoEntryOrNoAcceptingEntryGivesNothing)
{
    std::vector<int> log;
    tried = &log;
    List list;
    EXPECT_FALSE(list.create(0));
    const List::Entry refusing{3, &refuses, &make<1, false>};
    const List::Entry open{1, nullptr, &make<2, false>};
    list.add(refusing);
    EXPECT_FALSE(list.create(0));
    const Registrator::test::Globals globals;
    const Account account = globals.account();
    EXPECT_EQ(list.firstAccepting(account), nullptr);
    list.add(open);
    EXPECT_EQ(list.firstAccepting(account), &open);
    list.remove(open);
    EXPECT_EQ(list.firstAccepting(account), nullptr);
    tried = nullptr;
}
} // namespace
