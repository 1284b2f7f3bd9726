/*
 * Checks how the SIP value types translate between header trees and plain fields, and how an agent
 * sorts response codes. Most tests build a tree by hand, pass it to one reader or writer, and
 * compare the result through text_of and attribute_of. An Agent is created only for the STIR and
 * response-code tests, whose functions need one. Every test builds its own trees, so the order of
 * the tests does not matter.
 */
#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::Settings;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::text_of;

// The root starts without children; the tests create header nodes by indexing with names, so a
// header that is never indexed is truly absent.
qor::xml::tree message(const char* kind = "Request")
{
    return qor::xml::tree(qor::stable_string::intern(kind));
}

// phrase() and text() differ at the edges: code 0 has an empty phrase, while the text of a default
// warning falls back to "Unspecified". An unlisted code such as 398 still yields a generic phrase.
TEST(SipWarning, CodesTextsAndWhatIsWritten)
{
    EXPECT_EQ(text_of(Sip::Warning::fromCode(301).phrase()), "Incompatible Network Address Format");
    EXPECT_EQ(text_of(Sip::Warning::fromCode(0).phrase()), "");
    EXPECT_EQ(text_of(Sip::Warning().text()), "Unspecified");
    EXPECT_EQ(text_of(Sip::Warning::fromCode(398).phrase()), "Unknown Warning Code");
    EXPECT_EQ(text_of(Sip::Warning::fromCode(381).text()), "SIPS Required");

    qor::xml::tree nothing = message();
    // An empty text writes nothing at all, not even an empty Headers node, so addTo needs no check
    // by its caller.
    Sip::Warning("").addTo(nothing);
    EXPECT_TRUE(nothing.children.empty());

    qor::xml::tree written = message();
    const Sip::Warning custom("Call ended by the user");
    // A warning made from free text takes 399, SIP's code for miscellaneous warnings.
    EXPECT_EQ(custom.code(), 399);
    custom.addTo(written);
    // The second addTo extends the existing list, so index 0 stays 399 and index 1 becomes 302.
    Sip::Warning::fromCode(302).addTo(written);
    const qor::xml::tree* list = written.children.find_path("Headers", "Warning-List");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->children.size(), 2);
    EXPECT_EQ(attribute_of(list->children[0], "code"), "399");
    EXPECT_EQ(attribute_of(list->children[0], "phrase"), "Call ended by the user");
    EXPECT_EQ(attribute_of(list->children[1], "code"), "302");
}

// Text already enclosed in a matching pair of single or double quotes is written unchanged; other
// text gets double quotes. A lone ' is not a pair, so it becomes "'" with double quotes around it.
TEST(SipReason, WrittenTextsAreQuotedOnce)
{
    struct Row
    {
        const char* text;
        const char* written;
    };
    const Row rows[] = {
        {"", "\"\""}, {"Busy", "\"Busy\""}, {"'Busy'", "'Busy'"}, {"\"Busy\"", "\"Busy\""}, {"'", "\"'\""}};
    for (const Row& row : rows) {
        qor::xml::tree written = message();
        // Two bare entries exist beforehand. A size of 2 afterwards shows that addTo fills the
        // first Reason instead of appending a third.
        written["Headers"]["Reason-List"].children.add(qor::stable_string::intern("Reason"));
        written["Headers"]["Reason-List"].children.add(qor::stable_string::intern("Reason"));
        Sip::Reason{"Q.850", "17", row.text}.addTo(written);
        const qor::xml::tree& list = *written.children.find_path("Headers", "Reason-List");
        ASSERT_EQ(list.children.size(), 2);
        EXPECT_EQ(attribute_of(list.children[0], "protocol"), "Q.850");
        EXPECT_EQ(attribute_of(list.children[0].children.get("Params"), "cause"), "17");
        EXPECT_EQ(attribute_of(list.children[0].children.get("Params"), "text"), row.written) << row.text;
    }
}

TEST(SipReason, TheFirstSipReasonWinsElseTheLast)
{
    // The attribute names use unusual case on purpose, since the reader must find them regardless.
    // A null cause or text leaves the attribute out rather than writing an empty one.
    const auto reason = [](qor::xml::tree& message, const char* protocol, const char* cause, const char* text) {
        qor::xml::tree& entry = message["Headers"]["Reason-List"].children.add(qor::stable_string::intern("Reason"));
        entry.attributes["protocol"] = qor::array_const_ref<char>(protocol);
        qor::xml::tree& params = entry["Params"];
        if (cause)
            params.attributes["Cause"] = qor::array_const_ref<char>(cause);
        if (text)
            params.attributes["TEXT"] = qor::array_const_ref<char>(text);
    };
    qor::xml::tree mixed = message();
    reason(mixed, "Q.850", "16", "\"Normal\"");
    reason(mixed, "sip", nullptr, nullptr);
    reason(mixed, "SIP", "200", nullptr);
    Sip::Reason read = Sip::Reason::fromMessage(mixed);
    // The second entry wins although it has no cause and the later "SIP" entry has 200; fields are
    // not merged across entries.
    EXPECT_EQ(text_of(read.protocol), "sip");
    EXPECT_EQ(text_of(read.cause), "");

    qor::xml::tree others = message();
    reason(others, "Q.850", "16", "\"Normal\"");
    reason(others, "X", "3", "'Last'");
    read = Sip::Reason::fromMessage(others);
    // With no sip entry the last one is taken, and the quotes around 'Last' are removed.
    EXPECT_EQ(text_of(read.protocol), "X");
    EXPECT_EQ(text_of(read.cause), "3");
    EXPECT_EQ(text_of(read.text), "Last");

    read = Sip::Reason::fromMessage(message());
    EXPECT_TRUE(read.protocol.empty() && read.cause.empty() && read.text.empty());
}

