// Making an account from a template-complete element (every property set, each tagged with its merge source)
// beside libxml2 parsing the element's text and walking its children; copying an account beside libxml2
// copying the element's node tree; filling the SIP and RTP settings beside making the account, and comparing two
// equal accounts beside the tree equality of their elements.
#include "qor_bench_pair.h"
#include "qor_test_repository.h"

#include "Account/Registrator_Account.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Registrator_TestAccount.h"
#include "rtp/Rtp_Settings.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// The valid value of every row of the property table whose key is an XML name, so that libxml2 reads it too.
Softphone::Account::Xml templateComplete()
{
    std::ifstream in(std::filesystem::path(qor::test::repository_root()) /
                     "korvane/tests/data/accounts/properties.tsv");
    Registrator::test::Values values;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream cells(line);
        std::string key, child, valid;
        std::getline(cells, key, '\t');
        std::getline(cells, child, '\t');
        std::getline(cells, valid, '\t');
        if (child.find('[') == std::string::npos)
            values.emplace_back(child, valid == "<empty>" ? "" : valid);
    }
    Softphone::Account::Xml out;
    Softphone::Mergeable::assignTagged(out, Registrator::test::element(values),
                                       Softphone::Mergeable::Source::provisioning());
    return out;
}

xmlDocPtr parse(const qor::string& text)
{
    return xmlReadMemory(text.data(), text.size(), nullptr, nullptr, XML_PARSE_NONET);
}

int32_t walk(xmlNodePtr element)
{
    int32_t bytes = 0;
    for (xmlNodePtr child = element->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && child->children && child->children->content)
            bytes += int32_t(xmlStrlen(child->name) + xmlStrlen(child->children->content));
    return bytes;
}

void AccountConstruct_vs_libxml2_parse(benchmark::State& state)
{
    Registrator::test::Globals globals;
    globals.set("icm", "push");
    const Softphone::Account::Xml element = templateComplete();
    const qor::string text = element.to_string(true);
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(Registrator::Account(element, globals.container).username.size()); },
        [&] {
            xmlDocPtr document = parse(text);
            benchmark::DoNotOptimize(walk(xmlDocGetRootElement(document)));
            xmlFreeDoc(document);
        },
        1.0);
    state.counters["properties"] = double(element.children.size());
}
BENCHMARK(AccountConstruct_vs_libxml2_parse);

void AccountCopy_vs_libxml2_copy(benchmark::State& state)
{
    Registrator::test::Globals globals;
    const Softphone::Account::Xml element = templateComplete();
    const Registrator::Account account(element, globals.container);
    xmlDocPtr document = parse(element.to_string(true));
    xmlNodePtr root = xmlDocGetRootElement(document);
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(Registrator::Account(account).username.size()); },
        [&] {
            xmlNodePtr copy = xmlCopyNode(root, 1);
            benchmark::DoNotOptimize(copy);
            xmlFreeNode(copy);
        },
        1.0);
    xmlFreeDoc(document);
}
BENCHMARK(AccountCopy_vs_libxml2_copy);

void AccountFill_vs_AccountConstruct(benchmark::State& state)
{
    Registrator::test::Globals globals;
    globals.set("icm", "push");
    const Softphone::Account::Xml element = templateComplete();
    Registrator::Account account(element, globals.container);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Rtp::Settings rtp;
            benchmark::DoNotOptimize(account.makeSipSettings(&rtp)->routeSet.size());
        },
        [&] { benchmark::DoNotOptimize(Registrator::Account(element, globals.container).username.size()); }, 1.0);
}
BENCHMARK(AccountFill_vs_AccountConstruct);

void AccountEquals_vs_tree_equality(benchmark::State& state)
{
    Registrator::test::Globals globals;
    const Softphone::Account::Xml element = templateComplete();
    const Registrator::Account a(element, globals.container);
    const Registrator::Account b(element, globals.container);
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(a.equals(b)); },
        [&] { benchmark::DoNotOptimize(a.element == b.element); }, 0.8);
}
BENCHMARK(AccountEquals_vs_tree_equality);
} // namespace
