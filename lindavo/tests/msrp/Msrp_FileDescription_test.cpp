/*
 * Checks how a FileDescription is read from the attributes of an SDP media section and written
 * back into one. The helpers build a small session around the lines a test supplies and parse it;
 * read then takes the parsed session and a media index. The last test goes the other way: write
 * fills a media section, which is printed, parsed and read again. Direction is seen from the
 * reader's side, so a peer's sendonly becomes receiving here.
 */
#include "Msrp_TestRelay.h"

#include "msrp/Msrp_FileDescription.h"

#include "protocols/qor_sdp.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Msrp::BinaryMessage::FileDescription;
using Msrp::Test::text;
using Msrp::Test::view;

// One MSRP media section; the session direction line and the media's own lines are the caller's.
std::string offer(const std::string& sessionLines, const std::string& mediaLines)
{
    // Lines placed before m= apply to the whole session, those after it only to the single media
    // section, index 0. The parts are joined without separators, so each supplied line must bring
    // its own \r\n.
    return "v=0\r\no=alice 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n" + sessionLines +
           "m=message 7654 TCP/MSRP *\r\na=path:msrp://192.0.2.20:7654/jsh;tcp\r\n" + mediaLines;
}

qor::sdp::session_description parsed(const std::string& sdp)
{
    qor::sdp::session_description d;
    // ASSERT_TRUE would not compile in a function that returns a value. After a failed parse the
    // test therefore goes on with whatever d holds, and the printed SDP shows the cause.
    EXPECT_TRUE(qor::sdp::parse(d, view(sdp))) << sdp;
    return d;
}

const std::string selector = "a=file-selector:name:\"a.txt\" type:text/plain size:12\r\n";

TEST(MsrpFileDescription, ReadsTheFileAttributes)
{
    FileDescription d;
    ASSERT_TRUE(d.read(parsed(offer("", "a=sendonly\r\n" + selector +
                                            "a=file-transfer-id:abc\r\na=file-disposition:attachment\r\n"
                                            "a=file-date:creation:\"Mon, 15 May 2006 15:01:31 +0300\"\r\n")),
                       0));
    EXPECT_EQ(text(d.transferId), "abc");
    EXPECT_EQ(d.direction, FileDescription::receiving);
    EXPECT_EQ(text(d.name), "a.txt");
    EXPECT_EQ(d.size, 12);
    EXPECT_EQ(text(d.contentType.type), "text");
    EXPECT_EQ(text(d.contentType.subtype), "plain");
    EXPECT_EQ(text(d.contentDisposition.type), "attachment");
    // The disposition line itself carries no parameters: read fills them from the selector and the
    // file-date line. The size thus appears twice, as the number 12 and as the text "12".
    EXPECT_EQ(text(d.contentDisposition.parameters.get("filename").value), "a.txt");
    EXPECT_EQ(text(d.contentDisposition.parameters.get("size").value), "12");
    EXPECT_EQ(text(d.contentDisposition.parameters.get("creation-date").value), "Mon, 15 May 2006 15:01:31 +0300");
    // Without a file-range line the whole file is meant: start 0 and an open end, expressed as
    // INT64_MAX.
    EXPECT_EQ(d.rangeStart, 0);
    EXPECT_EQ(d.rangeStop, INT64_MAX);
}

