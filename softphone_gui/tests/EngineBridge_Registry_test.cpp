// The delegate registries: ascending order whatever the order of registration, one entry per object, a class with
// several bases in each of their registries, the capacity kept, and walks that survive delegates coming and going.
#include "EngineBridge/Delegates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// A settings delegate that notes its turn in the walk and may act on the others from inside it.
class Probe final : public SettingsDelegate
{
public:
    explicit Probe(std::vector<const Probe*>& calls) : mCalls(calls) {}

    void onSettingsChanged() override
    {
        mCalls.push_back(this);
        if (action)
            action();
    }

    std::function<void()> action;

private:
    std::vector<const Probe*>& mCalls;
};

const DelegateRegistry& settingsRegistry()
{
    return DelegateRegistry::of<SettingsDelegate>();
}

void walk()
{
    DelegateRegistry::forEach<SettingsDelegate>([](SettingsDelegate& delegate) { delegate.onSettingsChanged(); });
}

// Probes in slots of one array, so that a slot's index orders its address.
struct Slots
{
    Probe& make(size_t index) { return probes[index].emplace(calls); }
    const Probe* at(size_t index) const { return probes[index] ? &*probes[index] : nullptr; }
    // The calls of one walk, as slot indexes.
    std::vector<size_t> walked()
    {
        calls.clear();
        walk();
        std::vector<size_t> indexes;
        // The slot whose storage holds the probe, also when the probe is gone by now.
        const auto first = reinterpret_cast<uintptr_t>(probes.data());
        for (const Probe* probe : calls)
            indexes.push_back((reinterpret_cast<uintptr_t>(probe) - first) / sizeof(probes[0]));
        return indexes;
    }

    std::vector<const Probe*> calls;
    std::array<std::optional<Probe>, 5> probes;
};

TEST(EngineBridgeRegistry, DelegatesAreCalledInAscendingAddressOrderWhateverTheirOrderOfRegistration)
{
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    for (const std::vector<size_t>& order : orders) {
        Slots slots;
        for (size_t index : order)
            slots.make(index);
        EXPECT_EQ(slots.walked(), (std::vector<size_t>{0, 1, 2}));
    }
    EXPECT_EQ(settingsRegistry().size(), 0);
}

TEST(EngineBridgeRegistry, AnObjectIsRegisteredOnceAndGoneAfterItsDestruction)
{
    {
        Slots slots;
        const Probe& probe = slots.make(0);
        DelegateRegistry::of<SettingsDelegate>().add(static_cast<const DelegateBase<SettingsDelegate>*>(&probe));
        EXPECT_EQ(settingsRegistry().size(), 1);
        EXPECT_EQ(slots.walked(), std::vector<size_t>{0});
    }
    EXPECT_EQ(settingsRegistry().size(), 0);
    // Removing what is not there changes nothing.
    int other = 0;
    DelegateRegistry::of<SettingsDelegate>().remove(&other);
    EXPECT_EQ(settingsRegistry().size(), 0);
}

// A screen of three kinds: the registry of each holds the address of its part for that kind.
class ThreeKinds final : public CallsDelegate, public AccountDelegate, public NetworkDelegate
{};

TEST(EngineBridgeRegistry, AClassWithThreeBasesIsOnceInEachOfTheirRegistries)
{
    const void* parts[3] = {};
    {
        const ThreeKinds screen;
        EXPECT_TRUE(DelegateRegistry::isRegistered<CallsDelegate>(screen));
        EXPECT_TRUE(DelegateRegistry::isRegistered<AccountDelegate>(screen));
        EXPECT_TRUE(DelegateRegistry::isRegistered<NetworkDelegate>(screen));
        parts[0] = static_cast<const CallsDelegate*>(&screen);
        parts[1] = static_cast<const AccountDelegate*>(&screen);
        parts[2] = static_cast<const NetworkDelegate*>(&screen);
        EXPECT_NE(parts[1], parts[0]) << "the parts' own addresses";
        for (int32_t size :
             {DelegateRegistry::of<CallsDelegate>().size(), DelegateRegistry::of<AccountDelegate>().size(),
              DelegateRegistry::of<NetworkDelegate>().size()})
            EXPECT_EQ(size, 1);
        EXPECT_EQ(DelegateRegistry::of<CallsDelegate>().data()[0], parts[0]);
        EXPECT_EQ(DelegateRegistry::of<AccountDelegate>().data()[0], parts[1]);
        EXPECT_EQ(DelegateRegistry::of<NetworkDelegate>().data()[0], parts[2]);
        EXPECT_EQ(DelegateRegistry::of<SettingsDelegate>().size(), 0);
    }
    EXPECT_FALSE(DelegateRegistry::of<CallsDelegate>().contains(parts[0]));
    EXPECT_FALSE(DelegateRegistry::of<AccountDelegate>().contains(parts[1]));
    EXPECT_FALSE(DelegateRegistry::of<NetworkDelegate>().contains(parts[2]));
}

