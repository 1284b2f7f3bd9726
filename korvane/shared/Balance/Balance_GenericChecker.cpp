#include "Balance/Balance_GenericChecker.h"

#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_number_text.h"
#include "net/qor_net_communicator2.h"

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
    mCompletion = std::move(completion);
    if (mWebAgent.isRunning())
        return;
    if (!mWebAgent.start(Softphone::WebService::Agent::Completion(this, &GenericChecker::onResponse)))
        mCompletion = {};
}

bool GenericChecker::readAnswer(Softphone::WebService::Response& response, Record& out)
{
    if (!response.isSuccess() || !response.isValid())
        return false;
    const qor::xml::tree& body = response.toXml();
    if (hasChild(body, "error"))
        return false;
    out = Record();
    out.valid = true;
    out.text = qor::string(body.children.get("balanceString").text.view());
    const view amount = body.children.get("balance").text.view();
    const qor::parsed_float parsed = qor::parse_float(amount);
    if (parsed.end == amount.size())
        out.amount = parsed.value;
    if (hasChild(body, "currency")) {
        out.details = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("details")));
        out.details->children.add(qor::stable_string::intern("currency"), body.children.get("currency").text);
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
