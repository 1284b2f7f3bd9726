// The agents collection following an unchanged account list: every SIP account's agent updated in place,
// beside making the same accounts from their elements, which any update has to do.
#include "qor_bench_pair.h"

#include "Context_TestParts.h"

#include "Account/Registrator_Account.h"
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agents.h"
#include "Registrator_TestAccount.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int accountCount = 50;

// The engine context over a settings document in its own folder, made from the tests' fakes.
class BenchContext : public Softphone::Context
{
public:
    BenchContext(const qor::test::temp_folder& folder, Registrator::test::EngineGround& ground)
        : Softphone::Context(qor::stable_string::intern("bench.app"), ground.parts()), mFolder(folder)
    {
    }
    bool createSettings() override
    {
        if (!mSettings) {
            qor::filesystem2::path data;
            data.parse_utf8(mFolder.root().string().c_str());
            mSettings = qor::auto_ptr<PreferenceKeys::Settings>(new PreferenceKeys::Settings(data, getApplicationId()));
        }
        return Softphone::Context::createSettings();
    }

private:
    const qor::test::temp_folder& mFolder;
};

void UpdateAllUnchanged_vs_AccountConstruct(benchmark::State& state)
{
    qor::test::temp_folder folder;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    BenchContext context(folder, ground);
    context.init();
    PreferenceKeys::Settings& settings = *context.getSettings();
    for (int i = 0; i < accountCount; ++i) {
        Softphone::Account::Xml element =
            Registrator::test::element({{"username", qor::formatted("user%{}", i).c_str()},
                                        {"host", "sip.example.com"},
                                        {"icm", "push"},
                                        {"selector", qor::formatted("sel%{}", i).c_str()},
                                        {"title", "Work"}});
        element.attributes["id"] = qor::stable_string::intern(qor::formatted("acc%{}", i));
        settings.addOrReplaceAccount(element);
    }
    Registrator::Agents agents(context);
    agents.updateAll();
    if (agents.agents().size() != accountCount)
        state.SkipWithError("the accounts got no agents");
    std::vector<Softphone::Account::Xml> elements;
    for (int i = 0; i < accountCount; ++i)
        elements.push_back(Softphone::Account::Xml(*settings.getAccount(i)));
    qor_bench::compare_with_anchor(
        state, [&] { agents.updateAll(); },
        [&] {
            for (const Softphone::Account::Xml& element : elements)
                benchmark::DoNotOptimize(Registrator::Account(element, settings).username.size());
        },
        0.67);
    state.counters["accounts"] = accountCount;
}
BENCHMARK(UpdateAllUnchanged_vs_AccountConstruct);
} // namespace
