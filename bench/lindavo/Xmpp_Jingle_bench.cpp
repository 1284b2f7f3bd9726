// Jingle contents of audio and video (12 payload types and 8 ICE candidates each) read into SDP beside the
// SDP parser on the same description's text, and written from SDP beside the SDP writer; and a transport-info
// of 1,000 candidates merged into 1,000 stored, shown beside the first row; and call set-ups between two
// accounts beside SDP offer and answer round trips, with two rows of what part of a set-up costs: its SDP
// conversions, and its six stanzas read by libxml2's SAX parser; and the written contents' tree built by libxml2,
// beside the write row's anchor.
#include "Xmpp_TestCore.h"
#include "qor_bench_pair.h"
#include "qor_test_repository.h"

#include "core/qor_integer_text.h"
#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Jingle.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace Jx = Xmpp::JingleXml;
using qor::sdp::session_description;
using qor::xml::tree;

// Appended piece by piece: chains of std::string additions trip g++ 12's -Wrestrict at -O3.
std::string mediaLines(const char* media, int32_t port, int32_t firstType)
{
    const bool audio = media[0] == 'a';
    std::string out;
    out.append("m=").append(media).append(" ").append(std::to_string(port)).append(" RTP/AVP");
    for (int i = 0; i < 12; ++i)
        out.append(" ").append(std::to_string(firstType + i));
    out.append("\r\nc=IN IP4 192.0.2.1\r\na=rtcp:").append(std::to_string(port + 1)).append("\r\n");
    for (int i = 0; i < 12; ++i)
        out.append("a=rtpmap:")
            .append(std::to_string(firstType + i))
            .append(audio ? " codec" : " VP")
            .append(std::to_string(i))
            .append(audio ? "/16000\r\n" : "/90000\r\n");
    out.append("a=fmtp:").append(std::to_string(firstType)).append(" mode=30\r\na=sendrecv\r\n");
    out.append("a=ice-ufrag:F7gh\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n");
    for (int i = 0; i < 8; ++i)
        out.append("a=candidate:")
            .append(std::to_string(i))
            .append(i % 2 == 0 ? " 1 UDP " : " 2 UDP ")
            .append(std::to_string(2130706431 - i))
            .append(" 192.0.2.")
            .append(std::to_string(i + 1))
            .append(" ")
            .append(std::to_string(port + i))
            .append(i < 4 ? " typ host\r\n" : " typ srflx raddr 10.0.0.1 rport 9\r\n");
    return out;
}

std::string sdpText()
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\n";
    text.append(mediaLines("audio", 5000, 96)).append(mediaLines("video", 6000, 110));
    return text;
}

session_description parsed(const std::string& text)
{
    session_description sdp;
    qor::sdp::parse(sdp, qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return sdp;
}

qor::auto_ptr<tree> writtenJingle(const session_description& sdp)
{
    qor::auto_ptr<tree> jingle = Jx::newJingle("bench0000001", "session-initiate");
    Jx::writeContents(*jingle, sdp, "initiator", nullptr, 0);
    return jingle;
}

// The call set-up rows' offer, and their anchor: it written, read, answered and the answer read.
const char* const kSetUpOffer = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                                "m=audio 5004 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";

void sdpOfferAnswerRoundTrip(const session_description& offer)
{
    const qor::string sentOffer = offer.to_string();
    session_description theirs;
    qor::sdp::parse(theirs, sentOffer);
    const qor::string sentAnswer = theirs.to_string();
    session_description answer;
    benchmark::DoNotOptimize(qor::sdp::parse(answer, sentAnswer));
}

void BM_JingleReadSessionDescription_vs_SdpParse(benchmark::State& state)
{
    const std::string text = sdpText();
    const qor::array_const_ref<char> view(text.data(), int32_t(text.size()));
    const qor::auto_ptr<tree> jingle = writtenJingle(parsed(text));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            session_description sdp;
            benchmark::DoNotOptimize(Jx::readSessionDescription(sdp, *jingle));
        },
        [&] {
            session_description sdp;
            benchmark::DoNotOptimize(qor::sdp::parse(sdp, view));
        },
        0.5);
}
BENCHMARK(BM_JingleReadSessionDescription_vs_SdpParse)->UseRealTime();

void BM_JingleWriteContents_vs_SdpWrite(benchmark::State& state)
{
    const session_description sdp = parsed(sdpText());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(writtenJingle(sdp)->children.size()); },
        [&] { benchmark::DoNotOptimize(sdp.to_string().size()); }, 0.5);
}
BENCHMARK(BM_JingleWriteContents_vs_SdpWrite)->UseRealTime();

