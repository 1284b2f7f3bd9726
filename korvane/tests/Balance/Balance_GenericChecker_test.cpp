/*
 * Runs GenericChecker::readAnswer over a table of HTTP statuses and JSON bodies and compares the
 * Record it fills with the expected amount, text and currency. A row first settles whether the
 * answer counts as a balance at all, and the record is looked at when it does. The rows pin down
 * how loosely typed JSON values are converted and which "error" values turn an answer away.
 */
#include "Balance/Balance_GenericChecker.h"

#include "WebService/WebService_Response.h"

#include "Contacts_TestScriptedAgent.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Balance::Record;
using Softphone::Contacts::test::answer;
using Softphone::WebService::Response;

// Copies by the view's own length, so the characters need no terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// An "error" turns the answer away when it reads as a nonzero number: true, 1, "1" and "-2" do,
// while 0, "x" and "1x" let the balance through. A balance of "abc" still gives a record, with
// amount 0.
TEST(BalanceGenericChecker, TheAnswerGivesAmountTextAndCurrencyUnlessItIsAnError)
{
    const struct
    {
        const char* status;
        std::string body;
        bool reported;
        float amount;
        std::string text;
        std::string currency; // "-" when the record has none
    } cases[] = {
        {"200", R"({"balance":"12.5","balanceString":"€ 12,50","currency":"EUR"})", true, 12.5f, "€ 12,50", "EUR"},
        {"200", R"({"balance":3.25})", true, 3.25f, "", "-"},
        {"200", R"({"balanceString":"free"})", true, 0, "free", "-"},
        {"200", R"({"balance":true,"balanceString":false})", true, 1, "0", "-"},
        {"200", R"({"balanceString":42})", true, 0, "42", "-"},
        {"200", R"({"balance":"abc"})", true, 0, "", "-"},
        {"200", R"({"error":0,"balance":"1"})", true, 1, "", "-"},
        {"200", R"({"error":"x","balance":"1"})", true, 1, "", "-"},
        {"200", R"({"error":"1x","balance":"1"})", true, 1, "", "-"},
        {"200", R"({"error":1,"balance":"1"})", false, 0, "", "-"},
        {"200", R"({"error":true,"balance":"1"})", false, 0, "", "-"},
        {"200", R"({"error":"1","balance":"1"})", false, 0, "", "-"},
        {"200", R"({"error":"-2","balance":"1"})", false, 0, "", "-"},
        {"304", R"({"balance":"2"})", true, 2, "", "-"},
        {"204", "", true, 0, "", "-"},
        {"404", R"({"balance":"2"})", false, 0, "", "-"},
        {"200", "{", false, 0, "", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.body);
        Response response = answer(c.status, c.body);
        Record record;
        ASSERT_EQ(Balance::Checkers::GenericChecker::readAnswer(response, record), c.reported);
        if (!c.reported)
            continue;
        EXPECT_TRUE(record.valid);
        EXPECT_FLOAT_EQ(record.amount, c.amount);
        EXPECT_EQ(text(record.text), c.text);
        // "-" requires that the record has no details; details without a currency would read as ""
        // and fail such a row.
        EXPECT_EQ(record.details ? text(record.details->children.get("currency").text) : "-", c.currency);
    }
}
} // namespace
