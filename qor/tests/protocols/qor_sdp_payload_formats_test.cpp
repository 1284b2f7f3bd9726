/*
 * Turns RTP payload types into encodings, clock rates and MIME content types, and content types
 * back into the lines of a media section, and compares the results with expected ones. Nearly all
 * sections are built by media_of from literal lines, so they pass through the real parser first. A
 * content type can be had as text, as a value filled in place, or from a section_payload_types
 * object asked repeatedly. The tests lean on each other in that order: the text is held against
 * literals, the value against the text read back, and the section object against the single value.
 * The last tests add formats to a section and check what is written, kept or refused.
 */
#include "protocols/qor_sdp.h"
#include "protocols/qor_sdp_payload_formats.h"

#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
namespace sdp = qor::sdp;
using text = qor::array_const_ref<char>;
using qor_test::std_text;

// The result only points into the string, which must therefore outlive it; a temporary lasts just
// to the end of the full expression.
text view(const std::string& s)
{
    return text(s.data(), int32_t(s.size()));
}

// The first media section of a description made of the session head and the given lines.
sdp::media_description media_of(std::initializer_list<const char*> lines)
{
    // The connection line stands at session level, so the sections under test need none of their
    // own.
    std::string description = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
    for (const char* line : lines)
        description.append(line).append("\r\n");
    sdp::session_description d;
    EXPECT_TRUE(sdp::parse(d, view(description))) << description;
    // Returned by value because the description ends with this function. Without a media section
    // the caller gets an empty one, so a bad m= line shows up as a failed expectation and not as a
    // crash.
    return d.media.empty() ? sdp::media_description() : *d.media[0];
}

qor::mime::content_type content_type(const char* value)
{
    // A text that fails to parse is reported here, at the helper, and the test goes on with
    // whatever the value then holds.
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse(value)) << value;
    return type;
}

TEST(SdpPayloadFormats, TheStaticTableHoldsTheProfilesAssignments)
{
    // A null encoding means that the table has no entry for the number; the rate and channels of
    // such a row are not looked at.
    struct row
    {
        int32_t number;
        const char* encoding;
        const char* rate;
        const char* channels;
    };
    // Types 10 and 11 differ only in their channels: stereo gives "2" and mono an empty text, not
    // "1". The rows without an entry probe gaps inside the table, the first number after its last
    // entry 34, and negative numbers down to the smallest int.
    const row rows[] = {
        {0, "PCMU", "8000", ""},   {3, "GSM", "8000", ""},     {6, "DVI4", "16000", ""}, {16, "DVI4", "11025", ""},
        {17, "DVI4", "22050", ""}, {10, "L16", "44100", "2"},  {11, "L16", "44100", ""}, {13, "CN", "8000", ""},
        {18, "G729", "8000", ""},  {25, "CelB", "90000", ""},  {28, "nv", "90000", ""},  {34, "H263", "90000", ""},
        {1, nullptr, "", ""},      {2, nullptr, "", ""},       {19, nullptr, "", ""},    {24, nullptr, "", ""},
        {27, nullptr, "", ""},     {29, nullptr, "", ""},      {30, nullptr, "", ""},    {35, nullptr, "", ""},
        {-1, nullptr, "", ""},     {INT_MIN, nullptr, "", ""},
    };
    for (const row& r : rows) {
        // The marker shows whether a failed lookup wrote to its output: for number 1 the encoding
        // must still read "untouched".
        text encoding = "untouched";
        text rate = "untouched";
        text channels = "untouched";
        const bool found = sdp::static_payload_type(r.number, encoding, rate, channels);
        EXPECT_EQ(found, r.encoding != nullptr) << r.number;
        EXPECT_EQ(std_text(encoding), r.encoding ? r.encoding : "untouched") << r.number;
        if (r.encoding) {
            EXPECT_EQ(std_text(rate), r.rate) << r.number;
            EXPECT_EQ(std_text(channels), r.channels) << r.number;
        }
        // Every number with an entry is static; negative numbers are static without one.
        EXPECT_EQ(sdp::is_static_payload_type(r.number), found || r.number < 0) << r.number;
    }
}