// One element of a written tree, its parent before it, in the texts libxml2 takes.
struct FlatElement
{
    int parent;
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
};

std::string textOf(const qor::stable_string& text)
{
    return std::string(text.data(), size_t(text.size()));
}

void flatten(const tree& element, int parent, std::vector<FlatElement>& out)
{
    FlatElement flat{parent, textOf(element.name), textOf(element.text), {}};
    for (const qor::xml::attribute& entry : element.attributes)
        flat.attributes.emplace_back(textOf(entry.key), textOf(entry.value));
    out.push_back(std::move(flat));
    const int self = int(out.size()) - 1;
    for (const tree& child : element.children)
        flatten(child, self, out);
}

// The tree that the row above writes, its elements, attributes and texts built as libxml2 builds a tree (in a
// document with a dictionary for names, as its parser uses) and freed, with no SDP read: beside the same anchor.
void BM_JingleContentsBuiltByLibxml2_vs_SdpWrite(benchmark::State& state)
{
    const session_description sdp = parsed(sdpText());
    std::vector<FlatElement> elements;
    flatten(*writtenJingle(sdp), -1, elements);
    xmlDocPtr document = xmlNewDoc(BAD_CAST "1.0");
    document->dict = xmlDictCreate();
    std::vector<xmlNodePtr> made(elements.size());
    int64_t attributes = 0;
    const auto build = [&] {
        attributes = 0;
        for (size_t i = 0; i < elements.size(); ++i) {
            const FlatElement& flat = elements[i];
            xmlNodePtr node = xmlNewDocNode(document, nullptr, BAD_CAST flat.name.c_str(),
                                            flat.text.empty() ? nullptr : BAD_CAST flat.text.c_str());
            for (const auto& [key, value] : flat.attributes)
                attributes += xmlNewProp(node, BAD_CAST key.c_str(), BAD_CAST value.c_str()) != nullptr;
            made[i] = flat.parent < 0 ? node : xmlAddChild(made[size_t(flat.parent)], node);
        }
        xmlFreeNode(made[0]);
    };
    qor_bench::compare_with_anchor(
        state, build, [&] { benchmark::DoNotOptimize(sdp.to_string().size()); }, 0);
    state.counters["elements"] = double(elements.size());
    state.counters["attributes"] = double(attributes);
    xmlFreeDoc(document);
}
BENCHMARK(BM_JingleContentsBuiltByLibxml2_vs_SdpWrite)->UseRealTime();

tree iceContent(int32_t first, int32_t count)
{
    tree content(qor::stable_string::intern("jin:content"));
    tree& transport = content.children.add(qor::stable_string::intern("iudp:transport"));
    for (int32_t i = first; i < first + count; ++i) {
        tree& candidate = transport.children.add(qor::stable_string::intern("iudp:candidate"));
        candidate.attributes.set("component", qor::stable_string::intern("1"));
        candidate.attributes.set("id", qor::stable_string::intern(qor::to_string(i)));
        candidate.attributes.set("generation", qor::stable_string::intern("0"));
        candidate.attributes.set("port", qor::stable_string::intern(qor::to_string(10000 + i)));
    }
    return content;
}

void BM_JingleMergeThousandCandidates_vs_ReadSessionDescription(benchmark::State& state)
{
    const tree stored = iceContent(0, 1000);
    // Half of them replace stored ones, half are new.
    const tree received = iceContent(500, 1000);
    const qor::auto_ptr<tree> jingle = writtenJingle(parsed(sdpText()));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            tree ours(stored);
            Jx::mergeTransports(ours, received);
            benchmark::DoNotOptimize(ours.children[0].children.size());
        },
        [&] {
            session_description sdp;
            benchmark::DoNotOptimize(Jx::readSessionDescription(sdp, *jingle));
        },
        0);
}
BENCHMARK(BM_JingleMergeThousandCandidates_vs_ReadSessionDescription)->UseRealTime();
} // namespace