// The entire value must parse as int32_t: "120 (busy)" is rejected rather than cut to 120, and
// 99999999999 exceeds 2147483647. A negative number is accepted, so a caller can receive -5.
TEST(SipRetryAfter, OnlyAWholeNumber)
{
    struct Row
    {
        const char* seconds;
        bool present;
        int32_t value;
    };
    const Row rows[] = {
        {"120", true, 120}, {"120 (busy)", false, 0}, {"", false, 0}, {"-5", true, -5}, {"99999999999", false, 0}};
    for (const Row& row : rows) {
        qor::xml::tree response = message("Response");
        response["Headers"]["Retry-After"].attributes["seconds"] = qor::array_const_ref<char>(row.seconds);
        const qor::optional<int32_t> read = Sip::retryAfterSeconds(response);
        EXPECT_EQ(bool(read), row.present) << row.seconds;
        // Guards the dereference; a mismatch in presence is already reported by the check before
        // it.
        if (read && row.present) {
            EXPECT_EQ(*read, row.value);
        }
    }
    EXPECT_FALSE(bool(Sip::retryAfterSeconds(message("Response"))));
}

// Passed maps to status 2 and failed to 3; attestation B maps to 2, C to 3, and 0 means none was
// found.
TEST(SipStirVerification, HeadersFirstThenTheCallerIdentity)
{
    Agent agent;
    const auto header = [](qor::xml::tree& request, const char* name, const char* text) {
        request["Headers"].children.add(qor::stable_string::intern(name), qor::stable_string::intern(text));
    };
    qor::xml::tree lower = message();
    header(lower, "P-Stir-Verstat", "tn-validation-passed");
    header(lower, "P-Attestation-Indicator", "C");
    header(lower, "P-Origination-ID", "origin-1");
    Sip::StirVerification verification;
    Sip::StirVerification::fromRequest(*agent, verification, lower);
    EXPECT_EQ(verification.status, 2);
    EXPECT_EQ(verification.attestation, 3);
    EXPECT_EQ(text_of(verification.originationId), "origin-1");

    // Without the P- headers, the verstat parameter of the From URI supplies both values: the
    // suffix -B becomes attestation 2.
    qor::xml::tree fromUri = message();
    qor::xml::tree& from = fromUri["Headers"]["From"];
    from["Uri"]["UserParams"].attributes["verstat"] = qor::array_const_ref<char>("TN-Validation-Passed-B");
    Sip::StirVerification byUri;
    Sip::StirVerification::fromRequest(*agent, byUri, fromUri);
    EXPECT_EQ(byUri.status, 2);
    EXPECT_EQ(byUri.attestation, 2);

    // P-Asserted-Identity takes precedence over From as a whole, so attestation stays 0 instead of
    // borrowing the A from From.
    qor::xml::tree failed = message();
    failed["Headers"]["P-Asserted-Identity"]["Uri"]["UserParams"].attributes["verstat"] =
        qor::array_const_ref<char>("TN-Validation-Failed");
    failed["Headers"]["From"]["Uri"]["UserParams"].attributes["verstat"] =
        qor::array_const_ref<char>("TN-Validation-Passed-A");
    Sip::StirVerification byFirst;
    Sip::StirVerification::fromRequest(*agent, byFirst, failed);
    EXPECT_EQ(byFirst.status, 3);
    EXPECT_EQ(byFirst.attestation, 0);
}

TEST(SipContentType, TreeAndLoggingForms)
{
    qor::xml::tree header(qor::stable_string::intern("Content-Type"));
    header.attributes["type"] = qor::array_const_ref<char>("multipart/related");
    header["Params"].attributes["boundary"] = qor::array_const_ref<char>("b1");
    Sip::ContentType read;
    read.fromTree(header);
    EXPECT_EQ(text_of(read.type), "multipart/related");
    ASSERT_EQ(read.params.size(), 1);

    qor::xml::tree written(qor::stable_string::intern("Content-Type"));
    // toTree has to replace old parameters, not merge with them; a leftover "stale" would break
    // the equality check.
    written["Params"].attributes["stale"] = qor::array_const_ref<char>("x");
    read.toTree(written);
    EXPECT_TRUE(written == header);
    qor::xml::tree logged(qor::stable_string::intern("ContentType"));
    read.toLoggingXml(logged);
    EXPECT_EQ(attribute_of(logged, "Type"), "multipart/related");
}

TEST(SipShared, UnauthorizedCodes)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    // The extra code must be added before the settings are moved into the agent. It then counts in
    // both checks below.
    settings->optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("488"));
    Agent agent(std::move(settings));
    for (const char* code : {"401", "403", "407", "488"})
        EXPECT_TRUE(agent->isUnauthorizedCode(code)) << code;
    // "4888" shows that codes are compared whole, not by prefix.
    for (const char* code : {"400", "404", "4888", ""})
        EXPECT_FALSE(agent->isUnauthorizedCode(code)) << code;
    // A call's INVITE: only the challenges and the account's own codes; 403 is a refusal.
    for (const char* code : {"401", "407", "488"})
        EXPECT_TRUE(agent->isUnauthorizedCallCode(code)) << code;
    for (const char* code : {"403", "404", ""})
        EXPECT_FALSE(agent->isUnauthorizedCallCode(code)) << code;
}
} // namespace
