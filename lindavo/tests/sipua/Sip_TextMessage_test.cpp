#include "Sip_TestAgent.h"

#include "sipua/Sip_TextMessage.h"

#include <gtest/gtest.h>

namespace
{
using Sip::TextMessage;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using tree = qor::xml::tree;

TEST(SipTextMessage, NewRecordIsEmptyAndLogsEveryField)
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    EXPECT_EQ(message->Timestamp, 0);
    EXPECT_TRUE(message->Body.empty());
    EXPECT_TRUE(message->ContentType.type.empty());
    EXPECT_TRUE(message->Headers.children.empty());
    EXPECT_EQ(message->Contact, Sip::UriParts());

    message->Contact.userName = "bob";
    message->Timestamp = 1700000000123456;
    message->ContentType.type = "text/plain";
    message->Body = "h\xC3\xA9llo";
    message->Headers.children.add(qor::stable_string::intern("X-Tag"), qor::stable_string::intern("one"));
    message->Nuvel.Timestamp = "1700000000.5";
    message->Nuvel.TimestampNow = "1700000001";
    message->Nuvel.Serial = "42";
    tree element(qor::stable_string::intern("Message"));
    message->toLogTree(element);
    EXPECT_EQ(attribute_of(element, "Timestamp"), "1700000000123456");
    EXPECT_EQ(attribute_of(element, "SizeOfBody"), "6");
    EXPECT_EQ(attribute_of(element.children.get("Contact"), "UserName"), "bob");
    EXPECT_EQ(attribute_of(element.children.get("ContentType"), "Type"), "text/plain");
    EXPECT_EQ(text_of(element.children.get("Headers").children.get("X-Tag").text), "one");
    const tree& nuvel = element.children.get("Nuvel");
    EXPECT_EQ(attribute_of(nuvel, "Timestamp"), "1700000000.5");
    EXPECT_EQ(attribute_of(nuvel, "TimestampNow"), "1700000001");
    EXPECT_EQ(attribute_of(nuvel, "Serial"), "42");
}

TEST(SipTextMessage, SetTextConvertsAndNamesTheCharset)
{
    qor::auto_ptr<TextMessage> message = TextMessage::make();
    EXPECT_EQ(message->setText(qor::charset::kind::gsm0338, "Hello", qor::charset::kind::utf_8), 0);
    EXPECT_EQ(text_of(message->ContentType.type), "text/plain");
    EXPECT_EQ(text_of(message->charset()), "gsm0338");
    EXPECT_EQ(text_of(message->Body), "Hello");
    // A character the target lacks is counted; the caller tries UTF-8 next.
    EXPECT_EQ(message->setText(qor::charset::kind::gsm0338, "\xE2\x98\x83", qor::charset::kind::utf_8), 1);
    EXPECT_EQ(message->setText(qor::charset::kind::utf_8, "\xE2\x98\x83", qor::charset::kind::utf_8), 0);
    EXPECT_EQ(text_of(message->charset()), "utf-8");
    EXPECT_EQ(text_of(message->Body), "\xE2\x98\x83");
}
} // namespace