TEST(SdpPayloadFormats, PayloadTypeTextsMustBeWholeDecimalNumbers)
{
    // The two flags differ for negative texts: "-7" is a number without a table entry, yet it
    // counts as static.
    struct row
    {
        const char* text;
        bool entry;
        bool is_static;
    };
    // A sign or a leading zero is accepted, while spaces and trailing letters are not. The last
    // three rows stand at the edges of a 32-bit int: 2147483648 is one too large and so no number
    // at all, -2147483648 just fits and counts as negative, and -2147483649 no longer fits.
    const row rows[] = {
        {"6", true, true},
        {"+6", true, true},
        {"06", true, true},
        {"-7", false, true},
        {"96", false, false},
        {"27", false, false},
        {" 6", false, false},
        {"6 ", false, false},
        {"6x", false, false},
        {"", false, false},
        {"-", false, false},
        {"2147483648", false, false},
        {"-2147483648", false, true},
        {"-2147483649", false, false},
    };
    for (const row& r : rows) {
        text encoding, rate, channels;
        EXPECT_EQ(sdp::static_payload_type(text(r.text), encoding, rate, channels), r.entry) << r.text;
        EXPECT_EQ(sdp::is_static_payload_type(text(r.text)), r.is_static) << r.text;
    }
}

TEST(SdpPayloadFormats, DefaultClockRatesFollowTheEncodingName)
{
    // Names match without regard to case but as a whole: AMR-WB gives 16000 and AMR-WB+ gives
    // 72000, so a prefix match would be wrong. Audio names without a rate of their own fall back
    // to 8000, opus among them, although its rtpmap says 48000. Text and application types have no
    // default and give an empty text.
    const std::pair<const char*, const char*> rows[] = {
        {"audio/AMR-WB", "16000"}, {"audio/amr-wb", "16000"},     {"Audio/PCMU-WB", "16000"},
        {"audio/G7221", "16000"},  {"audio/IP-MR_v2.5", "16000"}, {"audio/L16", "44100"},
        {"audio/ATRAC3", "44100"}, {"audio/G719", "48000"},       {"audio/AMR-WB+", "72000"},
        {"audio/MPA", "90000"},    {"audio/mpa-robust", "90000"}, {"audio/opus", "8000"},
        {"audio/PCMU", "8000"},    {"video/H264", "90000"},       {"VIDEO/VP8", "90000"},
        {"text/red", ""},          {"application/sdp", ""},
    };
    for (const auto& [type, rate] : rows)
        EXPECT_EQ(std_text(sdp::default_clock_rate(content_type(type))), rate) << type;
}

TEST(SdpPayloadFormats, EncodingsComeFromTheRtpmapElseFromTheTableAndOnlyUnderRtpProfiles)
{
    struct row
    {
        const char* media_line;
        const char* rtpmap;
        const char* payload_type;
        const char* encoding;
    };
    // An rtpmap wins over the table, so type 0 mapped to PCMA is not PCMU. The profile is matched
    // without regard to case. Under MSRP even type 0 stays empty, because static numbers mean
    // something only with RTP. A text such as "+0" finds the table entry through its number,
    // whereas "zero" finds nothing.
    const row rows[] = {
        {"m=audio 5004 RTP/SAVPF 0", nullptr, "0", "PCMU/8000"},
        {"m=audio 5004 RTP/AVP 10", nullptr, "10", "L16/44100/2"},
        {"m=audio 5004 udp/tls/rtp/savp 0", nullptr, "0", "PCMU/8000"},
        {"m=audio 5004 RTP/AVPF 8", nullptr, "8", "PCMA/8000"},
        {"m=message 5004 TCP/MSRP *", nullptr, "0", ""},
        {"m=audio 5004 RTP/AVP 0", "a=rtpmap:0 PCMA/8000", "0", "PCMA/8000"},
        {"m=audio 5004 RTP/AVP 96", "a=rtpmap:96 opus/48000/2", "96", "opus/48000/2"},
        {"m=audio 5004 RTP/AVP 96", nullptr, "96", ""},
        {"m=audio 5004 RTP/AVP 0", nullptr, "+0", "PCMU/8000"},
        {"m=audio 5004 RTP/AVP 0", nullptr, "zero", ""},
    };
    for (const row& r : rows) {
        const sdp::media_description m = r.rtpmap ? media_of({r.media_line, r.rtpmap}) : media_of({r.media_line});
        EXPECT_EQ(std_text(sdp::payload_encoding(r.payload_type, m)), r.encoding)
            << r.media_line << " " << r.payload_type;
    }
}

