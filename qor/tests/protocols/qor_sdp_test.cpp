/*
 * Exercises the SDP model, parser and writer of qor::sdp with GoogleTest, going from single model
 * types to whole descriptions. Most inputs are built as CRLF text by small helpers, parsed through
 * a checked wrapper and then compared field by field, after copying to std::string so that
 * failures print readable text. Table-driven tests pair an input with its expected outcome and use
 * a fresh object for each row, so one row cannot influence the next. The later tests close the
 * loop: they write a description, parse the text again and compare both models. Longer offers and
 * the RFC example files come from the samples helper.
 */
#include "protocols/qor_sdp.h"

#include "qor_sdp_samples.h"
#include "qor_test_allocations.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace sdp = qor::sdp;
using qor::string;
using text = qor::array_const_ref<char>;

// Borrows the bytes of s without copying, so the string must outlive the view. A temporary such as
// session_head + "..." is fine as an argument, because it lives until the end of the full
// expression that contains the parse call. The length is passed explicitly, which lets embedded
// NUL bytes reach the parser.
text view(const std::string& s)
{
    return text(s.data(), int32_t(s.size()));
}

// Copies by length, not up to a terminator, so a value with a NUL inside compares in full.
std::string str(text t)
{
    return std::string(t.data(), size_t(t.size()));
}

// The lines of an SDP text joined with CRLF, each ended by one.
std::string lines(std::initializer_list<const char*> items)
{
    std::string out;
    for (const char* line : items)
        out.append(line).append("\r\n");
    return out;
}

// Holds a session-level c= line on purpose: a media section with a nonzero port and no connection
// of its own is refused as soon as an attribute follows it, and the texts built on this head have
// such sections. It is initialized by calling lines(), which needs no other global.
const std::string session_head = lines({"v=0", "o=- 1 2 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0"});

// A head and one audio section whose attribute lines follow.
std::string with_media_attributes(std::initializer_list<const char*> attributes,
                                  const char* media = "m=audio 5004 RTP/AVP 0")
{
    // The caller's attributes land in the media section because they come after the m= line. The
    // media parameter matters for attributes that are typed by protocol: path is typed under
    // TCP/TLS/MSRP but kept as an untyped attribute under RTP/AVP.
    std::string out = session_head + media + "\r\n";
    for (const char* a : attributes)
        out.append(a).append("\r\n");
    return out;
}

sdp::session_description parse_ok(const std::string& s)
{
    sdp::session_description d;
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot be
    // used in a function that returns a description. After a failure the test goes on with
    // whatever d holds, hence the size checks callers make before indexing.
    EXPECT_TRUE(sdp::parse(d, view(s))) << s;
    return d;
}

// Returns a reference into d, so the description must be a named object that outlives it; passing
// the result of parse_ok directly would leave a dangling reference. The static empty object gives
// a valid target when parsing yielded no media, so the test reports failed expectations instead of
// indexing an empty array.
const sdp::media_attributes& first_media(const sdp::session_description& d)
{
    static const sdp::media_attributes none;
    return d.media.empty() ? none : d.media[0]->attributes;
}

std::vector<std::string> as_vector(const sdp::text_list& list)
{
    std::vector<std::string> out;
    for (const string& s : list)
        out.push_back(str(s));
    return out;
}

// Collects keys in the map's own iteration order, so comparing the result checks the order as well
// as the content.
std::vector<std::string> keys_of(const sdp::text_map& map)
{
    std::vector<std::string> out;
    for (const auto& entry : map)
        out.push_back(str(entry.key));
    return out;
}

// --- Model ---------------------------------------------------------------------------------------

TEST(SdpModel, EqualityTellsAChangedOfferFromARepeatedOne)
{
    const sdp::session_description base = parse_ok(qor::test::sdp_samples::audio_video_offer());
    // One edit to a copy of the offer and whether the copy must still equal the original. The rows
    // fix which fields ignore case (hash name, group semantics) and which are compared exactly
    // (fingerprint digits, group identifiers).
    struct change
    {
        const char* name;
        std::function<void(sdp::session_description&)> apply;
        bool equal;
    };
    const change changes[] = {
        {"nothing", [](sdp::session_description&) {}, true},
        {"a new session version", [](sdp::session_description& d) { d.origin.session_version = "3"; }, false},
        {"the hash name in capitals",
         [](sdp::session_description& d) { d.media[1]->attributes.fingerprint.hash_function = "SHA-256"; }, true},
        {"the digits in lower case",
         [](sdp::session_description& d) {
             // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) but leaves a digit such as '4'
             // (0x34) as it is. The row therefore needs a sample whose second section has a
             // fingerprint starting with a capital letter; with a leading digit nothing would
             // change and the expected inequality would fail.
             string& v = d.media[1]->attributes.fingerprint.value;
             v[0] = char(v[0] | 0x20);
         },
         false},
        {"group semantics in another case",
         [](sdp::session_description& d) { d.attributes.groups.at(0).key = "bundle"; }, true},
        {"a group identifier in another case",
         [](sdp::session_description& d) { d.attributes.groups.at(0).value[0] = "AUDIO"; }, false},
        {"candidate extensions in another order",
         [](sdp::session_description& d) {
             // Empties the extensions and inserts them again with network-cost first. The row
             // isolates order only while the sample's first candidate carries exactly generation 0
             // and network-cost 10; if the sample changes, these values must follow, or the row
             // would pass because of differing content.
             sdp::candidate& c = d.media[0]->attributes.ice.candidates[0];
             c.extensions = {};
             c.extensions["network-cost"] = text("10");
             c.extensions["generation"] = text("0");
         },
         false},
        {"the RTCP address dropped", [](sdp::session_description& d) { d.media[0]->attributes.rtcp.address.reset(); },
         false},
        {"an other attribute added",
         [](sdp::session_description& d) { d.media[1]->attributes.other.push_back(string("x-extra")); }, false},
        {"a null media entry against a present one", [](sdp::session_description& d) { d.media[1].reset(); }, false},
        {"a crypto lifetime",
         [](sdp::session_description& d) { d.media[0]->attributes.crypto[0]->key_params[0].lifetime = "2^31"; }, false},
        {"an ssrc cname", [](sdp::session_description& d) { d.media[0]->attributes.ssrc.at(0).value.cname = "x"; },
         false},
    };
    for (const change& c : changes) {
        // Each row starts from a fresh deep copy, so edits do not add up and base stays intact for
        // the next row.
        sdp::session_description changed(base);
        c.apply(changed);
        // Both operand orders are checked, since a comparison that looks at entries or pointers of
        // one side alone could give different answers, for instance when just one side has a null
        // media entry.
        EXPECT_EQ(changed == base, c.equal) << c.name;
        EXPECT_EQ(base == changed, c.equal) << c.name;
    }
}

TEST(SdpModel, LinesTheModelDoesNotHoldLeaveDescriptionsEqual)
{
    const std::string plain = session_head + lines({"m=audio 5004 RTP/AVP 0", "a=sendrecv"});
    // The session lines are in the order the parser demands, because a line out of place fails the
    // parse rather than being skipped. There is an i= line at session level but none in the media
    // section: the media one is stored in information and would make the two descriptions differ.
    const std::string extra =
        lines({"v=0", "o=- 1 2 IN IP4 192.0.2.1", "s=-", "i=info", "u=http://example.com/", "e=a@example.com",
               "p=+1 555", "c=IN IP4 192.0.2.1", "b=AS:64", "t=0 0", "r=7d 1h 0 25h", "z=2882844526 -1h", "k=clear:x",
               "m=audio 5004 RTP/AVP 0", "b=AS:32", "k=prompt", "a=sendrecv"});
    EXPECT_TRUE(parse_ok(plain) == parse_ok(extra));
}

