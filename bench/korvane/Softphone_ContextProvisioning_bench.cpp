// A provisioning document's 2 000 key modifications applied beside setting the same keys one by one.
#include "qor_bench_pair.h"

#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_format.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int keyCount = 2000;

qor::xml::tree document(const std::string& xml)
{
    qor::xml::tree out;
    out.parse(Registrator::test::ref(xml));
    return out;
}

// Every key of the document changes its value, so each modification is written: two documents that take turns.
std::string modifications(const char* value)
{
    std::string xml = "<doc><modifications><prefKeys>";
    for (int n = 0; n < keyCount; ++n)
        xml += qor::formatted("<benchKey%{}>%{}%{}</benchKey%{}>", n, value, n, n).c_str();
    return xml + "</prefKeys></modifications></doc>";
}

void ProvisionedKeys_vs_setString(benchmark::State& state)
{
    Registrator::test::Engine engine;
    std::vector<std::unique_ptr<PreferenceKeys::Key<qor::string>>> keys;
    for (int n = 0; n < keyCount; ++n)
        keys.push_back(std::make_unique<PreferenceKeys::Key<qor::string>>(
            engine.settings(), qor::array_const_ref<char>(qor::formatted("benchKey%{}", n)), qor::string("")));
    const qor::xml::tree documents[2] = {document(modifications("a")), document(modifications("b"))};
    std::vector<qor::string> values[2];
    for (int n = 0; n < keyCount; ++n) {
        values[0].push_back(qor::formatted("c%{}", n));
        values[1].push_back(qor::formatted("d%{}", n));
    }
    unsigned oursTurn = 0;
    unsigned anchorTurn = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            engine.context.applyProvisioningModifications(documents[oursTurn++ % 2].children.get("modifications"),
                                                          false);
        },
        [&] {
            const std::vector<qor::string>& next = values[anchorTurn++ % 2];
            for (int n = 0; n < keyCount; ++n)
                keys[size_t(n)]->setString(next[size_t(n)]);
        },
        0.5);
}
BENCHMARK(ProvisionedKeys_vs_setString)->Unit(benchmark::kMillisecond);
} // namespace