TEST(SdpPayloadFormats, ContentTypesCarryRateChannelsPacketTimesAndFormatParameters)
{
    // Type 96 is listed without an rtpmap and so has no content type. The red formats cover a
    // mixed list (102), one that names itself (110), two that name each other (111 and 112) and
    // one without an fmtp (113). Expanding 110, 111 or 112 without a stop would never end.
    const sdp::media_description audio = media_of({
        "m=audio 5004 RTP/AVP 0 101 103 104 106 102 96 110 111 112 113",
        "a=rtpmap:101 telephone-event/8000",
        "a=fmtp:101 0-15",
        "a=rtpmap:103 L16/16000/2",
        "a=rtpmap:104 opus/48000/2",
        "a=fmtp:104 minptime=10;useinbandfec=1",
        "a=rtpmap:106 x-escape/8000",
        R"(a=fmtp:106 k=a\b\"c")",
        "a=rtpmap:102 red/8000",
        "a=fmtp:102 0/101 / 96//106",
        "a=rtpmap:110 red/8000",
        "a=fmtp:110 110/0",
        "a=rtpmap:111 RED/8000",
        "a=fmtp:111 112",
        "a=rtpmap:112 red/8000",
        "a=fmtp:112 111/101",
        "a=rtpmap:113 red/8000",
        "a=ptime:20",
        "a=maxptime:40",
    });
    // Packet times belong to the section, so they appear in each typed format but the events one,
    // always before the fmtp. For 102 the list "0/101 / 96//106" splits at the slashes into 0,
    // 101, 96, an empty piece and 106, with the spaces trimmed. 0 is static and stays a number,
    // 101 and 106 are written out, 96 has no map and stays a number, and the empty piece leaves
    // two commas in a row.
    const std::pair<const char*, const char*> rows[] = {
        {"0", "audio/PCMU; rate=8000; ptime=20; maxptime=40"},
        // No packet times for events, and the fmtp quoted.
        {"101", R"(audio/telephone-event; rate=8000; events="0-15")"},
        {"103", "audio/L16; rate=16000; channels=2; ptime=20; maxptime=40"},
        {"104", "audio/opus; rate=48000; channels=2; ptime=20; maxptime=40; minptime=10;useinbandfec=1"},
        // Static numbers alone, dynamic ones with their content type escaped, unknown ones alone, empty pieces kept.
        {"102", R"(audio/red; rate=8000; ptime=20; maxptime=40; pt="0,101=\"audio/telephone-event; rate=8000; )"
                R"(events=\"0-15\"\",96,,106=\"audio/x-escape; rate=8000; ptime=20; maxptime=40; )"
                R"(k=a\\b\\"c\"\"")"},
        // Red formats that name themselves or each other are written as their numbers.
        {"110", R"(audio/red; rate=8000; ptime=20; maxptime=40; pt="110,0")"},
        {"111", R"(audio/RED; rate=8000; ptime=20; maxptime=40; pt="112")"},
        {"112", R"(audio/red; rate=8000; ptime=20; maxptime=40; pt="111,101=\"audio/telephone-event; )"
                R"(rate=8000; events=\"0-15\"\"")"},
        {"113", "audio/red; rate=8000; ptime=20; maxptime=40"},
        {"96", ""},
    };
    for (const auto& [payload_type, expected] : rows)
        EXPECT_EQ(std_text(sdp::payload_content_type(payload_type, audio)), expected) << payload_type;

    const sdp::media_description video =
        media_of({"m=video 5006 RTP/AVP 97 26", "a=rtpmap:97 H264/90000/2", "a=fmtp:97 profile-level-id=42e01f"});
    // The third part of the rtpmap is a channel count for audio only, so the "/2" of this video
    // format is left out.
    EXPECT_EQ(std_text(sdp::payload_content_type("97", video)), "video/H264; rate=90000; profile-level-id=42e01f");
    EXPECT_EQ(std_text(sdp::payload_content_type("26", video)), "video/JPEG; rate=90000");

    // Without a media name there is no main type to write, so even a static number gives an empty
    // text.
    sdp::media_description untyped = audio;
    untyped.line.media.clear();
    EXPECT_EQ(std_text(sdp::payload_content_type("0", untyped)), "");
    const sdp::media_description msrp = media_of({"m=message 5004 TCP/MSRP *"});
    EXPECT_EQ(std_text(sdp::payload_content_type("0", msrp)), "");
}

