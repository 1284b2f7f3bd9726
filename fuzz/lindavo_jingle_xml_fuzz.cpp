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

void readWriteRead(const tree& jingle)
{
    session_description first;
    if (!Jx::readSessionDescription(first, jingle))
        return;
    // Our writing keeps one content per medium and drops what it cannot carry; from then on nothing changes.
    const qor::auto_ptr<tree> once = written(first, jingle);
    session_description second;
    if (!Jx::readSessionDescription(second, *once))
        return;
    const qor::auto_ptr<tree> twice = written(second, *once);
    session_description third;
    if (!Jx::readSessionDescription(third, *twice))
        failed("our own jingle does not read again");
    if (!(second == third))
        failed("a description read, written and read again changed");
}

void merge(const tree& jingle)
{
    tree stored(jingle);
    const int32_t n = jingle.children.size();
    for (int32_t i = 0; i < n; ++i) {
        const tree& received = jingle.children[(i + 1) % n];
        Jx::mergeTransports(stored.children[i], received);
        const tree once(stored.children[i]);
        Jx::mergeTransports(stored.children[i], received);
        if (!(once == stored.children[i]))
            failed("merging the same content again changed the stored one");
        (void)Jx::transportsDiffer(stored.children[i], received);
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
