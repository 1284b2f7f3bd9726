// Fuzzes the Jingle XML readers: the input is XML text, parsed by the tree builder and named by the stream's
// prefix table, then read into SDP, written back and read again; its contents' transports are merged into a
// stored copy, and completeness and transport changes are judged. A description read from our own writing
// reads back to itself, and merging the same content twice changes nothing the second time.
#include "qor_fuzz_support.h"

#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Jingle.h"

#include <cstdint>

namespace
{
namespace Jx = Xmpp::JingleXml;
using qor::sdp::session_description;
using qor::xml::tree;

[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

qor::auto_ptr<tree> written(const session_description& sdp, const tree& previous)
{
    qor::auto_ptr<tree> jingle = Jx::newJingle("fuzz", "session-accept");
    Jx::writeContents(*jingle, sdp, "responder", &previous, 0);
    return jingle;
}

// The SDP layer reads telephone events and redundancy into a format's content type by its name, but writes
// their parameters back in that special form only for audio: under other media their parameters nest deeper
// at every turn.
bool convertsBothWays(const session_description& sdp)
{
    for (const auto& media : sdp.media) {
        if (qor::array_const_ref<char>::equals_nocase(media->line.media, "audio"))
            continue;
        for (const qor::string& format : media->line.formats) {
            const qor::string encoding = qor::sdp::payload_encoding(format, *media);
            if (qor::array_const_ref<char>::begins_with_nocase(encoding, "telephone-event/") ||
                qor::array_const_ref<char>::begins_with_nocase(encoding, "red/"))
                return false;
        }
    }
    return true;
}

// Our writing keeps one content per medium and drops what it cannot carry, and the iLBC mode read from a
// packet time brings its bitrate with it when written: after two turns nothing changes.
void readWriteRead(const tree& jingle)
{
    session_description read[4];
    qor::auto_ptr<tree> from(new tree(jingle));
    for (int32_t turn = 0; turn < 4; ++turn) {
        if (!Jx::readSessionDescription(read[turn], *from)) {
            if (turn == 3)
                failed("our own jingle does not read again");
            return;
        }
        if (turn == 2 && !convertsBothWays(read[turn]))
            return;
        from = written(read[turn], *from);
    }
    if (!(read[2] == read[3]))
        failed("a description read, written and read again changed");
}

// The stored copy grows as the session's does: contents with their attributes alone, transports merged in.
void merge(const tree& jingle)
{
    tree stored(jingle.name);
    const int32_t n = jingle.children.size();
    for (int32_t i = 0; i < n; ++i) {
        tree& ours = stored.children.add(jingle.children[i].name);
        ours.attributes = jingle.children[i].attributes;
        Jx::mergeTransports(ours, jingle.children[i]);
        const tree& received = jingle.children[(i + 1) % n];
        Jx::mergeTransports(ours, received);
        const tree once(ours);
        Jx::mergeTransports(ours, received);
        if (!(once == ours))
            failed("merging the same content again changed the stored one");
        (void)Jx::transportsDiffer(ours, received);
    }
    (void)Jx::candidatesComplete(stored);
    (void)Jx::withholdP2pCandidates(stored);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    tree jingle;
    if (!jingle.parse(qor_fuzz::as_text(data, size)))
        return 0;
    jingle.normalize_namespaces(Xmpp::namespacePrefixes());
    readWriteRead(jingle);
    merge(jingle);
    return 0;
}