// The value holds what the text read: type, subtype and the parameters in order.
void expect_same_content_type(const qor::mime::content_type& value, const qor::mime::content_type& read,
                              const std::string& label)
{
    EXPECT_EQ(std_text(value.type), std_text(read.type)) << label;
    EXPECT_EQ(std_text(value.subtype), std_text(read.subtype)) << label;
    // Stops this helper when the counts differ, since the loop would otherwise read past the end
    // of the shorter list.
    ASSERT_EQ(value.parameters.size(), read.parameters.size()) << label;
    for (int32_t i = 0; i < read.parameters.size(); ++i) {
        EXPECT_EQ(std_text(value.parameters.at(i).key), std_text(read.parameters.at(i).key)) << label;
        EXPECT_EQ(std_text(value.parameters.at(i).value), std_text(read.parameters.at(i).value)) << label;
    }
}

// The value is what its text reads to, whichever way it is built; a text that does not read leaves it as it was.
TEST(SdpPayloadFormats, ContentTypeValuesEqualTheirTextsRead)
{
    // The first section gathers shapes that the text form and the direct form could treat
    // differently: a semicolon or a quote inside an encoding name, spaces around the slashes, an
    // empty name, and a semicolon inside a quoted parameter. The fmtp of 96 adds a RATE that
    // repeats the rtpmap's rate in another case, an empty parameter and one without a value.
    const sdp::media_description sections[] = {
        media_of({"m=audio 5004 RTP/AVP 0 8 10 96 97 98 99 100 101 102 103 120", "a=rtpmap:96 opus/48000/2",
                  R"(a=fmtp:96 minptime=10; useinbandfec="1"; RATE=9;; x)", "a=rtpmap:97 co;dec/8000",
                  "a=rtpmap:98 codec / 16000 / 1", "a=rtpmap:99 /8000", "a=rtpmap:100 red/8000", "a=fmtp:100 0/8",
                  "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15", R"(a=rtpmap:102 a"b/8000)",
                  "a=rtpmap:103 x/8000", R"(a=fmtp:103 q="a;b)", "a=ptime:20", "a=maxptime:60"}),
        media_of({"m=audio 5004 RTP/AVP 0 96", "a=rtpmap:96 x/8000", "a=ptime:2 0", "a=maxptime:a=b"}),
        media_of({"m=video 5006 RTP/SAVP 26 97", "a=rtpmap:97 H264/90000/2", "a=fmtp:97 profile-level-id=42e01f"}),
        media_of({"m=message 5004 TCP/MSRP *"}),
        // Pieces that are no tokens, or empty, wherever they stand.
        media_of({"m=audio 5004 RTP/AVP 96 97 98 99 100 101 102", "a=rtpmap:96 x/80;00", "a=rtpmap:97 x/8000/2;",
                  "a=rtpmap:98 x//8000", "a=rtpmap:99 x;/8000", "a=rtpmap:100 x/8000/2/e;f", "a=rtpmap:101 x/8000/\x7f",
                  "a=rtpmap:102 x\xc3\xa9/8000"}),
        // Media names other than the usual ones.
        media_of({"m=Audio 5004 RTP/AVP 96", "a=rtpmap:96 x/8000/2"}),
        media_of({"m=text 5004 RTP/AVP 96", "a=rtpmap:96 x/8000/2"}),
    };
    // Every section is asked for all of these, so most are also asked for formats they do not
    // list, and for texts that are no payload type.
    const char* const payload_types[] = {"0",   "8",   "10",  "26",  "96",  "97", "98",   "99",
                                         "100", "101", "102", "103", "120", "+0", "zero", ""};
    for (const sdp::media_description& m : sections)
        for (const char* payload_type : payload_types) {
            const std::string label = std_text(m.line.media) + " " + payload_type;
            qor::mime::content_type read;
            // Parsing the text form gives the expected value, and whether it parses gives the
            // expected result.
            const bool reads = read.parse(sdp::payload_content_type(payload_type, m));
            // Starting from a filled value makes leftovers visible: k=v must be gone after a
            // success and still be there after a failure.
            qor::mime::content_type value = content_type("text/old; k=v");
            ASSERT_EQ(sdp::payload_content_type(value, payload_type, m), reads) << label;
            if (!reads)
                read = content_type("text/old; k=v");
            expect_same_content_type(value, read, label);
        }
}

