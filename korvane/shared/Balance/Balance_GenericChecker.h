// The balance checker of the account's "genericBalanceCheck" web-service request.
#pragma once

#include "Balance/Balance_Checker.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_string.h"

namespace qor::network
{
class communicator2;
}

namespace Balance::Checkers
{
// The checker of the account's "genericBalanceCheck" web-service request. Runs on the engine's loop thread; the balance
// part of the account's agent owns it.
class GenericChecker final : public Checker
{
public:
    // Made only for an account whose request has a URL.
    static qor::auto_ptr<Checker> make(Softphone::Engine& context, const Registrator::Account& account);

    GenericChecker(qor::network::communicator2& network, const Registrator::Account& account);
    ~GenericChecker() override;

    // A check under way keeps its completion; the later one is dropped.
    void check(Completion completion) override;

    // A success status ("2xx" or "304") whose body's "error" is absent or 0 (a text counts only when it is a whole
    // decimal number, true counts as 1): "balance" is the amount, "balanceString" the text and "currency" goes into
    // the details. False for anything else.
    static bool readAnswer(Softphone::WebService::Response& response, Record& out);

private:
    void onResponse(Softphone::WebService::Response& response);

    qor::string mAccountId;
    Softphone::WebService::Agent mWebAgent;
    Completion mCompletion;
    // A "304" without values repeats what the server said before.
    Record mLast;
};
} // namespace Balance::Checkers