TEST(SdpModel, CopiesAreDeepAndKeepNullEntries)
{
    sdp::session_description d = parse_ok(qor::test::sdp_samples::audio_video_offer());
    // A null entry is a legal element of media. It goes last so that the indexes of the real
    // sections do not move, and the copy must keep it instead of skipping it or dereferencing it.
    d.media.push_back(sdp::value_ptr<sdp::media_description>());
    const sdp::session_description copy(d);
    ASSERT_EQ(copy.media.size(), d.media.size());
    EXPECT_FALSE(copy.media.back());
    EXPECT_TRUE(copy == d);
    // Equality alone would also hold if both objects shared their parts, so the addresses are
    // compared at several depths: a media section, the session connection, a crypto entry and the
    // optional RTCP address.
    EXPECT_NE(copy.media[0].get(), d.media[0].get());
    EXPECT_NE(copy.connection.get(), d.connection.get());
    EXPECT_NE(copy.media[0]->attributes.crypto[0].get(), d.media[0]->attributes.crypto[0].get());
    EXPECT_NE(copy.media[0]->attributes.rtcp.address.get(), d.media[0]->attributes.rtcp.address.get());
    // Editing the original after the copy shows the independence in practice: the copy still reads
    // tag 1.
    d.media[0]->attributes.crypto[0]->tag = "9";
    EXPECT_EQ(str(copy.media[0]->attributes.crypto[0]->tag), "1");

    // Two null entries at the same index count as equal, and the comparison must reach that answer
    // without following either pointer.
    sdp::session_description nulls;
    nulls.media.push_back(sdp::value_ptr<sdp::media_description>());
    sdp::session_description other_nulls(nulls);
    EXPECT_TRUE(nulls == other_nulls);
}

TEST(SdpModel, SwapExchangesWithoutCopying)
{
    sdp::session_description a = parse_ok(qor::test::sdp_samples::audio_video_offer());
    sdp::session_description b;
    // The addresses are noted before the swap, because afterwards they tell whether the storage
    // changed hands or was rebuilt.
    const sdp::media_description* section = a.media[0].get();
    const char* name = a.session_name.data();
    a.swap(b);
    EXPECT_TRUE(a.media.empty());
    ASSERT_EQ(b.media.size(), 2);
    EXPECT_EQ(b.media[0].get(), section);
    // A string long enough for its own heap block hands that block over, so the address is the
    // same after the swap. A short one is stored inside the string object, its bytes have to move,
    // and the address differs. Comparing with is_inline() makes the check hold for either length
    // of the sample's session name.
    EXPECT_EQ(b.session_name.data() == name, !b.session_name.is_inline());

    // Swapping with an empty object moves the candidates out and leaves the section with none, so
    // the same operation serves to take a part out of a description.
    sdp::media_ice ice;
    ice.swap(b.media[0]->attributes.ice);
    EXPECT_EQ(ice.candidates.size(), 2);
    EXPECT_TRUE(b.media[0]->attributes.ice.candidates.empty());
}

TEST(SdpModel, MapsKeepTheirOrderAndGroupsIgnoreCase)
{
    sdp::text_map rtpmap;
    // Keys set here are ordered as text, not as numbers: "101" comes before "8" because '1' sorts
    // before '8'. Setting "8" a second time replaces PCMA/8000 with G722/8000 and adds no entry,
    // so three keys result from four calls.
    rtpmap.set(text("8"), text("PCMA/8000"));
    rtpmap.set(text("101"), text("telephone-event/8000"));
    rtpmap.set(text("0"), text("PCMU/8000"));
    rtpmap.set(text("8"), text("G722/8000"));
    EXPECT_EQ(keys_of(rtpmap), (std::vector<std::string>{"0", "101", "8"}));
    EXPECT_EQ(str(rtpmap.find(text("8"))), "G722/8000");

    sdp::group_map groups;
    groups[text("BUNDLE")].push_back(string("audio"));
    // Looking up "bundle" finds the entry made as "BUNDLE", so the list already holds one
    // identifier and the first spelling stays as the key. The reference is last used before the
    // next lookup inserts another entry.
    sdp::text_list& again = groups[text("bundle")];
    EXPECT_EQ(groups.size(), 1);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(str(groups.at(0).key), "BUNDLE");
    // The subscript alone creates the entry with an empty list; there is no separate insert step.
    groups[text("LS")];
    EXPECT_EQ(str(groups.at(1).key), "LS");
}

TEST(SdpModel, KindsMatchTheirNamesIgnoringCase)
{
    // Matching ignores letter case but does no trimming, so a trailing blank is a mismatch.
    // Directions are matched as the bare word, while setup values include their "setup:" prefix,
    // which is why plain "actpass" does not match.
    EXPECT_TRUE(sdp::direction_kind::matches("SendRecv", sdp::direction_kind::sendrecv));
    EXPECT_FALSE(sdp::direction_kind::matches("sendrecv ", sdp::direction_kind::sendrecv));
    // The kind none has an empty name, yet an empty text must not match it. Otherwise an attribute
    // with no text would be taken for a direction.
    EXPECT_FALSE(sdp::direction_kind::matches("", sdp::direction_kind::none));
    EXPECT_TRUE(sdp::setup_kind::matches("SETUP:ACTPASS", sdp::setup_kind::actpass));
    EXPECT_FALSE(sdp::setup_kind::matches("actpass", sdp::setup_kind::actpass));
    sdp::direction_kind d;
    EXPECT_TRUE(sdp::parse_direction(d, "INACTIVE"));
    EXPECT_EQ(d, sdp::direction_kind::inactive);
    EXPECT_FALSE(sdp::parse_direction(d, "sendrecv2"));
    EXPECT_EQ(str(sdp::direction_name(sdp::direction_kind::none)), "");
    EXPECT_EQ(str(sdp::setup_name(sdp::setup_kind::holdconn)), "setup:holdconn");
}

TEST(SdpModel, FileAttributesCompareTheirTypesIgnoringCaseAndClearWhole)
{
    sdp::session_description d = parse_ok(qor::test::sdp_samples::file_transfer_offer());
    sdp::msrp_attributes& msrp = d.media[0]->attributes.msrp;
    // Guards against a sample that lost its file data; without it the checks after clear() could
    // pass on fields that were empty from the start.
    ASSERT_FALSE(msrp.path.empty());
    ASSERT_FALSE(msrp.file.selector.name.empty());
    // The copy is taken first, and clear() is applied to the original through msrp afterwards, so
    // the two halves of the test do not disturb each other.
    sdp::session_description other_case(d);
    sdp::file_attributes& file = other_case.media[0]->attributes.msrp.file;
    file.selector.type = "IMAGE";
    file.selector.subtype = "JPEG";
    file.disposition.type = "Render";
    EXPECT_TRUE(other_case == d);
    // Media types and the disposition compare without regard to case, but a file name is exact.
    // The sample's name must differ from this one in its capitals for the check to mean anything.
    file.selector.name = "my cool picture.jpg";
    EXPECT_FALSE(other_case == d);

    msrp.clear();
    EXPECT_TRUE(msrp.path.empty() && msrp.accept_types.empty() && msrp.accept_wrapped_types.empty());
    EXPECT_TRUE(msrp.file == sdp::file_attributes());
}

TEST(SdpModel, DestroyingAKeyParameterLeavesNoKeyBytesInTheReleasedBlock)
{
    REQUIRE_ALLOCATION_HOOKS();
    namespace allocations = qor::test::allocations;
    auto* key = new sdp::key_param;
    // The 30 characters must exceed the inline capacity, because a value stored inside the string
    // object has no heap block of its own to observe. The assertion on the following line stops
    // the test if that ever changes.
    key->key_salt.assign(text("0123456789abcdef0123456789abcd"));
    ASSERT_FALSE(key->key_salt.is_inline());
    // The order matters: the block is registered while the key still owns it, the delete then
    // releases it, and the outcome is read through the returned handle, since the string itself no
    // longer exists.
    const int watched = allocations::watch(key->key_salt);
    delete key;
    EXPECT_EQ(allocations::outcome(watched), allocations::freed_wiped);
    allocations::stop_watching();
}

