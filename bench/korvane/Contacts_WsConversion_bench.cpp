// The web-service answer of 10^5 contacts converted into the cache file's BSON bytes, beside qor reading the same
// body and encoding the parsed document as BSON (JSON), or reading the body into an element tree (XML); and one
// 1000-entry page of a BroadSoft directory read and converted, beside qor reading it alone.
#include "qor_bench_pair.h"

#include "Contacts_TestWsConversion.h"
#include "text/qor_bson.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr int32_t contactCount = 100000;

qor::array_const_ref<char> ref(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// A directory answer: names, a company, an id, a mobile and an office number.
std::string jsonAnswer()
{
    std::string out = R"({"contacts":[)";
    for (int32_t i = 0; i < contactCount; ++i) {
        const std::string n = std::to_string(i);
        out += std::string(i ? "," : "") + R"({"contactId":)" + n + R"(,"firstName":"First)" + n +
               R"(","lastName":"Last)" + n + R"(","company":"Example Works","contactEntries":[{"uri":"0049170)" + n +
               R"(","label":"mobile"},{"uri":"+4930)" + n + R"(","label":"work"}]})";
    }
    return out + "]}";
}

std::string xmlAnswer()
{
    std::string out = "<directory><contacts>";
    for (int32_t i = 0; i < contactCount; ++i) {
        const std::string n = std::to_string(i);
        out += "<contact><contactId>" + n + "</contactId><firstName>First" + n + "</firstName><lastName>Last" + n +
               "</lastName><company>Example Works</company><contactEntries_mobile:tel>0049170" + n +
               "</contactEntries_mobile:tel><contactEntries_work:tel>+4930" + n +
               "</contactEntries_work:tel></contact>";
    }
    return out + "</contacts></directory>";
}

// Ours converts the parsed answer; the anchor works on the body.
template <typename Root, typename Anchor>
void compareConversion(benchmark::State& state, const std::string& body, const char* xPath, Anchor anchor)
{
    Root root;
    if (!root.parse(ref(body))) {
        state.SkipWithError("the answer does not parse");
        return;
    }
    const Softphone::Contacts::test::WsConversion conversion(
        Softphone::Contacts::test::settingsWith(xPath, {{"firstName", "fname"}, {"lastName", "lname"}}));
    if (conversion.recordsIn(conversion.bsonFromResponse(root)) != contactCount) {
        state.SkipWithError("the conversion lost contacts");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(conversion.bsonFromResponse(root).size()); }, anchor, 1.0 / 3.0);
}

void WsConversion_json_100k_vs_qor_parse_and_bson(benchmark::State& state)
{
    const std::string body = jsonAnswer();
    compareConversion<qor::json::dict>(state, body, "", [&] {
        qor::json::value document;
        document.parse(ref(body));
        qor::array<unsigned char> bytes;
        qor::bson::encode(bytes, document);
        benchmark::DoNotOptimize(bytes.size());
    });
}
BENCHMARK(WsConversion_json_100k_vs_qor_parse_and_bson)->Unit(benchmark::kMillisecond)->Iterations(5);

void WsConversion_xml_100k_vs_qor_xml_parse(benchmark::State& state)
{
    const std::string body = xmlAnswer();
    compareConversion<qor::xml::tree>(state, body, "contacts", [&] {
        qor::xml::tree parsed;
        benchmark::DoNotOptimize(parsed.parse(ref(body)));
    });
}
BENCHMARK(WsConversion_xml_100k_vs_qor_xml_parse)->Unit(benchmark::kMillisecond)->Iterations(5);

void WsConversion_broadsoft_page_1000_vs_qor_xml_parse(benchmark::State& state)
{
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Enterprise xmlns=\"http://schema.broadsoft.com/xsi\">"
        "<startIndex>1</startIndex><numberOfRecords>1000</numberOfRecords>"
        "<totalAvailableRecords>5000</totalAvailableRecords><enterpriseDirectory>";
    for (int32_t i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        body += "<directoryDetails><userId>user" + n + "@example.com</userId><firstName>First" + n +
                "</firstName><lastName>Last" + n + "</lastName><groupId>sales</groupId><number>+4930" + n +
                "</number><extension>" + n + "</extension><emailAddress>user" + n +
                "@example.com</emailAddress></directoryDetails>";
    }
    body += "</enterpriseDirectory></Enterprise>";
    Softphone::Contacts::Source::WebService::Settings settings =
        Softphone::Contacts::test::settingsWith("enterpriseDirectory", {{"firstName", "fname"},
                                                                        {"lastName", "lname"},
                                                                        {"userId", "contactId"},
                                                                        {"extension", "contactEntries_extension:tel"},
                                                                        {"number", "contactEntries:tel"}});
    settings.nodeName = "directoryDetails";
    const Softphone::Contacts::test::WsConversion conversion(std::move(settings));
    const std::string& answer = body;
    const auto convert = [&] {
        qor::xml::tree page;
        page.parse(ref(answer));
        qor::json::dict contacts;
        conversion.contactsFromResponse(contacts, page);
        return contacts.get("contacts").get_array().size();
    };
    if (convert() != 1000) {
        state.SkipWithError("the conversion lost contacts");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(convert()); },
        [&] {
            qor::xml::tree parsed;
            benchmark::DoNotOptimize(parsed.parse(ref(answer)));
        },
        1.0 / 3.0);
}
BENCHMARK(WsConversion_broadsoft_page_1000_vs_qor_xml_parse)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