// A Jingle call set up and ended between two of our accounts joined back to back in one process (initiate,
// accept, Established, terminate), beside one SDP offer and answer round trip through the SDP writer and parser.
void BM_JingleCallSetUp_vs_SdpOfferAnswerRoundTrip(benchmark::State& state)
{
    qor_test::sip::scripted_world world;
    world.dispatcher->keeps_records = false;
    Xmpp::Test::RecordingCore alice(world, "alice");
    Xmpp::Test::RecordingCore bob(world, "bob");
    if (!alice.login() || !bob.login()) {
        state.SkipWithError("login failed");
        return;
    }
    alice.recording = false;
    bob.recording = false;
    qor::auto_ptr<Xmpp::IncomingCall> offered;
    bob.jingle().mIncomingCallHandler = qor::callback<void(qor::auto_ptr<Xmpp::IncomingCall>)>(
        [&offered](qor::auto_ptr<Xmpp::IncomingCall> call) { offered = std::move(call); });
    const session_description offer = parsed(kSetUpOffer);
    const Xmpp::Jid callee = Xmpp::Jid::parse("bob@localhost/Tessaron");
    const auto callOnce = [&] {
        qor::auto_ptr<Xmpp::Call::Target> target(new Xmpp::Call::Target);
        target->jid = callee;
        target->offer = offer;
        qor::auto_ptr<Xmpp::Call> caller(new Xmpp::Call(alice.account(), std::move(target), "Bench"));
        Xmpp::Test::relay(alice, bob);
        if (!offered)
            return false;
        qor::auto_ptr<Xmpp::Call> answered = offered->accept(offer, "Bench");
        Xmpp::Test::relay(alice, bob);
        const bool established = caller->mState == Xmpp::Call::Established;
        // The caller hangs up; the callee's call ends with the session, and its deletion sends nothing.
        caller.reset();
        Xmpp::Test::relay(alice, bob);
        const bool ended = answered->mState == Xmpp::Call::Terminated;
        answered.reset();
        offered.reset();
        return established && ended;
    };
    if (!callOnce()) {
        state.SkipWithError("the call was not established");
        return;
    }
    int64_t failed = 0;
    qor_bench::compare_with_anchor(
        state, [&] { failed += callOnce() ? 0 : 1; }, [&] { sdpOfferAnswerRoundTrip(offer); }, 0.2);
    // A set-up that fails early would be timed as a fast one.
    if (failed != 0)
        state.SkipWithError("a timed call was not established");
    bob.jingle().mIncomingCallHandler = nullptr;
}
BENCHMARK(BM_JingleCallSetUp_vs_SdpOfferAnswerRoundTrip)->UseRealTime();

namespace
{
// The set-up's offer and answer written as contents and read back, beside the row above's anchor.
void BM_JingleConversionsOfOneSetUp_vs_SdpOfferAnswerRoundTrip(benchmark::State& state)
{
    const session_description offer = parsed(kSetUpOffer);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (int side = 0; side < 2; ++side) {
                session_description read;
                benchmark::DoNotOptimize(Jx::readSessionDescription(read, *writtenJingle(offer)));
            }
        },
        [&] { sdpOfferAnswerRoundTrip(offer); }, 0);
}
BENCHMARK(BM_JingleConversionsOfOneSetUp_vs_SdpOfferAnswerRoundTrip)->UseRealTime();

void XMLCALL countElement(void* elements, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                          int, const xmlChar**)
{
    ++*static_cast<int64_t*>(elements);
}

// The six stanzas of one set-up as our accounts write them (initiate, accept, terminate and their results)
// read into events, no tree, by libxml2's push parser on a stream kept open, beside the row above's anchor.
void BM_JingleSetUpStanzasReadByLibxml2_vs_SdpOfferAnswerRoundTrip(benchmark::State& state)
{
    std::ifstream file(std::filesystem::path(qor::test::repository_root()) /
                           "lindavo/tests/data/jingle/call-set-up.xml",
                       std::ios::binary);
    const std::string stanzas((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (stanzas.empty()) {
        state.SkipWithError("lindavo/tests/data/jingle/call-set-up.xml is missing");
        return;
    }
    const std::string header = "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client'>";
    xmlSAXHandler events{};
    events.initialized = XML_SAX2_MAGIC;
    events.startElementNs = countElement;
    int64_t elements = 0;
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&events, &elements, header.data(), int(header.size()), nullptr);
    const session_description offer = parsed(kSetUpOffer);
    const auto read = [&] {
        xmlParseChunk(parser, stanzas.data(), int(stanzas.size()), 0);
        return elements;
    };
    // A parser that stopped would be timed as a fast one: it must see every element before and after. The
    // first read also opens the stream.
    const int64_t opened = read();
    const int64_t perSetUp = read() - opened;
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(read()); }, [&] { sdpOfferAnswerRoundTrip(offer); }, 0);
    const int64_t before = elements;
    if (perSetUp != 25 || read() - before != perSetUp)
        state.SkipWithError("libxml2 did not read every element of the stanzas");
    xmlFreeParserCtxt(parser);
}
BENCHMARK(BM_JingleSetUpStanzasReadByLibxml2_vs_SdpOfferAnswerRoundTrip)->UseRealTime();
} // namespace