// Formats asked for in any order, from sections taking turns, and from a section whose rtpmap lost lines since
// its last format was asked for: each value still reads as its own text, mapped or static.
TEST(SdpPayloadFormats, FormatsAskedInAnyOrderAcrossSectionsReadAsTheirTexts)
{
    // Name and parameter carry the format's own number, so an answer taken from a neighbouring
    // entry is seen at once. 102 has a map but no fmtp, which would expose parameters left from
    // another format.
    sdp::media_description audio =
        media_of({"m=audio 5004 RTP/AVP 0 96 97 98 99 100 101 102", "a=rtpmap:96 a96/8000", "a=rtpmap:97 a97/16000",
                  "a=rtpmap:98 a98/48000/2", "a=rtpmap:99 a99/8000", "a=rtpmap:100 a100/8000", "a=rtpmap:101 a101/8000",
                  "a=rtpmap:102 a102/8000", "a=fmtp:96 x=96", "a=fmtp:97 x=97", "a=fmtp:98 x=98", "a=fmtp:99 x=99",
                  "a=fmtp:100 x=100", "a=fmtp:101 x=101"});
    const sdp::media_description video = media_of(
        {"m=video 5006 RTP/AVP 96 97 34", "a=rtpmap:96 v96/90000", "a=rtpmap:97 v97/90000", "a=fmtp:97 profile=1"});
    // The value starts empty for each call, so the only thing that could carry over from one
    // question to the next is what the library itself remembers. ASSERT leaves just the lambda,
    // and the remaining formats are still asked.
    const auto check = [](const sdp::media_description& m, const char* payload_type) {
        const std::string label = std_text(m.line.media) + " " + payload_type;
        qor::mime::content_type read;
        const bool reads = read.parse(sdp::payload_content_type(payload_type, m));
        qor::mime::content_type value;
        ASSERT_EQ(sdp::payload_content_type(value, payload_type, m), reads) << label;
        if (reads)
            expect_same_content_type(value, read, label);
    };
    // Goes up through the list, then jumps back and forth, with 97 asked twice in a row and 103
    // and 9 without an rtpmap. Audio and video take turns and map 96 and 97 differently, so a
    // position or name remembered from the other section would give a wrong answer.
    for (const char* payload_type : {"96", "97", "98", "99", "100", "101", "102", "0", "102", "100", "96", "101", "97",
                                     "97", "99", "98", "103", "9"}) {
        check(audio, payload_type);
        check(video, payload_type);
    }
    // Asks for the last of the seven mapped formats right before two maps are removed. Five
    // entries remain, so a remembered seventh position would lie outside the list. 102 and 101
    // must then read as unmapped, while 100, 96 and 99 keep their maps.
    check(audio, "102");
    audio.attributes.rtpmap.remove(text("101"));
    audio.attributes.rtpmap.remove(text("102"));
    for (const char* payload_type : {"102", "101", "100", "96", "99"})
        check(audio, payload_type);
}

