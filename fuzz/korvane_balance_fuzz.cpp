// Fuzzes the two ways a balance reaches the engine: the first line is a registrar's balance header value, the rest
// an answer of the generic balance server (the first byte picks its status and JSON or XML). A header gives a
// balance only with both an amount and a currency, its text the currency, a blank and the amount cut to two
// decimals; an answer gives one only for a success whose "error" is absent or reads as 0 (a non-zero number, its
// whole decimal text or true refuses it), its text the "balanceString".
#include "qor_fuzz_support.h"

#include "Balance/Balance_GenericChecker.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "WebService/WebService_Response.h"
#include "text/qor_json.h"

#include <cstdint>

namespace
{
using view = qor::array_const_ref<char>;

const char* const statuses[] = {"200", "304", "404", "500"};

// The amount as shown: the text after the currency and its blank.
void checkHeader(view value)
{
    Balance::Record record;
    if (!Registrator::AgentWithBalance::readBalanceHeader(value, record))
        return;
    QOR_FUZZ_CHECK(record.valid);
    const view text = record.text;
    int32_t blank = 0;
    while (blank < text.size() && text[blank] != ' ')
        ++blank;
    QOR_FUZZ_CHECK(blank > 0 && blank < text.size() - 1);
    const view amount = text.slice(blank + 1);
    int32_t dot = 0;
    while (dot < amount.size() && amount[dot] != '.')
        ++dot;
    QOR_FUZZ_CHECK(amount.size() - dot <= 3);
}

void checkAnswer(uint8_t choice, qor::array_const_ref<unsigned char> body)
{
    qor::array<Softphone::WebService::Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string(choice & 4 ? "application/json" : "text/xml")});
    Softphone::WebService::Response response(qor::string("HTTP/1.1"), qor::string(statuses[choice & 3]),
                                             qor::string("Reason"), std::move(headers),
                                             qor::array<unsigned char>(body));
    Balance::Record record;
    const bool read = Balance::Checkers::GenericChecker::readAnswer(response, record);
    QOR_FUZZ_CHECK(read == record.valid);
    if (!read)
        return;
    QOR_FUZZ_CHECK(response.isSuccess() && response.isValid());
    if (const qor::json::value* error = response.toJson().find("error")) {
        QOR_FUZZ_CHECK(error->kind() != qor::json::value_kind::boolean || !error->get_bool());
        QOR_FUZZ_CHECK(error->kind() != qor::json::value_kind::integer || error->to_int64() == 0);
    }
    QOR_FUZZ_CHECK(view(record.text) == response.toXml().children.get("balanceString").text.view());
    if (record.details)
        QOR_FUZZ_CHECK(record.details->children.size() == 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    checkHeader(in.take_until('\n', 4096));
    checkAnswer(choice, in.rest_bytes());
    return 0;
}