TEST(EngineBridgeRegistry, RemovingOnlyLowersTheCountAndTheStorageStays)
{
    Slots slots;
    for (size_t i = 0; i < 4; ++i)
        slots.make(i);
    const void* const* storage = settingsRegistry().data();
    slots.probes[3].reset();
    EXPECT_EQ(settingsRegistry().size(), 3);
    EXPECT_EQ(settingsRegistry().data(), storage) << "the last one only lowers the count";
    slots.probes[0].reset();
    slots.probes[1].reset();
    EXPECT_EQ(settingsRegistry().size(), 1);
    EXPECT_EQ(settingsRegistry().data()[0], static_cast<const DelegateBase<SettingsDelegate>*>(slots.at(2)));
    slots.make(0);
    slots.make(1);
    slots.make(3);
    EXPECT_EQ(settingsRegistry().data(), storage) << "the room of four stayed";
    EXPECT_EQ(slots.walked(), (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(EngineBridgeRegistry, AWalkSurvivesDelegatesRegisteringAndUnregisteringFromInsideIt)
{
    const struct
    {
        const char* name;
        size_t actor;
        std::function<void(Slots&)> action;
        std::vector<size_t> first;
        std::vector<size_t> next;
    } cases[] = {
        {"one registered during the walk hears from the next event on",
         0,
         [](Slots& s) { s.make(4); },
         {0, 1, 2, 3},
         {0, 1, 2, 3, 4}},
        {"a later one unregistered is not called", 1, [](Slots& s) { s.probes[3].reset(); }, {0, 1, 2}, {0, 1, 2}},
        {"an earlier one unregistered makes no one skipped or called twice",
         1,
         [](Slots& s) { s.probes[0].reset(); },
         {0, 1, 2, 3},
         {1, 2, 3}},
        {"the one walked unregistering itself", 2, [](Slots& s) { s.probes[2].reset(); }, {0, 1, 2, 3}, {0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slots slots;
        for (size_t i = 0; i < 4; ++i)
            slots.make(i);
        slots.probes[c.actor]->action = [&slots, &c, done = false]() mutable {
            if (!std::exchange(done, true))
                c.action(slots);
        };
        EXPECT_EQ(slots.walked(), c.first);
        EXPECT_EQ(slots.walked(), c.next);
    }
}

TEST(EngineBridgeRegistry, AWalkInWhichEachDelegateDestroysTheNextOneCallsOnlyLivingOnes)
{
    // On the heap, so that a call into a destroyed one is a use of freed memory; growing the registry meanwhile moves
    // its storage.
    std::vector<const Probe*> calls;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 64; ++i)
        probes.push_back(std::make_unique<Probe>(calls));
    std::sort(probes.begin(), probes.end(), std::less<>());
    std::vector<std::unique_ptr<Probe>> added;
    for (size_t i = 0; i + 1 < probes.size(); ++i)
        probes[i]->action = [&probes, &added, &calls, i] {
            probes[i + 1].reset();
            added.push_back(std::make_unique<Probe>(calls));
        };
    walk();
    ASSERT_EQ(calls.size(), 32u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], probes[2 * i].get());
    EXPECT_EQ(settingsRegistry().size(), 32 + int32_t(added.size()));
    probes.clear();
    added.clear();
    EXPECT_EQ(settingsRegistry().size(), 0);
}
} // namespace
