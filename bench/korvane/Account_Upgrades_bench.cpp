// A new SIP account from the built-in template beside libxml2 reading the template text, the upgrade sequence
// beside a deep copy of the account, and the do-not-disturb decision beside the C library's local time
// conversions.
#include "qor_bench_pair.h"

#include "Account/Account_Factory_Linux.h"
#include "Account/Account_Factory_Templates.h"
#include "Account/Account_Upgrades.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "Softphone/Softphone_Folders.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>
#include <ctime>

namespace
{
// No installation folder: the built-in templates serve.
void useBuiltInTemplates()
{
    // Both benchmarks that build a factory call this first, so either can run alone under a name
    // filter.
    qor::filesystem2::path missing;
    missing.parse_utf8("/nonexistent/account-bench");
    Softphone::Folders::overrideBundle(missing);
}

// Our side is timed from building the factory through filling in the defaults to validating them,
// so a slowdown in any of the three shows here.
void NewSipAccount_vs_libxml2(benchmark::State& state)
{
    useBuiltInTemplates();
    // Taken once outside the timed bodies, so the anchor is not charged for strlen; xmlReadMemory
    // wants the length as an int.
    const int size = int(std::strlen(Softphone::Account::builtInSipTemplate));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Softphone::Account::Factory_Linux factory(qor::stable_string::intern("bench.app"));
            const Softphone::Account::Xml account = factory.getDefaults(Softphone::Account::Type::sip);
            Softphone::Mergeable::Validator::Failure failure;
            benchmark::DoNotOptimize(
                Softphone::Mergeable::validate(account, factory.getValidators(Softphone::Account::Type::sip), failure));
        },
        [&] {
            xmlDocPtr document =
                xmlReadMemory(Softphone::Account::builtInSipTemplate, size, nullptr, nullptr, XML_PARSE_NONET);
            benchmark::DoNotOptimize(document);
            // The caller owns the parsed document. Freeing it in the timed body keeps memory level
            // over the iterations and matches our side, whose account is destroyed at the end of
            // its lambda.
            xmlFreeDoc(document);
        },
        0.5);
}
BENCHMARK(NewSipAccount_vs_libxml2)->Unit(benchmark::kMicrosecond);

void UpgradeSequence_vs_deepCopy(benchmark::State& state)
{
    useBuiltInTemplates();
    Softphone::Account::Factory_Linux factory(qor::stable_string::intern("bench.app"));
    const Softphone::Account::UpgradeContext context{factory, "0,8,9,3,102,18,103,109", "99,108", true, "0123ABCD"};
    Softphone::Account::Xml stored = factory.getDefaults(Softphone::Account::Type::sip);
    stored["username"].text = qor::stable_string::intern("alice");
    stored["host"].text = qor::stable_string::intern("pbx.example.com");
    // One untimed run first, so the figures are for an account that has already been through the
    // sequence, not for its first upgrade.
    Softphone::Account::applyUpgrades(stored, context);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // A fresh copy keeps one iteration's changes out of the next. It is timed too, so our
            // side pays for a copy plus the upgrades against the anchor's copy alone.
            Softphone::Account::Xml account = stored;
            Softphone::Account::applyUpgrades(account, context);
            benchmark::DoNotOptimize(account);
        },
        [&] {
            const qor::xml::tree copy = stored;
            benchmark::DoNotOptimize(copy);
        },
        0.2);
}
BENCHMARK(UpgradeSequence_vs_deepCopy)->Unit(benchmark::kMicrosecond);

void DndIsInForce_vs_mktime(benchmark::State& state)
{
    // Sets both the schedule's length and the anchor's mktime calls, one conversion per entry.
    constexpr int entries = 20;
    qor::xml::tree element(qor::stable_string::intern("doNotDisturb"));
    for (int i = 0; i < entries; ++i) {
        qor::xml::tree& entry = element.children.add(qor::stable_string::intern("dndEntry"));
        // The span starts later in the day than it ends, so it runs over midnight.
        entry["from"].text = qor::stable_string::intern("22:00");
        entry["to"].text = qor::stable_string::intern("06:00");
        entry["weekdays"].text = qor::stable_string::intern("1");
    }
    Softphone::DoNotDisturb::Schedule schedule;
    schedule.load(element);
    Softphone::EventHistory::StreamParty caller;
    caller.genericUri = qor::string("5551234");
    caller.contactId = qor::string("5551234");
    const Softphone::DoNotDisturb::Moment moment{12, 0, 3};
    // Zeroing also sets tm_isdst to 0, which tells mktime to read the fields as standard time.
    // Years count from 1900 and months from 0, so 126, 11 and 28 mean 28 December 2026.
    std::tm fields{};
    fields.tm_year = 126;
    fields.tm_mon = 11;
    fields.tm_mday = 28;
    fields.tm_hour = 12;
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(schedule.isInForce(moment, caller)); },
        [&] {
            for (int i = 0; i < entries; ++i) {
                // mktime normalises its argument and writes the weekday and day of the year into
                // it, so each call gets untouched fields.
                std::tm copy = fields;
                benchmark::DoNotOptimize(std::mktime(&copy));
            }
        },
        1.0);
}
BENCHMARK(DndIsInForce_vs_mktime)->Unit(benchmark::kMicrosecond);
} // namespace
