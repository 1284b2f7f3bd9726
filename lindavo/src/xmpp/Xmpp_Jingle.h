// Jingle XML: contents, RTP descriptions, SRTP crypto and transports to and from SDP, and candidate merging.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
class Jingle
{
public:
    // Twelve characters of letters and digits from the strong random source: the sid is the only key of
    // transport-info and session-terminate, so coming ones must not be guessable from earlier ones.
    static qor::string newSessionId();
};

// Plain functions over jingle trees (names with the stream's fixed prefixes) and SDP values; none keeps state.
namespace JingleXml
{
using view = qor::array_const_ref<char>;
using tree = qor::xml::tree;
using qor::sdp::media_description;
using qor::sdp::session_description;

// A `jin:jingle` with its namespace, `action` and `sid`, and no children.
qor::auto_ptr<tree> newJingle(view sid, view action);

// Appends at most one audio and one video content; names and creators come from `previous` when it has
// contents of those media, else the creator is `creator`.
void writeContents(tree& jingle, const session_description& sdp, view creator, const tree* previous,
                   int32_t generation);
void writeContent(tree& content, const session_description& sdp, const media_description& media,
                  bool encryptionRequired, int32_t generation);
void writeCrypto(tree& encryption, const media_description& media);
void adjustOutgoingPayload(qor::mime::content_type& payload);

// True when at least one media section came out, and then the target is replaced; else it is untouched.
bool readSessionDescription(session_description& target, const tree& jingle);
// Appends the crypto lines that parse.
void readCrypto(media_description& media, const tree& encryption);
void adjustIncomingPayload(qor::mime::content_type& payload);

// Each writer renames `transport` and fills it when the section has what it needs, else leaves it alone.
bool writeP2pTransport(tree& transport, const session_description& sdp, const media_description& media,
                       int32_t generation);
bool writeIceUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation);
bool writeRawUdpTransport(tree& transport, const session_description& sdp, const media_description& media,
                          int32_t generation);
// 40 upper-case hexadecimal digits of SHA-1 over the credentials and the candidate's fixed fields.
qor::string iceCandidateId(const media_description& media, const qor::sdp::candidate& candidate);

// Each reader is true when a usable RTP candidate set the section's port and connection; a false one may
// have added candidates already, which the next reader keeps.
bool readP2pTransport(media_description& media, const tree& transport);
bool readIceUdpTransport(media_description& media, const tree& transport);
bool readRawUdpTransport(media_description& media, const tree& transport);

// Brings our stored copy of a content's transports up to date with a received content.
void mergeTransports(tree& ours, const tree& received);
void mergeIceUdpTransport(tree& ours, const tree& received);
void mergeP2pTransport(tree& ours, const tree& received);
void mergeRawUdpTransport(tree& ours, const tree& received);
// Removes the children older than the newest valid generation.
void dropOlderGenerations(tree& transport);

// Whether the peer's candidates of every content are known well enough to go on as SDP.
bool candidatesComplete(const tree& jingle);
bool p2pCandidatesComplete(const tree& transport);
// Empties every p2p transport of a jingle about to be sent, marking that more follow; true when one was found.
bool withholdP2pCandidates(tree& jingle);
bool transportsDiffer(const tree& first, const tree& second);
} // namespace JingleXml
} // namespace Xmpp