// The usual clock rates and others, and encodings of odd shapes, in one value reused across audio and video
// sections: each reads as its text does.
TEST(SdpPayloadFormats, ReusedValuesTakeEachRateAndShapeAsTheTextReads)
{
    // After the usual rates come close misses: 800, 8001, 80000 and 900000 share their first
    // digits with 8000 or 90000, and 08000 has the same number but another text. The rest have no
    // rate, an empty or surplus part, or white space such as tabs around the parts.
    const char* const encodings[] = {"x/8000",      "x/16000",  "x/90000",   "x/48000/2", "x/32000",        "x/44100",
                                     "x/11025",     "x/22050",  "x/24000",   "x/12000",   "x/8001",         "x/800",
                                     "x/80000",     "x/900000", "x/1",       "x/08000",   "x/8000/2/extra", "x/8000/",
                                     " x / 16000 ", "x",        "x\t/16000", "x/8000/\v2"};
    // One value serves all rounds, so each result must fully replace the one before. The channels
    // of x/48000/2, for example, must not remain when x/32000 follows.
    qor::mime::content_type value;
    for (const char* encoding : encodings)
        for (const char* media : {"audio", "video", "audio"}) {
            // The media goes from audio to video and back for each encoding, so the main type has
            // to change in the reused value and an audio result also follows a video one.
            const std::string m_line = std::string("m=") + media + " 5004 RTP/AVP 96";
            const std::string rtpmap = std::string("a=rtpmap:96 ") + encoding;
            const sdp::media_description m = media_of({m_line.c_str(), rtpmap.c_str()});
            const std::string label = std::string(media) + " " + encoding;
            qor::mime::content_type read;
            // Each of the shapes must read, even the odd ones; a refusal would leave nothing to
            // compare.
            ASSERT_TRUE(read.parse(sdp::payload_content_type("96", m))) << label;
            ASSERT_TRUE(sdp::payload_content_type(value, "96", m)) << label;
            EXPECT_EQ(std_text(value.type), media) << label;
            expect_same_content_type(value, read, label);
        }
}

// A section's formats asked of one section value, in its order, in another and again, into one value reused
// across them: each result and value is the single format's, whatever the section's checks say.
TEST(SdpPayloadFormats, SectionValuesGiveEachFormatAsTheSingleFormDoes)
{
    // The first section mixes static formats, mapped ones with and without fmtp, events, red, an
    // encoding that does not read (103) and a listed format without a map (104). Answers that
    // depend on the format before them would therefore differ from the single form.
    const sdp::media_description sections[] = {
        media_of({"m=audio 5004 RTP/AVP 0 8 96 97 98 99 100 101 102 103 104 105", "a=rtpmap:96 a96/16000",
                  "a=rtpmap:97 a97/16000", "a=rtpmap:98 a98/48000/2", "a=rtpmap:99 a99/8000", "a=rtpmap:100 a100/8000",
                  "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15", "a=rtpmap:102 red/8000", "a=fmtp:102 0/96",
                  "a=rtpmap:103 x/80;00", "a=rtpmap:105 a105/90000", "a=fmtp:96 mode=30", "a=fmtp:100 x=1; y=2",
                  "a=ptime:20", "a=maxptime:60"}),
        media_of({"m=video 5006 RTP/SAVP 26 34 110 111 112", "a=rtpmap:110 VP0/90000", "a=rtpmap:111 H264/90000/2",
                  "a=rtpmap:112 x / 90000", "a=fmtp:111 profile-level-id=42e01f"}),
        // Packet times that are no tokens, a media that is none, a profile other than RTP's, another media.
        media_of({"m=audio 5004 RTP/AVP 0 96", "a=rtpmap:96 x/8000", "a=ptime:2 0", "a=maxptime:a=b"}),
        media_of({"m=au;dio 5004 RTP/AVP 0 96", "a=rtpmap:96 x/8000"}),
        media_of({"m=audio 5004 UDP/TLS 0 96", "a=rtpmap:96 x/8000"}),
        media_of({"m=Audio 5004 RTP/AVP 96 97", "a=rtpmap:96 x/8000/2", "a=rtpmap:97 y/16000", "a=ptime:30"}),
        media_of({"m=text 5004 RTP/AVP 96", "a=rtpmap:96 t140/1000/2"}),
        media_of({"m=message 5004 TCP/MSRP *"}),
    };
    for (const sdp::media_description& m : sections) {
        std::vector<std::string> order;
        for (const qor::string& format : m.line.formats)
            order.push_back(std_text(format));
        // The copy is needed because inserting a vector's own range into itself is not allowed:
        // growing it would invalidate the iterators. For formats 0 and 96 the order becomes 0, 96,
        // 96, 0, then the six unlisted texts, then 0 and 96 again.
        const std::vector<std::string> in_order = order;
        order.insert(order.end(), in_order.rbegin(), in_order.rend());
        order.insert(order.end(), {"9", "9", "120", "+0", "zero", ""});
        order.insert(order.end(), in_order.begin(), in_order.end());
        // Made once per section and kept through the whole order, so that whatever it holds
        // between questions is put to the test.
        sdp::section_payload_types types(m);
        qor::mime::content_type value = content_type("text/old; k=v");
        for (const std::string& payload_type : order) {
            const std::string label = std_text(m.line.media) + " " + std_text(m.line.proto) + " " + payload_type;
            // Starts as a copy of the shared value, so both forms begin from the same contents.
            // After a refusal both must still hold the previous format's content type, which the
            // comparison below checks as well.
            qor::mime::content_type single = value;
            const bool expected = sdp::payload_content_type(single, view(payload_type), m);
            ASSERT_EQ(types.content_type(value, view(payload_type)), expected) << label;
            expect_same_content_type(value, single, label);
        }
    }
}

