// The incoming transport base: a plain-text body through the content-type dispatch beside parsing the same
// content type and setting one attribute, and a two-attachment file-transfer body through its reader beside parsing
// the same JSON text.
#include "qor_bench_pair.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"

#include "EventHistory/EventHistory_Event.h"
#include "text/qor_json.h"
#include "text/qor_mime_content_type.h"

#include <benchmark/benchmark.h>

namespace
{
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;
using view = qor::array_const_ref<char>;

constexpr view plainType = "text/plain;charset=UTF-8";
constexpr view plainBody = "See you at noon by the station, the north entrance.";
// The adjacent literals join into one JSON text. The first attachment has an encryption key and a
// hash and the second has neither, so the reader meets both an entry with the optional-looking
// members and one without them.
constexpr view fileTransfer =
    R"({"attachments":[{"content-size":48213,"content-type":"image/jpeg","content-url":"https://files.example/a/1",)"
    R"("encryption-key":"00112233445566778899aabbccddeeff","filename":"beach.jpg","hash":"crc32:12ab34cd"},)"
    R"({"content-size":1200,"content-type":"audio/ogg","content-url":"https://files.example/a/2",)"
    R"("filename":"note.ogg"}],"body":"two from the weekend"})";

MessagePointer freshMessage()
{
    return MessagePointer(Event::create(EventType::message));
}

void IncomingPlainBody_vs_type_parse_and_set(benchmark::State& state)
{
    Softphone::EventHistory::test::TestStorage history;
    Softphone::Messaging::test::TestIncoming transport(&history);
    // Parsed once before timing, because handleIncomingBody takes a ready content type. The anchor
    // does parse the type on each pass, so its time includes work that the transport's side is
    // spared.
    qor::mime::content_type type;
    type.parse(plainType);
    // Each side has its own message, reused on every pass, so neither writes into the other's
    // attributes and creating events stays out of the timing.
    const MessagePointer ours = freshMessage();
    const MessagePointer anchor = freshMessage();
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(transport.handleIncomingBody(ours, type, plainBody)); },
        [&] {
            qor::mime::content_type parsed;
            benchmark::DoNotOptimize(parsed.parse(plainType));
            anchor->attributes.setText("body", plainBody);
        },
        0.3);
}
BENCHMARK(IncomingPlainBody_vs_type_parse_and_set);

void FileTransferJsonRead_vs_json_parse(benchmark::State& state)
{
    // No storage is given here, unlike in the benchmark above. Reading the JSON into a message has
    // to work without a history for this row to run.
    Softphone::Messaging::test::TestIncoming transport(nullptr);
    const MessagePointer message = freshMessage();
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The message is reused, so it is emptied to start each pass without attachments, as
            // the first one does. The clearing counts towards the transport's time.
            message->attachments.clear();
            benchmark::DoNotOptimize(transport.readFileTransferJson(message, fileTransfer));
        },
        [&] {
            qor::json::value parsed;
            benchmark::DoNotOptimize(parsed.parse(fileTransfer));
        },
        0.5);
}
BENCHMARK(FileTransferJsonRead_vs_json_parse);
} // namespace
