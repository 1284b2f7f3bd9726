// The CardDAV source's reading of a multiget answer of 10^4 full cards (XML, vCards, number rewriting, photos
// checked) beside qor's XML parse of the same body alone, and the vCard reader over the same cards beside a pass
// that only splits them into lines, a reported figure beside its floor: copying the records the reader makes, each
// a record of carved texts, beside the same split.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_CardDavSource.h"
#include "Contacts/Contacts_VCardReader.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "text/qor_xml_tree.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr int32_t cardCount = 10000;

// The result borrows the string's bytes, so the string must outlive it. The size is narrowed to 32
// bits.
qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// Card 5 carries the numbers +491705 and +49305. The doubled backslashes leave an escaped comma
// and an escaped line break in the note, which gives the reader unescaping to do. A card has 13
// lines, each ended by CR LF.
std::string card(int32_t i)
{
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n + "-0000-4000-8000-000000000000\r\nFN:First" + n + " Last" + n +
           "\r\nN:Last" + n + ";First" + n + ";;;\r\nORG:Example Works;Sales\r\nTEL;TYPE=cell:+49170" + n +
           "\r\nTEL;TYPE=work,voice:+4930" + n + "\r\nEMAIL;TYPE=home:first" + n +
           "@example.com\r\nADR;TYPE=work:;;Main Street " + n + ";Town;;12345;Land\r\nNOTE:Met at the fair\\, " +
           "twice\\nCall back\r\nBDAY:1980-04-12\r\nEND:VCARD\r\n";
}

const std::vector<std::string>& cards()
{
    // Built on the first call and kept to the end of the program, so views into the cards stay
    // valid between benchmarks.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < cardCount; ++i)
            out.push_back(card(i));
        return out;
    }();
    return all;
}

// Escaping these two characters is enough for the text content written here. The generated cards
// contain neither, so they pass through unchanged, but a card text that gains one still gives
// well-formed XML.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    return out;
}

const std::string& multistatus()
{
    static const std::string body = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" "
                          "xmlns:card=\"urn:ietf:params:xml:ns:carddav\">";
        // Each card becomes one response with its own path and etag: card 2 has the etag 15838 in
        // quotes. The largest product, 9999 * 7919, is about 79 million and fits 32 bits.
        for (int32_t i = 0; i < cardCount; ++i)
            out += "<d:response><d:href>/book/" + std::to_string(i) + ".vcf</d:href><d:propstat><d:prop><d:getetag>\"" +
                   std::to_string(i * 7919) + "\"</d:getetag><card:address-data>" + escaped(cards()[size_t(i)]) +
                   "</card:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        return out + "</d:multistatus>";
    }();
    return body;
}

void CardDav_parseMultiResponse_10k_vs_qor_xml_parse(benchmark::State& state)
{
    using Softphone::Contacts::Source::CardDav;
    // Fetching the body here builds it, and the cards under it, before any round runs.
    const std::string& body = multistatus();
    const qor::auto_ptr<CardDav::MultiResponseData> first =
        CardDav::parseMultiResponse("dav", view(body), qor::xml::tree(), Softphone::currentNumberRewritingContext());
    // A null result or a short list means the timed calls would parse less than the anchor reads,
    // so the benchmark stops. The untimed call takes the same arguments as the timed one.
    if (!first || first->entries.size() != cardCount) {
        state.SkipWithError("the body does not list every card");
        return;
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(CardDav::parseMultiResponse("dav", view(body), qor::xml::tree(),
                                                                 Softphone::currentNumberRewritingContext()));
        },
        [&] {
            // A new tree for each round, so that no round starts with the nodes of the one before.
            qor::xml::tree document;
            benchmark::DoNotOptimize(document.parse(view(body)));
        },
        0.33);
}
BENCHMARK(CardDav_parseMultiResponse_10k_vs_qor_xml_parse)->Unit(benchmark::kMillisecond)->Iterations(5);

// The lines of each card as views, trimmed, without reading them.
void splitLines()
{
    int32_t lines = 0;
    for (const std::string& text : cards()) {
        const qor::array_const_ref<char> all = view(text);
        int32_t start = 0;
        // The loop runs one past the last character so that the end of the text closes a line too.
        // The size test comes first and keeps that position from being read.
        for (int32_t i = 0; i <= all.size(); ++i)
            if (i == all.size() || all[i] == '\r' || all[i] == '\n') {
                // CR and LF each close a line, so a CR LF pair yields the line and then an empty
                // slice, which is not counted. In A CR LF B the slices are A, an empty one and B,
                // which makes two lines; the whole set makes 130000.
                qor::array_const_ref<char> line = all.slice(start, i - start).trim();
                lines += line.empty() ? 0 : 1;
                benchmark::DoNotOptimize(line);
                start = i + 1;
            }
    }
    benchmark::DoNotOptimize(lines);
}

void VCard_parseVCard_10k_vs_split_lines(benchmark::State& state)
{
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (const std::string& text : cards()) {
                // The reader fills this beside the record it returns; a new one for each card
                // keeps a photo from carrying over to the next.
                Softphone::Contacts::VCardPhoto photo;
                benchmark::DoNotOptimize(Softphone::Contacts::parseVCard(view(text), photo));
            }
        },
        splitLines, 0);
}
BENCHMARK(VCard_parseVCard_10k_vs_split_lines)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of the reader: the records it makes of the cards, copied, each text carved anew.
void VCardRecordCopies_vs_split_lines(benchmark::State& state)
{
    // The records are parsed once, ahead of the rounds, so that the rounds hold the copying and
    // none of the parsing.
    std::vector<qor::json::dict> records;
    for (const std::string& text : cards()) {
        Softphone::Contacts::VCardPhoto photo;
        records.push_back(Softphone::Contacts::parseVCard(view(text), photo));
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (const qor::json::dict& record : records) {
                // The copy dies at the end of each pass, so freeing it is part of the work as
                // well.
                qor::json::dict copy = record;
                benchmark::DoNotOptimize(copy.size());
            }
        },
        splitLines, 0);
}
BENCHMARK(VCardRecordCopies_vs_split_lines)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