TEST(SdpPayloadFormats, AddingAFormatWritesItsRtpmapPacketTimesAndFmtp)
{
    // A null fmtp means that no such entry may exist, while an empty packet time means that the
    // attribute is not set.
    struct row
    {
        const char* type;
        const char* rtpmap;
        const char* fmtp;
        const char* ptime;
        const char* maxptime;
    };
    // Rate, channels and packet times are taken out under any case of their names, and what
    // remains goes into the fmtp in its order, quotes kept where the value needs them. L16 without
    // a rate is written bare, since channels can only follow a rate in an rtpmap. For
    // telephone-event the fmtp is the events value alone, without its name or quotes.
    const row rows[] = {
        {"audio/PCMU; rate=8000", "PCMU/8000", nullptr, "", ""},
        {"audio/opus; rate=48000; channels=2; PTime=20; maxptime=60; useinbandfec=1; sprop-stereo=1", "opus/48000/2",
         "useinbandfec=1; sprop-stereo=1", "20", "60"},
        {"audio/L16; channels=2", "L16", nullptr, "", ""},
        {"audio/x; Rate=16000; mode=\"a b\"; flag; q=\"say \\\"hi\\\"\"", "x/16000",
         "mode=\"a b\"; flag; q=\"say \\\"hi\\\"\"", "", ""},
        {"audio/telephone-event; rate=8000; events=\"0-16\"; ptime=30", "telephone-event/8000", "0-16", "30", ""},
        {"Audio/Telephone-Event; rate=8000", "Telephone-Event/8000", nullptr, "", ""},
        {"video/H264; rate=90000; profile-level-id=42e01f; packetization-mode=1", "H264/90000",
         "profile-level-id=42e01f; packetization-mode=1", "", ""},
    };
    for (const row& r : rows) {
        // The media name is left empty here, so adding the format has to take it from the content
        // type.
        sdp::media_description m;
        m.line.proto = "RTP/AVP";
        ASSERT_TRUE(m.add_payload_format("96", content_type(r.type))) << r.type;
        const qor::mime::content_type type = content_type(r.type);
        EXPECT_EQ(std_text(m.line.media), std_text(type.type)) << r.type;
        ASSERT_EQ(m.line.formats.size(), 1);
        EXPECT_EQ(std_text(m.line.formats[0]), "96");
        EXPECT_EQ(std_text(m.attributes.rtpmap.find(text("96"))), r.rtpmap) << r.type;
        // Tells a missing entry from an empty one, which the text alone would not.
        EXPECT_EQ(m.attributes.fmtp.contains(text("96")), r.fmtp != nullptr) << r.type;
        if (r.fmtp) {
            EXPECT_EQ(std_text(m.attributes.fmtp.find(text("96"))), r.fmtp) << r.type;
        }
        EXPECT_EQ(std_text(m.attributes.ptime), r.ptime) << r.type;
        EXPECT_EQ(std_text(m.attributes.maxptime), r.maxptime) << r.type;
    }
}