// --- Parser --------------------------------------------------------------------------------------

TEST(SdpParser, AcceptsAndRefusesTheLineStructure)
{
    // The text is a std::string so that a row can contain a NUL: std::string("a=x\0y\r\n", 7)
    // counts the NUL and both line-end bytes, where a plain literal would end after "a=x".
    struct parse_case
    {
        const char* name;
        std::string text;
        // Some requirements are enforced when a following line shows up, not at the end of the
        // text. A missing t= is refused if a= comes next but accepted at the end. In the same way,
        // a section with port 5004 and no connection fails when an attribute follows and passes
        // when it is the last line, while port 0 needs no connection at all.
        bool parses;
    };
    // Fields are split at every single blank, and the field count decides. "- 1  IN IP4 a" gives
    // six fields with the third empty, so o= is accepted; "- 1  2 IN IP4 a" gives seven and is
    // refused. Line order is strict: c= before b=, i= before c= in a section, b= before k=, and no
    // b= after the first a=. CRLF and lone LF both end a line, and the last line may have no
    // ending.
    const parse_case cases[] = {
        {"empty text", "", false},
        {"only line breaks", "\r\n", true},
        {"only v=", "v=0", true},
        {"v= with a blank", "v=0 1\r\n", false},
        {"a letter without =", "v=0\r\no\r\n", false},
        {"a text ending after a type letter", "v=0\r\no", false},
        {"o= with five fields", "v=0\r\no=- 1 2 IN IP4\r\n", false},
        {"o= with two blanks in a row", "v=0\r\no=- 1  2 IN IP4 a\r\n", false},
        {"o= with two blanks and five values", "v=0\r\no=- 1  IN IP4 a\r\ns=x\r\n", true},
        {"lone LF line ends", "v=0\no=- 1 2 IN IP4 a\ns=x\nt=0 0\nm=audio 0 RTP/AVP 0\n", true},
        {"b= before c=", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "b=AS:64", "c=IN IP4 a", "t=0 0"}), false},
        {"c= before b=", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "c=IN IP4 a", "b=AS:64", "t=0 0"}), true},
        {"two e= lines", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "e=a", "e=b", "t=0 0"}), false},
        {"no t= at the next line", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "a=sendrecv"}), false},
        {"no t= at the end", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-"}), true},
        {"t= with one field", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0"}), false},
        {"t= with three fields", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0 0 0"}), false},
        {"c= with two fields", lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "c=IN IP4", "t=0 0"}), false},
        {"b= after a=", session_head + lines({"a=x", "b=AS:1", "m=audio 0 RTP/AVP 0"}), false},
        {"an unknown line type", session_head + lines({"x=1"}), false},
        {"m= ending after the protocol", session_head + lines({"m=audio 5004 RTP/AVP"}), false},
        {"m= ending after the port", session_head + lines({"m=audio 5004"}), false},
        {"a media section without connection, port 0, then an attribute",
         lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0 0", "m=audio 0 RTP/AVP 0", "a=x"}), true},
        {"a media section without connection, port 5004, then an attribute",
         lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0 0", "m=audio 5004 RTP/AVP 0", "a=x"}), false},
        {"a media section without connection, port 5004, at the end",
         lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0 0", "m=audio 5004 RTP/AVP 0"}), true},
        {"a media-level connection",
         lines({"v=0", "o=- 1 2 IN IP4 a", "s=-", "t=0 0", "m=audio 5004 RTP/AVP 0", "c=IN IP4 a", "a=x"}), true},
        {"i= after c= in a media section", session_head + lines({"m=audio 0 RTP/AVP 0", "c=IN IP4 a", "i=x"}), false},
        {"b= after k= in a media section", session_head + lines({"m=audio 0 RTP/AVP 0", "k=prompt", "b=AS:1"}), false},
        {"a last line without CRLF", session_head + "m=audio 0 RTP/AVP 0\r\na=sendrecv", true},
        {"a NUL inside a value", session_head + std::string("a=x\0y\r\n", 7), true},
    };
    for (const parse_case& c : cases) {
        sdp::session_description d;
        EXPECT_EQ(sdp::parse(d, view(c.text)), c.parses) << c.name;
    }
}

TEST(SdpParser, FillsTheFieldsOfTheHeldLines)
{
    const sdp::session_description d =
        parse_ok(lines({"v=0", "o=jdoe 1  IN IP4 a", "s= leading blank", "i=not held", "c=IN IP4 224.2.1.1/127",
                        "t=1 2", "r=x", "t=3 4", "m=audio 49170/2 RTP/AVP 0 8", "i=media info", "c=IN IP4 a",
                        "c=IN IP6 b", "m=video 0 RTP/AVP 31 ", "a=x"}));
    EXPECT_EQ(str(d.version), "0");
    // The two blanks after "1" enclose an empty session version, and the fields behind it stay in
    // their places.
    EXPECT_EQ(str(d.origin.session_version), "");
    EXPECT_EQ(str(d.origin.network_type), "IN");
    EXPECT_EQ(str(d.origin.address), "a");
    EXPECT_EQ(str(d.session_name), " leading blank");
    ASSERT_TRUE(d.connection);
    EXPECT_EQ(str(d.connection->address), "224.2.1.1/127");
    // The r= line between the two t= lines is accepted and dropped, and it does not end the run of
    // timings.
    ASSERT_EQ(d.timings.size(), 2);
    EXPECT_EQ(str(d.timings[1]->start_time), "3");
    EXPECT_EQ(str(d.timings[1]->stop_time), "4");
    ASSERT_EQ(d.media.size(), 2);
    const sdp::media_description& audio = *d.media[0];
    // "49170/2" is split at the slash into port and port count, both kept as text.
    EXPECT_EQ(str(audio.line.port), "49170");
    EXPECT_EQ(str(audio.line.port_count), "2");
    EXPECT_EQ(as_vector(audio.line.formats), (std::vector<std::string>{"0", "8"}));
    EXPECT_EQ(str(audio.information), "media info");
    ASSERT_EQ(audio.connections.size(), 2);
    EXPECT_EQ(str(audio.connections[1]->address_type), "IP6");
    // A blank at the end of the m= line counts as a separator, so "31 " yields the format 31 and
    // an empty one. The empty entry is kept, not trimmed away.
    EXPECT_EQ(as_vector(d.media[1]->line.formats), (std::vector<std::string>{"31", ""}));
    EXPECT_EQ(as_vector(d.media[1]->attributes.other), (std::vector<std::string>{"x"}));

    sdp::session_description version_only = parse_ok("v=0");
    EXPECT_EQ(str(version_only.version), "0");
    EXPECT_TRUE(version_only.media.empty() && version_only.origin.username.empty());
    // A text of line breaks alone succeeds and leaves every field at its default, whereas a text
    // with no characters at all is refused.
    EXPECT_TRUE(parse_ok("\r\n") == sdp::session_description());
}

TEST(SdpParser, LeavesTheCallersDescriptionUntouchedOnFailure)
{
    sdp::session_description d = parse_ok(qor::test::sdp_samples::audio_video_offer());
    const sdp::session_description before(d);
    // The head is well formed and the fault comes in the last line, so the parser has already read
    // several fields when it fails. None of them may reach the caller's object.
    EXPECT_FALSE(sdp::parse(d, view(session_head + "m=audio 5004 RTP/AVP\r\n")));
    EXPECT_TRUE(d == before);
    // Success replaces the whole description rather than merging into it: the earlier offer's
    // media are gone although the new text says nothing about media.
    EXPECT_TRUE(sdp::parse(d, "v=1"));
    EXPECT_EQ(str(d.version), "1");
    EXPECT_TRUE(d.media.empty());
}

TEST(SdpParser, TypesTheSessionAttributes)
{
    const sdp::session_description d =
        parse_ok(session_head + lines({"a=group:BUNDLE a v", "a=group:LS", "a=group:bundle x", "a=ice-lite",
                                       "a=ice-options:trickle renomination ", "a=ice-pwd: pass", "a=ice-ufrag:frag",
                                       "a=msid-semantic: WMS", "a=SENDONLY", "a=sendonly ", "a=Setup:Passive",
                                       "a=fingerprint:sha-1 4A:AD", "a=fingerprint:sha-1 bad", "a=tool:x"}));
    const sdp::session_attributes& a = d.attributes;
    // Three group lines leave one entry. "LS" has no identifiers and is dropped, and "bundle x"
    // matches BUNDLE without regard to case, replacing its identifiers a and v while the first
    // spelling remains the key.
    ASSERT_EQ(a.groups.size(), 1);
    EXPECT_EQ(str(a.groups.at(0).key), "BUNDLE");
    EXPECT_EQ(as_vector(a.groups.at(0).value), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(a.ice.lite);
    // The blank after "renomination" yields an empty third option. Blanks are treated per
    // attribute: ice-pwd keeps its leading one as part of the value, and msid-semantic skips it.
    EXPECT_EQ(as_vector(a.ice.options), (std::vector<std::string>{"trickle", "renomination", ""}));
    EXPECT_EQ(str(a.ice.pwd), " pass");
    EXPECT_EQ(str(a.ice.ufrag), "frag");
    ASSERT_EQ(a.msid_semantics.size(), 1);
    EXPECT_EQ(str(a.msid_semantics.at(0).key), "WMS");
    EXPECT_TRUE(a.msid_semantics.at(0).value.empty());
    // "SENDONLY" sets the direction. "sendonly " with its trailing blank is not recognized and
    // goes to the untyped attributes instead.
    EXPECT_EQ(a.direction, sdp::direction_kind::sendonly);
    EXPECT_EQ(a.setup, sdp::setup_kind::passive);
    // The value is stored without colons. The later line with the three digits "bad" is refused
    // and does not disturb the earlier fingerprint.
    EXPECT_EQ(str(a.fingerprint.value), "4AAD");
    // Lists exactly what ends up untyped. The malformed fingerprint and the group without
    // identifiers are absent, so a known attribute with an unusable value is dropped, not passed
    // on as an unknown one.
    EXPECT_EQ(as_vector(a.other), (std::vector<std::string>{"sendonly ", "tool:x"}));
}

TEST(SdpParser, TypesTheMediaAttributes)
{
    // Many attributes appear twice, once usable and once malformed or repeated, so the checks
    // below show both the value taken and the line that left no trace.
    const sdp::session_description d =
        parse_ok(with_media_attributes({"a=rtpmap:0 PCMU/8000",
                                        "a=rtpmap:0 PCMA/8000",
                                        "a=fmtp:101 0-15",
                                        "a=fmtp:nospace",
                                        "a=ptime:20",
                                        "a=maxptime: 40",
                                        "a=mid:audio",
                                        "a=msid:stream track",
                                        "a=msid:alone",
                                        "a=rtcp-mux",
                                        "a=ice-mismatch",
                                        "a=rtcp:5005",
                                        "a=rtcp:5006 IN IP4",
                                        "a=ssrc:1 cname:user@host",
                                        "a=ssrc:1 msid:stream track",
                                        "a=ssrc:1 label:x",
                                        "a=ssrc:2",
                                        "a=ssrc-group:FID 1 2",
                                        "a=remote-candidates:1 192.0.2.1 5000 2 192.0.2.1",
                                        "a=remote-candidates:1 192.0.2.1 5000",
                                        "a=candidate:1 1 UDP 1 a 1 TYP host",
                                        "a=path:msrp://x",
                                        "a=legacy-candidate:1 u p udp a 1 local 0 1 0",
                                        "a=legacy-candidate:1 u p",
                                        "a=file-range:1 - 10",
                                        "a=file-range:-5",
                                        "a=file-disposition:attachment",
                                        "a=inactive",
                                        "a=setup:holdconn"}));
    const sdp::media_attributes& a = first_media(d);
    EXPECT_EQ(keys_of(a.rtpmap), (std::vector<std::string>{"0"}));
    // The second rtpmap line for payload 0 overwrites the first. "fmtp:nospace" has no blank to
    // separate key from value and makes no entry.
    EXPECT_EQ(str(a.rtpmap.find(text("0"))), "PCMA/8000");
    EXPECT_EQ(keys_of(a.fmtp), (std::vector<std::string>{"101"}));
    EXPECT_EQ(str(a.ptime), "20");
    EXPECT_EQ(str(a.maxptime), "40");
    EXPECT_EQ(str(a.mid), "audio");
    EXPECT_EQ(str(a.msid.find(text("stream"))), "track");
    // An msid with no track still makes an entry. It is checked with contains() because its value
    // is empty and would say little about whether the key exists.
    EXPECT_TRUE(a.msid.contains(text("alone")));
    EXPECT_TRUE(a.rtcp_mux);
    EXPECT_TRUE(a.ice.mismatch);
    // "5006 IN IP4" has an incomplete address, so the whole line is ignored and the port from the
    // line before stays.
    EXPECT_EQ(str(a.rtcp.port), "5005");
    EXPECT_FALSE(a.rtcp.address);
    // "ssrc:2" carries no attribute and creates no entry. The three lines for source 1 gather in a
    // single entry, where label, which has no field of its own, is kept as text.
    ASSERT_EQ(a.ssrc.size(), 1);
    const sdp::ssrc_info& one = a.ssrc.at(0).value;
    EXPECT_EQ(str(one.cname), "user@host");
    EXPECT_EQ(str(one.msid.find(text("stream"))), "track");
    EXPECT_EQ(as_vector(one.attributes), (std::vector<std::string>{"label:x"}));
    EXPECT_EQ(as_vector(a.ssrc_groups.at(0).value), (std::vector<std::string>{"1", "2"}));
    // A remote candidate takes three fields: component, address and port. The first line has five,
    // so its second group is incomplete, and both lines together leave one candidate. Accepting
    // the complete first group as well as the second line would have given two.
    ASSERT_EQ(a.ice.remote_candidates.size(), 1);
    EXPECT_EQ(str(a.ice.remote_candidates[0].port), "5000");
    // The candidate line writes the marker as "TYP", which the reader refuses, since that keyword
    // is matched with its case.
    EXPECT_TRUE(a.ice.candidates.empty());
    // The section is RTP/AVP, so path is not read as an MSRP path and shows up among the untyped
    // attributes below.
    EXPECT_TRUE(a.msrp.path.empty());
    ASSERT_EQ(a.legacy_candidates.size(), 1);
    EXPECT_EQ(str(a.legacy_candidates[0].generation), "0");
    // "1 - 10" is read with the blanks around the dash removed, and "-5", which has no start,
    // leaves that range alone.
    EXPECT_EQ(str(a.msrp.file.range.start), "1");
    EXPECT_EQ(str(a.msrp.file.range.stop), "10");
    EXPECT_EQ(str(a.msrp.file.disposition.type), "attachment");
    EXPECT_EQ(a.direction, sdp::direction_kind::inactive);
    EXPECT_EQ(a.setup, sdp::setup_kind::holdconn);
    EXPECT_EQ(as_vector(a.other), (std::vector<std::string>{"path:msrp://x"}));

    // The same kind of path line under an MSRP protocol is split at blanks into a typed list, and
    // nothing is left over as untyped.
    const sdp::session_description msrp_description = parse_ok(with_media_attributes(
        {"a=path:msrp://a msrp://b", "a=accept-types:text/plain message/cpim", "a=accept-wrapped-types:*"},
        "m=message 2855 TCP/TLS/MSRP *"));
    const sdp::media_attributes& msrp = first_media(msrp_description);
    EXPECT_EQ(as_vector(msrp.msrp.path), (std::vector<std::string>{"msrp://a", "msrp://b"}));
    EXPECT_EQ(as_vector(msrp.msrp.accept_types), (std::vector<std::string>{"text/plain", "message/cpim"}));
    EXPECT_EQ(as_vector(msrp.msrp.accept_wrapped_types), (std::vector<std::string>{"*"}));
    EXPECT_TRUE(msrp.other.empty());

    const sdp::session_description rtcp_description = parse_ok(with_media_attributes(
        {"a=rtcp:5005 IN IP4 192.0.2.9", "a=rtcp:5007", "a=rtcp:", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:!"}));
    const sdp::media_attributes& full_rtcp = first_media(rtcp_description);
    // Each usable line updates what it mentions: "5007" changes the port but keeps the address
    // given by the first line, and the empty "a=rtcp:" changes nothing.
    EXPECT_EQ(str(full_rtcp.rtcp.port), "5007");
    ASSERT_TRUE(full_rtcp.rtcp.address);
    EXPECT_EQ(str(full_rtcp.rtcp.address->address), "192.0.2.9");
    // A crypto line whose key does not decode is dropped entirely; it appears neither as a crypto
    // entry nor as an untyped attribute.
    EXPECT_TRUE(full_rtcp.crypto.empty());
    EXPECT_TRUE(full_rtcp.other.empty());
}

// --- Attribute values ----------------------------------------------------------------------------

TEST(SdpValues, CandidateReader)
{
    struct candidate_case
    {
        const char* text;
        bool reads;
    };
    // The prefix and the "typ" keyword are matched with their case. A doubled blank counts as an
    // empty field, which pushes the later fields out of place, so the line is refused.
    const candidate_case cases[] = {
        {"candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ host", true},
        {"candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ", false},
        {"candidate:1 1 UDP 2130706431 192.0.2.1 5000 TYP host", false},
        {"Candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ host", false},
        {"candidate:1 1  UDP 2130706431 192.0.2.1 5000 typ host", false},
        {"candidate:", false},
    };
    for (const candidate_case& c : cases) {
        sdp::candidate read;
        // A marker value set before the call: if a refused text had overwritten any of the object
        // up to the foundation, "kept" would be gone.
        read.foundation = "kept";
        EXPECT_EQ(read.parse(c.text), c.reads) << c.text;
        if (!c.reads) {
            EXPECT_EQ(str(read.foundation), "kept") << c.text;
        }
    }

    sdp::candidate c;
    ASSERT_TRUE(c.parse("candidate:F 2 tcp 1 192.0.2.1 9 typ srflx rport 7 tcptype active generation 0 "
                        "raddr 10.0.0.1 tcptype passive odd"));
    EXPECT_EQ(str(c.foundation), "F");
    EXPECT_EQ(str(c.component), "2");
    EXPECT_EQ(str(c.type), "srflx");
    EXPECT_EQ(str(c.related_address), "10.0.0.1");
    EXPECT_EQ(str(c.related_port), "7");
    // raddr and rport go to their own fields wherever they stand among the pairs. The repeated
    // tcptype takes the last value, passive, but keeps its first position ahead of generation. The
    // final "odd" has no value to pair with and is left out.
    ASSERT_EQ(c.extensions.size(), 2);
    EXPECT_EQ(str(c.extensions.at(0).key), "tcptype");
    EXPECT_EQ(str(c.extensions.at(0).value), "passive");
    EXPECT_EQ(str(c.extensions.at(1).key), "generation");
}

TEST(SdpValues, CryptoReader)
{
    // The base64 part has 40 characters without padding, which is ten groups of four and so
    // decodes to 30 bytes, the size checked further down.
    const char* key = "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj";
    struct crypto_case
    {
        std::string text;
        bool reads;
    };
    // One optional "a=" is accepted before the name, and the name itself is case sensitive. Runs
    // of blanks and tabs separate the parts. After the key, a single part with a colon is read as
    // the MKI, so "|1:4" needs no lifetime, but after a lifetime the next part must have a colon
    // with text on both sides. An empty key between two semicolons refuses the line, and so does
    // an unusable FEC_KEY value.
    const crypto_case cases[] = {
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key, true},
        {std::string("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key, true},
        {std::string("a=Crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key, false},
        {std::string("crypto:1\tAES_CM_128_HMAC_SHA1_80  \t") + key + "\t", true},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80", false},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + "|2^20|1:4", true},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + "|1:4", true},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + "|2^20|14", false},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + "|2^20|:4", false},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + "|2^20|1:", false},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + ";;" + key, false},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 inline:!!!!", false},
        {"crypto:1 AES_CM_128_HMAC_SHA1_80 outline:AAAA", false},
        {std::string("crypto:1 AES_CM_128_HMAC_SHA1_80 ") + key + " FEC_KEY=inline:", false},
    };
    for (const crypto_case& c : cases) {
        sdp::crypto read;
        read.tag = "kept";
        EXPECT_EQ(read.parse(view(c.text)), c.reads) << c.text;
        if (!c.reads) {
            EXPECT_EQ(str(read.tag), "kept") << c.text;
        }
    }

    sdp::crypto c;
    ASSERT_TRUE(c.parse(view(std::string("crypto:7 AES_256_CM_HMAC_SHA1_80 ") + key + "|2^20|1:4;" + key +
                             " KDR=1 UNENCRYPTED_SRTCP WSH=64 kdr=2 FEC_ORDER=FEC_SRTP")));
    EXPECT_EQ(str(c.tag), "7");
    EXPECT_EQ(str(c.suite), "AES_256_CM_HMAC_SHA1_80");
    ASSERT_EQ(c.key_params.size(), 2);
    EXPECT_EQ(c.key_params[0].key_salt.size(), 30);
    EXPECT_EQ(str(c.key_params[0].lifetime), "2^20");
    EXPECT_EQ(str(c.key_params[0].mki_value), "1");
    EXPECT_EQ(str(c.key_params[0].mki_length), "4");
    EXPECT_TRUE(c.key_params[1].lifetime.empty() && c.key_params[1].mki_value.empty());
    // The first KDR fills the field. The later "kdr=2" does not replace it and is kept among the
    // other parameters.
    EXPECT_EQ(str(c.session_params.kdr), "1");
    EXPECT_EQ(str(c.session_params.wsh), "64");
    EXPECT_EQ(str(c.session_params.fec_order), "FEC_SRTP");
    EXPECT_EQ(as_vector(c.session_params.other), (std::vector<std::string>{"UNENCRYPTED_SRTCP", "kdr=2"}));
    // The flag was stored as plain text in the other parameters, as the line above shows, and the
    // query still reports it. The two flags that were not sent are reported as absent.
    EXPECT_TRUE(c.session_params.unencrypted_srtcp());
    EXPECT_FALSE(c.session_params.unencrypted_srtp());
    EXPECT_FALSE(c.session_params.unauthenticated_srtp());

    string written;
    // Writing appends, so the string has to be cleared before it is used for the session
    // parameters.
    c.append_key_params(written);
    EXPECT_EQ(str(written), std::string(key) + "|2^20|1:4;" + key);
    written.clear();
    c.append_session_params(written);
    // Parameters with a field of their own come first in a fixed order, then the others as they
    // arrived, so this output differs in order from the input. Each one brings its own leading
    // blank, which lets the text follow the key parameters directly.
    EXPECT_EQ(str(written), " KDR=1 WSH=64 FEC_ORDER=FEC_SRTP UNENCRYPTED_SRTCP kdr=2");

    // This function adds to the array it is given: the size goes from 1 to 2 over the two
    // successful calls.
    qor::array<sdp::key_param> keys;
    EXPECT_TRUE(sdp::parse_key_params(keys, view(std::string(key) + "|1:4")));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_TRUE(keys[0].lifetime.empty());
    EXPECT_EQ(str(keys[0].mki_length), "4");
    EXPECT_TRUE(sdp::parse_key_params(keys, view(std::string(key) + "|2^31")));
    EXPECT_EQ(str(keys[1].lifetime), "2^31");
    EXPECT_FALSE(sdp::parse_key_params(keys, view(std::string(key) + ";bad")));
    // In "key;bad" the first key is added before the second is refused, so the call returns false
    // and still leaves a third entry. A caller that wants all or nothing must parse into an array
    // of its own, unlike with crypto::parse, which keeps its object unchanged on failure.
    EXPECT_EQ(keys.size(), 3);
}

// Key parameters that peers write oddly: what is written reads back to the same fields, and the usual forms
// are written as they came.
TEST(SdpValues, KeyParamsReadBackAsWritten)
{
    const std::string key = "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj";
    // The first text is appended to the key and parsed, the second is what must be written back.
    // "||1:4" loses its empty lifetime because "|1:4" already reads as an MKI. "||1:2|3" has to
    // keep it: with one bar fewer, "1:2" would stand in the place of the lifetime. "|a:b|" needs
    // its closing bar, since "|a:b" alone would read as an MKI.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"|2^20|1:4", "|2^20|1:4"},
        {"|1:4", "|1:4"},
        {"|2^31", "|2^31"},
        {"", ""},
        // An empty lifetime before an MKI with bars in it, which once lost a bar at every turn.
        {"|||||||1:TCP", "|||||||1:TCP"},
        {"||1:4", "|1:4"},
        {"||1:2|3", "||1:2|3"},
        {"|x|1:2|3", "|x|1:2|3"},
        // A lifetime with a colon and no MKI.
        {"|a:b|", "|a:b|"},
    };
    for (const auto& [params, written] : rows) {
        qor::array<sdp::key_param> keys;
        ASSERT_TRUE(sdp::parse_key_params(keys, view(key + params))) << params;
        string out;
        sdp::append_key_params(out, keys);
        EXPECT_EQ(str(out), key + written) << params;
        qor::array<sdp::key_param> again;
        ASSERT_TRUE(sdp::parse_key_params(again, out)) << params;
        ASSERT_EQ(again.size(), keys.size()) << params;
        // Compares the parsed fields as well as the text, because a text can look right and still
        // be divided differently between lifetime and MKI.
        EXPECT_TRUE(again[0] == keys[0]) << params;
    }
}

TEST(SdpValues, FingerprintReaderAndWriter)
{
    const std::string digits95 = "E7:63:6A:5B:2D:10:F0:8D:3F:12:3B:44:7E:5B:52:A9:7E:6C:C1:12:AA:5B:9E:2F:44:1C:"
                                 "F3:9A:8B:77:6D:21";
    sdp::fingerprint f;
    // 32 pairs of digits and 31 colons make 95 characters. The check protects the cut below, which
    // relies on the last character completing a pair.
    ASSERT_EQ(digits95.size(), 95u);
    EXPECT_TRUE(f.parse(view("SHA-256 " + digits95)));
    EXPECT_EQ(f.value.size(), 64);
    EXPECT_EQ(str(f.hash_function), "SHA-256");
    EXPECT_EQ(f.hash_kind(), qor::hash::computer::sha256);
    const sdp::fingerprint before(f);
    // Cutting one character leaves 31 pairs and a lone digit, 63 digits in all, and an odd count
    // is refused. The digit count is not compared with the hash, though: "md5   ab:cd  " passes
    // with just two bytes.
    EXPECT_FALSE(f.parse(view("sha-256 " + digits95.substr(0, 94))));
    EXPECT_FALSE(f.parse("sha-256"));
    EXPECT_FALSE(f.parse(" AB:CD"));
    EXPECT_TRUE(f == before);
    EXPECT_TRUE(f.parse("md5   ab:cd  "));
    EXPECT_EQ(str(f.value), "abcd");
    EXPECT_EQ(f.hash_kind(), qor::hash::computer::md5);
    // The kind is worked out from the name at each call, so changing the name takes effect at once
    // and an unknown one gives unspecified.
    f.hash_function = "sha-3";
    EXPECT_EQ(f.hash_kind(), qor::hash::computer::unspecified);

    string out;
    // The writer accepts what the reader refuses: five digits come out in capitals as two pairs
    // and a single one.
    sdp::fingerprint{"sha-1", "a1b2c"}.append_to(out);
    EXPECT_EQ(str(out), "sha-1 A1:B2:C");
    const unsigned char digest[] = {0x0a, 0xff};
    // The bytes are turned into capital hex digits without colons, the stored form. The length is
    // not matched with the algorithm, so two bytes do for sha-512 here.
    f.set(qor::hash::computer::sha512, digest);
    EXPECT_EQ(str(f.hash_function), "sha-512");
    EXPECT_EQ(str(f.value), "0AFF");
    EXPECT_EQ(str(sdp::hash_name(qor::hash::computer::sha224)), "sha-224");
    EXPECT_EQ(str(sdp::hash_name(qor::hash::computer::md4)), "");
}

TEST(SdpValues, FileSelectorReaderAndWriter)
{
    const std::string hash = "72:24:5F:E8:65:3D:DA:F3:71:36:2F:86:D4:71:91:3E:E4:A2:CE:2E";
    sdp::file_selector s;
    // The quoted name may hold real blanks as well as escaped ones, and both come out as blanks.
    // Type parameters ignore case in their keys: "X-A=3" replaces the value of "x-a", whose first
    // spelling stays.
    ASSERT_TRUE(s.parse(view("name:\"My cool%20picture.jpg\" type:image/jpeg;x-a=\"one%20two\";X-A=3 size:32349 "
                             "hash:sha-1:" +
                             hash)));
    EXPECT_EQ(str(s.name), "My cool picture.jpg");
    EXPECT_EQ(str(s.type), "image");
    EXPECT_EQ(str(s.subtype), "jpeg");
    ASSERT_EQ(s.parameters.size(), 1);
    EXPECT_EQ(str(s.parameters.at(0).key), "x-a");
    EXPECT_EQ(str(s.parameters.at(0).value), "3");
    EXPECT_EQ(str(s.size), "32349");
    EXPECT_EQ(str(s.hash), "72245FE8653DDAF371362F86D471913EE4A2CE2E");

    sdp::file_selector other_hash;
    // A hash of another algorithm does not fail the selector. The item is skipped, the hash stays
    // empty and the remaining items are still read.
    EXPECT_TRUE(other_hash.parse(view("size:1 hash:sha-256:" + hash)));
    EXPECT_TRUE(other_hash.hash.empty());
    const sdp::file_selector before(s);
    EXPECT_FALSE(s.parse("colour:red"));
    EXPECT_FALSE(s.parse("type:image"));
    EXPECT_FALSE(s.parse("type:/jpeg"));
    EXPECT_TRUE(s == before);

    sdp::file_selector w;
    // The items are written as name, size, type, hash, whatever order they were assigned in. In
    // the name, the quote and the percent sign are escaped so that they can be read back, while
    // the CR and LF are left out altogether. The hash goes out in capitals with colons.
    w.name = "a\"b%c\r\n.txt";
    w.size = "10";
    w.type = "text";
    w.subtype = "plain";
    w.parameters[text("charset")] = text("utf-8");
    w.hash = "72245fe8653ddaf371362f86d471913ee4a2ce2e";
    EXPECT_EQ(str(w.to_string()),
              "name:\"a%22b%25c.txt\" size:10 type:text/plain;charset=\"utf-8\" hash:sha-1:" + hash);
    // Four digits are not the 40 of a sha-1 value, so the hash item is omitted rather than written
    // in part.
    w.hash = "7224";
    w.name.clear();
    EXPECT_EQ(str(w.to_string()), "size:10 type:text/plain;charset=\"utf-8\"");

    // The type item ends at the first blank: a blank in a parameter value is escaped.
    w.parameters[text("charset")] = text("a b");
    EXPECT_EQ(str(w.to_string()), "size:10 type:text/plain;charset=\"a%20b\"");
    sdp::file_selector reread;
    ASSERT_TRUE(reread.parse(w.to_string()));
    EXPECT_EQ(str(reread.parameters.at(0).value), "a b");
}

TEST(SdpValues, FileDateAndRange)
{
    sdp::file_date d;
    // Blanks just inside the quotes are trimmed, so " x " reads as x. The text "tail" stuck to a
    // closing quote is skipped, and the next item is still found. Writing uses the order creation,
    // modification, read, not the order of arrival.
    ASSERT_TRUE(d.parse("creation:\"Mon, 10 Jul 2006 10:20:00 GMT\" read:\" x \"tail modification:\"y\""));
    EXPECT_EQ(str(d.creation), "Mon, 10 Jul 2006 10:20:00 GMT");
    EXPECT_EQ(str(d.read), "x");
    EXPECT_EQ(str(d.modification), "y");
    EXPECT_EQ(str(d.to_string()), "creation:\"Mon, 10 Jul 2006 10:20:00 GMT\" modification:\"y\" read:\"x\"");
    const sdp::file_date before(d);
    EXPECT_FALSE(d.parse("creation:Mon"));
    EXPECT_FALSE(d.parse("creation \"Mon\""));
    EXPECT_FALSE(d.parse("other:\"x\""));
    EXPECT_EQ(str(d.creation), str(before.creation));

    EXPECT_EQ(str(sdp::file_range{"1", ""}.to_string()), "1-");
    EXPECT_EQ(str(sdp::file_range{"1", "100"}.to_string()), "1-100");
}

TEST(SdpValues, QuotedValues)
{
    struct quoted_case
    {
        std::string raw;
        std::string quoted;
    };
    // NUL, CR and LF disappear, whereas the tab, the byte 7F and bytes above it are written as
    // percent escapes. A quote or percent sign is escaped too, since either would change how the
    // value is read back.
    const quoted_case cases[] = {
        {"plain name.txt", "\"plain name.txt\""},
        {"a\"b%c", "\"a%22b%25c\""},
        {std::string("\0\r\nx", 4), "\"x\""},
        {"\x7F\xC3\xA9\t", "\"%7F%C3%A9%09\""},
    };
    for (const quoted_case& c : cases) {
        string out;
        sdp::append_quoted_encoded(out, view(c.raw));
        EXPECT_EQ(str(out), c.quoted);
    }
    // A percent sign without two hex digits after it stays as it is, so "50%" and "a%2" pass
    // through and "%zz%41" decodes only its second half. One quote is taken off each end at most,
    // which leaves one from three, and a lone quote gives an empty text.
    const std::pair<const char*, const char*> unquoted[] = {
        {"\"a%22b%25c\"", "a\"b%c"}, {"a%2", "a%2"}, {"%zz%41", "%zzA"}, {"\"", ""}, {"\"\"\"", "\""}, {"50%", "50%"},
    };
    for (const auto& [quoted, raw] : unquoted) {
        string out;
        sdp::append_unquoted_decoded(out, quoted);
        EXPECT_EQ(str(out), raw) << quoted;
    }
}

// --- Writer --------------------------------------------------------------------------------------

TEST(SdpWriter, WritesTheLinesInTheirOrder)
{
    sdp::session_description d;
    d.version = "0";
    d.session_name = "-";
    // The value_ptr takes ownership of the section. The raw pointer stays good for filling it in,
    // because the section itself does not move when its owner is stored in the array.
    sdp::media_description* m = new sdp::media_description;
    d.media.push_back(sdp::value_ptr<sdp::media_description>(m));
    m->line = {"audio", "5004", "2", "RTP/AVP", {}};
    sdp::media_attributes& a = m->attributes;
    a.rtpmap.set(text("8"), text("PCMA/8000"));
    a.rtpmap.set(text("101"), text("telephone-event/8000"));
    a.rtpmap.set(text("0"), text("PCMU/8000"));
    a.rtpmap.set(text("96"), text("opus/48000/2"));
    sdp::candidate c;
    c.foundation = "1";
    c.component = "1";
    c.transport = "UDP";
    c.priority = "9";
    c.address = "192.0.2.1";
    c.port = "5004";
    c.type = "srflx";
    // Just the related port is set, without a related address, so the candidate is written with
    // rport and no raddr.
    c.related_port = "5004";
    c.extensions[text("generation")] = text("0");
    a.ice.candidates.push_back(c);
    a.ice.remote_candidates.push_back({"1", "192.0.2.1", "5004"});
    a.ice.remote_candidates.push_back({"2", "192.0.2.1", "5005"});
    a.crypto.push_back(sdp::value_ptr<sdp::crypto>(new sdp::crypto{"1", "AES_CM_128_HMAC_SHA1_80", {}, {}}));
    a.ssrc_groups[text("FID")] = sdp::text_list{string("2"), string("3")};
    a.ssrc_groups[text("SIM")] = sdp::text_list{string("3"), string("1")};
    // The sources are added as 999, 1000, 3 and are expected back as 3, 1000, 999. That is neither
    // numeric nor text order, so sorting them would break this test.
    a.ssrc[text("999")].cname = "c999";
    a.ssrc[text("1000")].cname = "c1000";
    a.ssrc[text("3")].cname = "c3";
    a.ssrc[text("3")].msid.set(text("s"), text(""));
    a.ssrc[text("3")].attributes.push_back(string("label:x"));
    a.fingerprint.value = "ab";

    // The writer does not insist on a complete description. Six empty origin fields become five
    // blanks, no t= or c= line is written when none is held, a crypto without keys ends in a
    // blank, and an empty hash name leaves a blank before the digits. The rtpmap lines follow the
    // map's text order: 0, 101, 8, 96.
    EXPECT_EQ(str(d.to_string()),
              lines({"v=0", "o=     ", "s=-", "m=audio 5004/2 RTP/AVP", "a=rtpmap:0 PCMU/8000",
                     "a=rtpmap:101 telephone-event/8000", "a=rtpmap:8 PCMA/8000", "a=rtpmap:96 opus/48000/2",
                     "a=crypto:1 AES_CM_128_HMAC_SHA1_80 ",
                     "a=candidate:1 1 UDP 9 192.0.2.1 5004 typ srflx rport 5004 generation 0",
                     "a=remote-candidates:1 192.0.2.1 5004 2 192.0.2.1 5005", "a=fingerprint: AB",
                     "a=ssrc-group:FID 2 3", "a=ssrc-group:SIM 3 1", "a=ssrc:3 cname:c3", "a=ssrc:3 msid:s",
                     "a=ssrc:3 label:x", "a=ssrc:1000 cname:c1000", "a=ssrc:999 cname:c999"}));
}

TEST(SdpWriter, WritesNoLineBreakInsideAField)
{
    sdp::session_description d = parse_ok(qor::test::sdp_samples::audio_video_offer());
    // If the line break got through, the rest of this name would read as a media section of its
    // own. The writer removes the CR and LF, which joins the pieces into "callm=audio 9 RTP/AVP
    // 0".
    d.session_name = "call\r\nm=audio 9 RTP/AVP 0";
    d.media[0]->attributes.other.push_back(string("x-name:a\nb"));
    d.media[0]->attributes.ice.candidates[0].extensions[text("network-id")] = text("1\r\na=evil");
    d.media[0]->attributes.msrp.file.selector.type = "im\rage";
    // The subtype is set too because a type item needs both halves to be read back.
    d.media[0]->attributes.msrp.file.selector.subtype = "png";
    d.media[0]->attributes.msrp.file.transfer_id = std::string("id\0x", 4).c_str();
    d.media[0]->attributes.other.push_back(string(text("nul\0kept", 8)));
    const string written = d.to_string();
    sdp::session_description reread;
    ASSERT_TRUE(sdp::parse(reread, written));
    // An equal number of sections shows that the text in the session name did not turn into one.
    EXPECT_EQ(reread.media.size(), d.media.size());
    EXPECT_EQ(str(reread.session_name), "callm=audio 9 RTP/AVP 0");
    EXPECT_EQ(str(reread.media[0]->attributes.other[0]), "x-name:ab");
    // A NUL does not end a line, so it is kept inside the attribute where CR and LF are removed,
    // and all eight bytes come back.
    EXPECT_EQ(str(reread.media[0]->attributes.other.back()), std::string("nul\0kept", 8));
    EXPECT_EQ(str(reread.media[0]->attributes.ice.candidates[0].extensions.get(text("network-id")).value), "1a=evil");
    EXPECT_EQ(str(reread.media[0]->attributes.msrp.file.selector.type), "image");
}

TEST(SdpWriter, AFileSelectorWithoutAWrittenItemWritesNoLine)
{
    sdp::session_description d = parse_ok(qor::test::sdp_samples::file_transfer_offer());
    sdp::file_selector& selector = d.media[0]->attributes.msrp.file.selector;
    selector = sdp::file_selector();
    // 39 digits, one short of a sha-1 value. The selector is not empty in the model, yet it has
    // nothing that can be written, and a bare "a=file-selector:" would be the result if the writer
    // tested the fields instead of the produced text.
    selector.hash = "72245FE8653DDAF371362F86D471913EE4A2CE2";
    EXPECT_EQ(str(d.to_string()).find("a=file-selector"), std::string::npos);
    selector.hash.clear();
    // The same with a name made solely of bytes that quoting drops: its size is 2 but nothing of
    // it remains to write.
    selector.name = string(text("\0\r", 2));
    EXPECT_EQ(str(d.to_string()).find("a=file-selector"), std::string::npos);
    // One usable item is enough for the line, and the unusable name, still set, adds nothing to
    // it.
    selector.size = "1";
    EXPECT_NE(str(d.to_string()).find("a=file-selector:size:1\r\n"), std::string::npos);
}

TEST(SdpWriter, ConsolidatesSharedConnections)
{
    struct section
    {
        const char* port;
        std::vector<const char*> addresses;
    };
    // Null for session means that the description starts without a session connection, and null
    // for expected_session that it must end without one. expected_media lists the addresses each
    // section still holds afterwards, with an empty list for a section that now relies on the
    // session.
    struct consolidation_case
    {
        const char* name;
        const char* session;
        std::vector<section> media;
        const char* expected_session;
        std::vector<std::vector<const char*>> expected_media;
    };
    const consolidation_case cases[] = {
        {"no media", "a", {}, "a", {}},
        {"one media with one connection", "a", {{"5", {"b"}}}, "b", {{}}},
        {"one media with two connections", nullptr, {{"5", {"b", "c"}}}, nullptr, {{"b", "c"}}},
        {"two sharing one connection", nullptr, {{"5", {"b"}}, {"6", {"b"}}}, "b", {{}, {}}},
        {"a media without connection", "a", {{"5", {"b"}}, {"6", {}}}, "a", {{"b"}, {}}},
        {"the most shared wins, a port 0 loser is dropped",
         "a",
         {{"5", {"b"}}, {"6", {"c"}}, {"0", {"d"}}, {"7", {"c"}}},
         "c",
         {{"b"}, {}, {}, {}}},
        {"a tie goes to the last media", nullptr, {{"5", {"b"}}, {"6", {"c"}}}, "c", {{"b"}, {}}},
        {"only port 0 and 0.0.0.0",
         nullptr,
         {{"0", {"b"}}, {"6", {"0.0.0.0"}}, {"7", {"x", "y"}}},
         "0.0.0.0",
         {{}, {}, {"x", "y"}}},
        {"every media with two connections and none at the session",
         nullptr,
         {{"5", {"b", "c"}}, {"6", {"d", "e"}}},
         nullptr,
         {{"b", "c"}, {"d", "e"}}},
        {"every media with two connections under a session connection",
         "a",
         {{"5", {"b", "c"}}, {"6", {"d", "e"}}},
         "0.0.0.0",
         {{"b", "c"}, {"d", "e"}}},
    };
    for (const consolidation_case& c : cases) {
        sdp::session_description d;
        if (c.session)
            d.connection.reset(new sdp::connection{"IN", "IP4", c.session});
        for (const section& s : c.media) {
            auto* m = new sdp::media_description;
            m->line.port = s.port;
            for (const char* address : s.addresses)
                m->connections.push_back(sdp::value_ptr<sdp::connection>(new sdp::connection{"IN", "IP4", address}));
            d.media.push_back(sdp::value_ptr<sdp::media_description>(m));
        }
        d.consolidate_connections();
        if (c.expected_session) {
            ASSERT_TRUE(d.connection) << c.name;
            EXPECT_EQ(str(d.connection->address), c.expected_session) << c.name;
            EXPECT_EQ(str(d.connection->network_type), "IN") << c.name;
        } else {
            EXPECT_FALSE(d.connection) << c.name;
        }
        // Sections are matched by index, so rows list their expected addresses in the order of the
        // input sections.
        for (size_t i = 0; i < c.expected_media.size(); ++i) {
            // Addresses are collected as std::string because comparing const char* elements would
            // compare pointers instead of text.
            std::vector<std::string> held;
            for (const auto& connection : d.media[int32_t(i)]->connections)
                held.push_back(str(connection->address));
            EXPECT_EQ(held, std::vector<std::string>(c.expected_media[i].begin(), c.expected_media[i].end()))
                << c.name << ", media " << i;
        }
    }
}

// --- Whole descriptions --------------------------------------------------------------------------

TEST(SdpRoundTrip, TheRfcExamplesParseAndWriteBack)
{
    // The expected text is spelled out instead of being compared with the file, since lines the
    // model does not hold are accepted on reading and cannot be written back.
    const std::pair<const char*, std::string> examples[] = {
        {"rfc4566_section5.sdp",
         lines({"v=0", "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5", "s=SDP Seminar", "c=IN IP4 224.2.17.12/127",
                "t=2873397496 2873404696", "a=recvonly", "m=audio 49170 RTP/AVP 0", "m=video 51372 RTP/AVP 99",
                "a=rtpmap:99 h263-1998/90000"})},
        {"rfc8866_section5.sdp",
         lines({"v=0", "o=jdoe 3724394400 3724394405 IN IP4 198.51.100.1", "s=Call to John Smith",
                "c=IN IP4 198.51.100.1", "t=0 0", "m=audio 49170 RTP/AVP 0", "m=audio 49180 RTP/AVP 0",
                "m=video 51372 RTP/AVP 99", "c=IN IP6 2001:db8::2", "a=rtpmap:99 h263-1998/90000"})},
    };
    for (const auto& [file, expected] : examples) {
        const std::string input = qor::test::sdp_samples::read_data(file);
        // Separates an unreadable data file from a parser fault: an empty text is refused by the
        // parser, so the failure would otherwise point to the wrong place.
        ASSERT_FALSE(input.empty()) << file;
        const sdp::session_description d = parse_ok(input);
        EXPECT_EQ(str(d.to_string()), expected) << file;
    }
}

// Compares models rather than the sample with the output, because writing may reorder or normalize
// lines without changing the meaning.
TEST(SdpRoundTrip, WrittenDescriptionsParseToEqualOnes)
{
    for (const std::string& sample : qor::test::sdp_samples::well_formed()) {
        const sdp::session_description d = parse_ok(sample);
        const string written = d.to_string();
        sdp::session_description reread;
        ASSERT_TRUE(sdp::parse(reread, written)) << str(written);
        EXPECT_TRUE(reread == d) << str(written);
        // The second writing must reproduce the first exactly, so the output is already in its
        // settled form after one pass and repeated relaying does not alter it.
        EXPECT_EQ(str(reread.to_string()), str(written));
    }
}
} // namespace
