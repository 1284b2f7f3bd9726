/*
 * Checks two small pieces of the keying code by tables of cases: the text that an error code
 * formats to in the ZRTP or DTLS domain, and the condition under which shared session info counts
 * as complete.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "rtp/Rtp_Dtls.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The ZRTP codes are sparse, the DTLS ones dense; both name what is outside them alike.
TEST(RtpZrtpError, DomainTextsBesideTheDtlsOnes)
{
    // The text gives the code in decimal, so 0x56 reads 86. 0x57 comes right after a named code
    // yet falls in a gap, and -1 keeps its sign.
    const struct
    {
        qor::error_code error;
        const char* text;
    } cases[] = {
        {Rtp::Zrtp::Error::make(0x00), "ZRTP(0): None"},
        {Rtp::Zrtp::Error::make(0x56), "ZRTP(86): No Shared Secret Available"},
        {Rtp::Zrtp::Error::make(0x63), "ZRTP(99): Received Relayed SAS From Untrusted MitM"},
        {Rtp::Zrtp::Error::make(0x100), "ZRTP(256): GoClear Message Received But Not Allowed"},
        {Rtp::Zrtp::Error::make(0x57), "ZRTP(87): Unknown Error Code"},
        {Rtp::Zrtp::Error::make(1), "ZRTP(1): Unknown Error Code"},
        {Rtp::Dtls::Error::make(0), "DTLS(0): None"},
        {Rtp::Dtls::Error::make(1), "DTLS(1): Missing Private Certificate"},
        {Rtp::Dtls::Error::make(4), "DTLS(4): Dtls Error"},
        {Rtp::Dtls::Error::make(5), "DTLS(5): Unknown Error Code"},
        {Rtp::Dtls::Error::make(-1), "DTLS(-1): Unknown Error Code"},
    };
    for (const auto& c : cases) {
        qor::string out;
        c.error.format(out);
        EXPECT_EQ(std::string(out.data(), size_t(out.size())), c.text);
    }
}

TEST(RtpZrtpSessionSharedInfo, CompleteWithAKeyAndAllFourAlgorithms)
{
    // The first row is complete; each later row sets one field of it to zero, which shows that
    // every one of the five is needed by itself.
    const struct
    {
        int32_t keyBytes;
        int32_t hash;
        int32_t cipher;
        int32_t authTag;
        int32_t sasType;
        bool complete;
    } cases[] = {
        {32, 1, 1, 1, 1, true},  {0, 1, 1, 1, 1, false},  {32, 0, 1, 1, 1, false},
        {32, 1, 0, 1, 1, false}, {32, 1, 1, 0, 1, false}, {32, 1, 1, 1, 0, false},
    };
    for (const auto& c : cases) {
        Rtp::Private::SessionSharedInfo info({});
        info.zrtpSess.resize(c.keyBytes);
        info.hash = c.hash;
        info.cipher = c.cipher;
        info.authTag = c.authTag;
        info.sasType = c.sasType;
        EXPECT_EQ(info.complete(), c.complete);
    }
}
} // namespace
