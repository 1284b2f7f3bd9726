// The choice of the three transports for 1 000 accounts of mixed settings beside reading the four settings the
// choice starts from ("genericSmsSendUrl", "genericSmsFetchUrl", "genericFetchStreamInfoUrl",
// "tessaronMessagingUrl") of each account.
#include "qor_bench_pair.h"

#include "Account/Registrator_Account.h"
#include "Messaging/Messaging_Selection.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "Registrator_TestAccount.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>

namespace
{
constexpr int accountCount = 1000;

void Selection1000_vs_SettingsReads(benchmark::State& state)
{
    Registrator::test::Globals globals;
    // Account i takes kinds[i % 5], which spreads the 1000 accounts evenly, 200 to each kind. The
    // last two kinds set none of the four URLs that the anchor reads.
    const Registrator::test::Values kinds[] = {
        {{"tessaronMessagingUrl", "https://msg.example/api"}},
        {{"genericSmsSendUrl", "https://g.example/send"}, {"genericSmsFetchUrl", "https://g.example/fetch"}},
        {{"genericFetchStreamInfoUrl", "https://g.example/info"}},
        {{"allowMessage", "1"}},
        {{"host", "sip.example-betamax"}},
    };
    // A deque does not relocate its elements when it grows at the end, so accounts already added
    // are neither copied nor moved while the rest are made.
    std::deque<Registrator::Account> accounts;
    for (int i = 0; i < accountCount; ++i) {
        // A copy, so the user name added next does not build up in the shared kind. Account 7, for
        // example, gets the stream info URL of kind 2 and the name "user7".
        Registrator::test::Values values = kinds[i % 5];
        values.emplace_back("username", "user" + std::to_string(i));
        accounts.push_back(globals.account(values));
    }
    Softphone::Messaging::TransportSelection selection;
    Softphone::Messaging::addSimpleTransports(selection);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            int32_t chosen = 0;
            for (const Registrator::Account& account : accounts) {
                const Softphone::Messaging::TransportChoice choice{account, "regular", nullptr, nullptr};
                // Each comparison adds 0 or 1, so an account contributes 0 to 3. Summing them
                // makes all three answers count towards the value kept from the optimizer.
                chosen += (selection.outgoingKind(choice) != nullptr) + (selection.incomingKind(choice) != nullptr) +
                          (selection.groupManagementKind(choice) != nullptr);
            }
            benchmark::DoNotOptimize(chosen);
        },
        [&] {
            int32_t set = 0;
            // The values in kinds give 1, 2, 1, 0 and 0 non-empty URLs, 4 for every five accounts,
            // or 800 over the whole run of accounts.
            for (const Registrator::Account& account : accounts)
                for (const char* key :
                     {"genericSmsSendUrl", "genericSmsFetchUrl", "genericFetchStreamInfoUrl", "tessaronMessagingUrl"})
                    set += !account.property(key).view().empty();
            benchmark::DoNotOptimize(set);
        },
        0.5);
    state.counters["accounts"] = accountCount;
}
BENCHMARK(Selection1000_vs_SettingsReads);
} // namespace
