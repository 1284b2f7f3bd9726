#include "Balance/Balance_GenericChecker.h"

#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_number_text.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_json.h"

#include <cstdint>
#include <utility>

namespace Balance::Checkers
{
namespace
{
using view = qor::array_const_ref<char>;

bool hasChild(const qor::xml::tree& element, view name)
{
    return element.children.find_next(name, -1) >= 0;
}

// A whole decimal text, a number or a boolean as an integer; anything else is 0.
int64_t integerOf(const qor::json::value& value)
{
    switch (value.kind()) {
    case qor::json::value_kind::string: {
        int64_t parsed = 0;
        qor::array_const_ref<char> rest;
        return qor::parse_signed_decimal(parsed, INT64_MIN, INT64_MAX, value.get_string(), &rest) && rest.empty()
                   ? parsed
                   : 0;
    }
    case qor::json::value_kind::boolean:
    case qor::json::value_kind::integer:
    case qor::json::value_kind::real:
        return value.to_int64();
    default:
        return 0;
    }
}

// A number, a number's text, or a boolean as 1 or 0.
double numberOf(const qor::json::value& value)
{
    if (value.kind() == qor::json::value_kind::string) {
        const qor::parsed_float parsed = qor::parse_float(value.get_string());
        return parsed.end == value.get_string().size() ? parsed.value : 0;
    }
    return value.to_double();
}

// A text as it is, a boolean as 1 or 0, a number in decimal.
qor::string textOf(const qor::json::value& value)
{
    if (value.kind() == qor::json::value_kind::boolean)
        return qor::string(value.get_bool() ? "1" : "0");
    return value.to_string();
}
} // namespace

qor::auto_ptr<Checker> GenericChecker::make(Softphone::Engine& context, const Registrator::Account& account)
{
    if (account.genericBalanceCheck.url.empty())
        return {};
    return qor::auto_ptr<Checker>(new GenericChecker(context.getAgentContext(), account));
}

GenericChecker::GenericChecker(qor::network::communicator2& network, const Registrator::Account& account)
    : mAccountId(account.id), mWebAgent(network, account.genericBalanceCheck, account.element)
{
}

GenericChecker::~GenericChecker() = default;

void GenericChecker::check(Completion completion)
{
    if (mWebAgent.isRunning())
        return;
    mCompletion = std::move(completion);
    if (!mWebAgent.start(Softphone::WebService::Agent::Completion(this, &GenericChecker::onResponse)))
        mCompletion = {};
}

bool GenericChecker::readAnswer(Softphone::WebService::Response& response, Record& out)
{
    if (!response.isSuccess() || !response.isValid())
        return false;
    const qor::json::dict& body = response.toJson();
    if (const qor::json::value* error = body.find("error"); error && integerOf(*error) != 0)
        return false;
    out = Record();
    out.valid = true;
    if (const qor::json::value* balance = body.find("balance"))
        out.amount = float(numberOf(*balance));
    if (const qor::json::value* text = body.find("balanceString"))
        out.text = textOf(*text);
    if (const qor::json::value* currency = body.find("currency")) {
        out.details = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("details")));
        out.details->children.add(qor::stable_string::intern("currency"),
                                  qor::stable_string::intern(textOf(*currency)));
    }
    return true;
}

void GenericChecker::onResponse(Softphone::WebService::Response& response)
{
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    Record record;
    if (!readAnswer(response, record))
        return;
    const qor::xml::tree& body = response.toXml();
    if (response.getStatusCode() == view("304") && mLast.valid && !hasChild(body, "balance") &&
        !hasChild(body, "balanceString"))
        record = mLast;
    mLast = record;
    if (!completion.empty())
        completion(mAccountId, record);
}
} // namespace Balance::Checkers