TEST(MsrpFileDescription, DirectionSizeAndRangeRules)
{
    struct Case
    {
        const char* name;
        std::string session;
        std::string media;
        bool ok;
        // Direction, start and stop are compared only when ok is true; in rejected rows they are
        // fillers.
        int32_t direction;
        int64_t start;
        int64_t stop;
    };
    const std::string id = "a=file-transfer-id:abc\r\n";
    // file-range counts bytes from 1 with an inclusive end, while rangeStart counts from 0 and
    // rangeStop is exclusive. So 1001-2000 becomes 1000 and 2000, which is 1000 bytes, and 1-*
    // becomes 0 and INT64_MAX. A start of 0 has no counterpart and is refused. The direction may
    // come from the session level, but it must be one-way.
    const Case cases[] = {
        {"session recvonly", "a=recvonly\r\n", selector + id, true, FileDescription::sending, 0, INT64_MAX},
        {"session sendrecv", "a=sendrecv\r\n", selector + id, false, 0, 0, 0},
        {"no direction", "", selector + id, false, 0, 0, 0},
        {"size with a letter", "", "a=sendonly\r\na=file-selector:name:\"a.txt\" type:text/plain size:12x\r\n" + id,
         false, 0, 0, 0},
        {"no transfer id", "", "a=sendonly\r\n" + selector, false, 0, 0, 0},
        {"range to the end", "", "a=sendonly\r\n" + selector + id + "a=file-range:1-*\r\n", true,
         FileDescription::receiving, 0, INT64_MAX},
        {"range in the middle", "", "a=sendonly\r\n" + selector + id + "a=file-range:1001-2000\r\n", true,
         FileDescription::receiving, 1000, 2000},
        {"range from 0", "", "a=sendonly\r\n" + selector + id + "a=file-range:0-10\r\n", false, 0, 0, 0},
        {"range backwards", "", "a=sendonly\r\n" + selector + id + "a=file-range:20-10\r\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDescription d;
        // Values no case contains, to prove that a failed read leaves the object as it was, with
        // no half-filled fields.
        d.transferId = "before";
        d.size = 77;
        EXPECT_EQ(d.read(parsed(offer(c.session, c.media)), 0), c.ok);
        if (!c.ok) {
            EXPECT_EQ(text(d.transferId), "before");
            EXPECT_EQ(d.size, 77);
            continue;
        }
        EXPECT_EQ(d.direction, c.direction);
        EXPECT_EQ(d.rangeStart, c.start);
        EXPECT_EQ(d.rangeStop, c.stop);
    }
    FileDescription d;
    // The offer has one media section, so index 1 is out of range and must give false even though
    // the attributes are valid.
    EXPECT_FALSE(d.read(parsed(offer("", "a=sendonly\r\n" + selector + id)), 1));
}

TEST(MsrpFileDescription, WritesIntoAMediaSectionThatPrintsAndParsesBack)
{
    FileDescription d;
    d.transferId = "xyz";
    d.direction = FileDescription::sending;
    d.name = "b c.bin";
    // A size of -1 means unknown: write then leaves the selector's size alone, so the 99 already
    // in the section below survives.
    d.size = -1;
    d.contentType.type = "application";
    d.contentType.subtype = "octet-stream";
    d.contentDisposition.type = "attachment";
    d.contentDisposition.parameters["filename"] = "b c.bin";
    d.rangeStart = 1000;
    qor::sdp::session_description sdp = parsed(offer("", "a=file-selector:size:99\r\n"));
    // A reference into sdp, so what write changes here is what sdp.to_string() prints later.
    qor::sdp::media_description& media = *sdp.media[0];
    d.write(media);
    EXPECT_EQ(media.attributes.direction, qor::sdp::direction_kind::sendonly);
    EXPECT_EQ(text(media.attributes.msrp.file.selector.size), "99");
    // The zero-based start 1000 goes out as 1001, and the stop that was never set goes out as "*".
    EXPECT_EQ(text(media.attributes.msrp.file.range.start), "1001");
    EXPECT_EQ(text(media.attributes.msrp.file.range.stop), "*");
    // The filename parameter set above is not written with the disposition; the name still comes
    // back from the round trip below.
    EXPECT_TRUE(media.attributes.msrp.file.disposition.parameters.empty());

    const std::string printed = text(sdp.to_string());
    EXPECT_NE(printed.find("a=sendonly\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("a=file-range:1001-*\r\n"), std::string::npos) << printed;
    // The peer reads the opposite direction; everything else comes back as written.
    qor::sdp::session_description back = parsed(printed);
    // Left at sendonly, this would be read as receiving, as in the first test.
    back.media[0]->attributes.direction = qor::sdp::direction_kind::recvonly;
    FileDescription read;
    ASSERT_TRUE(read.read(back, 0));
    EXPECT_EQ(text(read.transferId), "xyz");
    EXPECT_EQ(read.direction, FileDescription::sending);
    EXPECT_EQ(text(read.name), "b c.bin");
    // This is the 99 from the original selector line, not the -1 held by d.
    EXPECT_EQ(read.size, 99);
    EXPECT_EQ(text(read.contentType.subtype), "octet-stream");
    EXPECT_EQ(text(read.contentDisposition.type), "attachment");
    EXPECT_EQ(read.rangeStart, 1000);
    EXPECT_EQ(read.rangeStop, INT64_MAX);

    FileDescription other;
    other.swap(read);
    EXPECT_EQ(text(other.transferId), "xyz");
    // read now holds what the default-constructed other had, an empty id.
    EXPECT_TRUE(read.transferId.empty());
}
} // namespace
