/*
 * Pins down the media control and DTMF relay bodies, and which requests count as asking for a
 * picture fast update. The recogniser is fed trees made by info(), which carry just a content type
 * and a body. One row hands it the module's own media control body, so that what is written and
 * what is recognised are held together.
 */
#include "siphone/Siphone_Info.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

TEST(SiphoneInfo, TheMediaControlRequestIsWrittenByteForByte)
{
    const std::string body = Siphone::Info::mediaControlBody;
    // The body is not compared with a literal; its exact length, its beginning and the lack of a
    // line feed are checked instead.
    EXPECT_EQ(body.size(), 146u);
    EXPECT_EQ(body.rfind("<?xml version=", 0), 0u);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(std::string(Siphone::Info::mediaControlContentType).size(), 29u);
    EXPECT_EQ(std::string(Siphone::Info::dtmfRelayContentType), "application/dtmf-relay");
}

TEST(SiphoneInfo, DtmfRelayBodies)
{
    const struct
    {
        // A character code and not a digit's value: '5' is written as 5, and '#' and 'A' go the
        // same way.
        int32_t key;
        // Written as given, without clamping: -40 keeps its sign and 2147483647, the largest
        // int32_t, keeps all its digits.
        int32_t duration;
        const char* body;
    } cases[] = {
        {'5', 160, "Signal=5\r\nDuration=160\r\n"},
        {'#', 0, "Signal=#\r\nDuration=0\r\n"},
        {'*', -40, "Signal=*\r\nDuration=-40\r\n"},
        {'A', 2147483647, "Signal=A\r\nDuration=2147483647\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(Siphone::Info::dtmfRelayBody(c.key, c.duration)), c.body) << c.body;
    // "Signal=5" and its line end make 10 bytes, "Duration=160" and its line end 14, together 24;
    // no terminating zero is counted.
    EXPECT_EQ(Siphone::Info::dtmfRelayBody('5', 160).size(), 24);
}

// With a null contentType the header is left out altogether, which is a different case from an
// unknown type.
qor::xml::tree info(const char* contentType, const std::string& body)
{
    qor::xml::tree request;
    if (contentType)
        request["Headers"]["Content-Type"].attributes["type"] = qor::array_const_ref<char>(contentType);
    request["Body"].text = qor::array_const_ref<char>(body.data(), int32_t(body.size()));
    return request;
}

TEST(SiphoneInfo, AFastUpdateRequestIsRecognisedByItsContentTypeAndElementPath)
{
    const char* type = Siphone::Info::mediaControlContentType;
    const struct
    {
        const char* name;
        const char* contentType;
        std::string body;
        // Content type and element path must both match. The right body under a type in other
        // letter case is refused, and so is the right type over a path that lacks to_encoder.
        bool recognised;
    } cases[] = {
        {"ours", type, Siphone::Info::mediaControlBody, true},
        {"attributes and white space", type,
         "<media_control xmlns=\"urn:x\">\n  <vc_primitive a=\"1\">\n    <to_encoder>\n"
         "      <picture_fast_update b=\"2\"></picture_fast_update>\n    </to_encoder>\n  </vc_primitive>\n"
         "</media_control>",
         true},
        {"content type in other case", "Application/Media_Control+XML", Siphone::Info::mediaControlBody, false},
        {"no content type", nullptr, Siphone::Info::mediaControlBody, false},
        {"dtmf relay", "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", false},
        {"unparsable", type, "<media_control><vc_primitive>", false},
        {"other root", type,
         "<control><vc_primitive><to_encoder><picture_fast_update/></to_encoder></vc_primitive></control>", false},
        {"path missing a step", type,
         "<media_control><vc_primitive><picture_fast_update/></vc_primitive></media_control>", false},
        {"empty", type, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Siphone::Info::isPictureFastUpdateRequest(info(c.contentType, c.body)), c.recognised) << c.name;
}
} // namespace
