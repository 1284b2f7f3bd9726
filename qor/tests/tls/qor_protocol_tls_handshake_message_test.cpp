/*
 * Checks the helpers that read one handshake message, read a certificate list and write one, using
 * byte strings given in hex. The two readers are run over tables in which each refused row breaks
 * the framing or the type in one way, and the caller's output must then be unchanged. The writer
 * is compared byte for byte, and its output goes back through the reader. Two small converters
 * move bytes between std::string and the library's arrays, so that results compare as strings.
 */
#include "tls/qor_protocol_tls_handshake_message.h"

#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::test::from_hex;

qor::array<unsigned char> array_of(const std::string& b)
{
    qor::array<unsigned char> out;
    for (const char c : b)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::string text_of(qor::array_const_ref<unsigned char> b)
{
    return std::string(b.begin(), b.end());
}

TEST(TlsHandshakeMessage, BodiesReadOnlyBehindTheirExactHeader)
{
    const struct
    {
        const char* title;
        tls::content_type type;
        const char* hex;
        // Null means the read must be refused, while "" means it must succeed with an empty body.
        // In 14000003616263 the type is 14, the 24-bit length is 3 and the body is 616263; the
        // length has to match the remaining bytes exactly.
        const char* body;
    } rows[] = {
        {"a Finished of 3 bytes", tls::content_type::handshake, "14000003616263", "616263"},
        {"an empty body", tls::content_type::handshake, "14000000", ""},
        {"another message type", tls::content_type::handshake, "0b000003616263", nullptr},
        {"a length short of the rest", tls::content_type::handshake, "1400000261626300", nullptr},
        {"a length past the end", tls::content_type::handshake, "14000004616263", nullptr},
        {"a header cut short", tls::content_type::handshake, "140000", nullptr},
        {"no bytes", tls::content_type::handshake, "", nullptr},
        {"an alert record", tls::content_type::alert, "14000003616263", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        tls::plaintext_record record;
        record.type = r.type;
        record.fragment = array_of(from_hex(r.hex));
        // The view starts out on this text, so a refused read that still touched its output would
        // show in the last comparison. The string has to outlive the view, which points into it.
        const std::string before = "untouched";
        qor::array_const_ref<unsigned char> body(reinterpret_cast<const unsigned char*>(before.data()),
                                                 int32_t(before.size()));
        const bool read = tls::read_handshake_body(record, tls::handshake_type::finished, body);
        EXPECT_EQ(read, r.body != nullptr);
        EXPECT_EQ(text_of(body), r.body ? from_hex(r.body) : before);
    }
}

TEST(TlsHandshakeMessage, CertificateListsReadWholeOrNotAtAll)
{
    const struct
    {
        const char* title;
        const char* hex;
        std::vector<std::string> certificates;
        bool read;
    } rows[] = {
        // The total, then each certificate's length and bytes.
        {"two certificates", "00000b 000002aabb 000003ccddee", {"aabb", "ccddee"}, true},
        {"no certificate", "000000", {}, true},
        {"an empty certificate", "000006 000000 000000", {}, false},
        {"a total short of the body", "000005 000002aabb 00", {}, false},
        {"a total past the body", "000006 000002aabb", {}, false},
        {"a length past the list", "000006 000002aabb 09", {}, false},
        {"a certificate past the list", "000009 000002aabb 000003cc", {}, false},
        {"a total cut short", "0000", {}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        qor::array<qor::array<unsigned char>> out;
        // An entry already in the output shows two things at once: a good list is appended after
        // it, and a bad one leaves nothing behind, even when its first certificates were well
        // formed.
        out.push_back(array_of("kept"));
        std::string digits = r.hex;
        // The spaces only set the fields of a row apart for the eye, and are taken out before the
        // hex is decoded.
        std::erase(digits, ' ');
        const qor::array<unsigned char> body = array_of(from_hex(digits));
        EXPECT_EQ(tls::read_certificate_list(body, out), r.read);
        std::vector<std::string> expected = {"kept"};
        for (const std::string& c : r.certificates)
            expected.push_back(from_hex(c));
        std::vector<std::string> got;
        for (const qor::array<unsigned char>& c : out)
            got.push_back(text_of(c));
        EXPECT_EQ(got, expected) << "appended only when the whole list reads";
    }
}

TEST(TlsHandshakeMessage, CertificateListsWrittenAsTheyAreRead)
{
    qor::array<qor::array<unsigned char>> chain;
    chain.push_back(array_of(from_hex("aabb")));
    // An empty certificate is one the reader refuses, so the writer has to skip it for its output
    // to be readable.
    chain.push_back(qor::array<unsigned char>());
    chain.push_back(array_of(from_hex("ccddee")));
    // The x is the leading 78 in the expected hex and shows that the writer appends. The total
    // after it is 0b, that is (3 + 2) + (3 + 3) = 11.
    qor::array<unsigned char> out = array_of("x");
    tls::write_certificate_list(out, chain);
    EXPECT_EQ(qor::test::to_hex(text_of(out)), "7800000b000002aabb000003ccddee") << "the empty one left out";
    qor::array<qor::array<unsigned char>> back;
    // The slice steps over the x, since the reader wants the total at the very start.
    EXPECT_TRUE(tls::read_certificate_list(qor::array_const_ref<unsigned char>(out).slice(1), back));
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(text_of(back[1]), from_hex("ccddee"));

    qor::array<unsigned char> none;
    tls::write_certificate_list(none, qor::array<qor::array<unsigned char>>());
    EXPECT_EQ(qor::test::to_hex(text_of(none)), "000000");

    // Six certificates of 3 MiB pass 24 bits together: nothing is written rather than a wrong total.
    qor::array<qor::array<unsigned char>> huge;
    for (int i = 0; i < 6; ++i) {
        qor::array<unsigned char> der;
        // Each certificate is 3145728 bytes and fits a 24-bit length alone. Five make 15728640,
        // still below the limit of 16777215; the sixth brings them to 18874368.
        der.resize(3 << 20);
        huge.push_back(std::move(der));
    }
    qor::array<unsigned char> left_out;
    tls::write_certificate_list(left_out, huge);
    EXPECT_TRUE(left_out.empty());
}
} // namespace