TEST(SdpPayloadFormats, AddingKeepsPacketTimesRepeatsFormatsAndReplacesMaps)
{
    sdp::media_description m = media_of({"m=audio 5004 RTP/AVP 0", "a=ptime:30", "a=fmtp:0 old"});
    // The section already has a ptime of 30, which stays because it holds for all its formats, and
    // the 20 asked for is dropped. maxptime was not set and takes the 40.
    ASSERT_TRUE(m.add_payload_format("0", content_type("audio/PCMA; rate=8000; ptime=20; maxptime=40; annexb=no")));
    EXPECT_EQ(std_text(m.attributes.ptime), "30");
    EXPECT_EQ(std_text(m.attributes.maxptime), "40");
    // The number is added a second time to the media line, while its rtpmap and fmtp are replaced
    // and exist once.
    EXPECT_EQ(m.line.formats.size(), 2);
    EXPECT_EQ(std_text(m.attributes.rtpmap.find(text("0"))), "PCMA/8000");
    EXPECT_EQ(std_text(m.attributes.fmtp.find(text("0"))), "annexb=no");
    // The content type read back is the one added.
    EXPECT_EQ(std_text(sdp::payload_content_type("0", m)), "audio/PCMA; rate=8000; ptime=30; maxptime=40; annexb=no");

    // A parameter that the writer drops leaves no separator behind.
    qor::mime::content_type type = content_type("audio/x; rate=8000; a=1");
    // A line break inside the value would end the fmtp line early, so the writer leaves b out. The
    // result must be "a=1; c=3" and not "a=1; ; c=3".
    type.parameters["b"] = text("line\r\nbreak");
    type.parameters["c"] = text("3");
    ASSERT_TRUE(m.add_payload_format("97", type));
    EXPECT_EQ(std_text(m.attributes.fmtp.find(text("97"))), "a=1; c=3");
}

TEST(SdpPayloadFormats, AddingRefusesBeforeItChangesAnything)
{
    const sdp::media_description before =
        media_of({"m=audio 5004 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x=1", "a=ptime:20"});
    qor::mime::content_type no_subtype;
    no_subtype.type = "audio";
    qor::mime::content_type not_a_token = content_type("audio/x; rate=8000; ptime=10");
    // Set on the field directly, past the parser. The space would split the encoding name in the
    // rtpmap.
    not_a_token.subtype = "x y";
    // A rate or channel count that is no number, such as one read from a Jingle clockrate, would rewrite the line.
    qor::mime::content_type quoted_rate = content_type("audio/iLBC; rate=8000");
    quoted_rate.parameters[qor::stable_string::permanent("rate")] = qor::stable_string::permanent("\"8000; ptime=20");
    qor::mime::content_type line_in_rate = content_type("audio/PCMU; rate=8000");
    // Written as it stands, this rate would end the rtpmap line after 8000 and add a=sendonly as a
    // line of its own, which changes the direction of the stream.
    line_in_rate.parameters[qor::stable_string::permanent("rate")] =
        qor::stable_string::permanent("8000\r\na=sendonly");
    // Rate and channels must consist of digits alone: 8k, two and even +8000 are refused, although
    // a payload type may carry a sign. Audio red is refused in any case of its name, and H264
    // because its main type does not match the audio section.
    const qor::mime::content_type refused[] = {
        quoted_rate,
        line_in_rate,
        content_type("audio/PCMU; rate=8k"),
        content_type("audio/PCMU; rate=+8000"),
        content_type("audio/opus; rate=48000; channels=two"),
        content_type("audio/red; rate=8000; ptime=10"),
        content_type("AUDIO/RED; rate=8000"),
        content_type("video/H264; rate=90000"),
        no_subtype,
        not_a_token,
    };
    for (const qor::mime::content_type& type : refused) {
        // A new copy for each type keeps one wrongly accepted format from hiding the next.
        // Comparing the whole line and all attributes proves that the checks come before the first
        // write: a late refusal would leave, for example, a second 0 among the formats.
        sdp::media_description m = before;
        EXPECT_FALSE(m.add_payload_format("0", type)) << std_text(type.type) << "/" << std_text(type.subtype);
        EXPECT_TRUE(m.line == before.line);
        EXPECT_TRUE(m.attributes == before.attributes);
    }
    // Red is refused for audio alone; an empty media type takes the content type's.
    sdp::media_description text_media;
    // This section starts without a media name or formats, so the same subtype that audio refuses
    // passes under text and is written as a plain rtpmap.
    ASSERT_TRUE(text_media.add_payload_format("98", content_type("text/red; rate=1000")));
    EXPECT_EQ(std_text(text_media.line.media), "text");
    EXPECT_EQ(std_text(text_media.attributes.rtpmap.find(text("98"))), "red/1000");
}
} // namespace
