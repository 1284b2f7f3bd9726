#include "Account/Registrator_Account.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_RateChecker.h"

namespace Rate
{
namespace
{
qor::auto_ptr<Checker> makeGeneric(const Registrator::Account& account)
{
    Softphone::Engine* engine = Softphone::Engine::current();
    if (account.genericRateCheck.url.empty() || !engine)
        return {};
    return qor::auto_ptr<Checker>(new Checkers::GenericChecker(engine->getAgentContext(), account.genericRateCheck,
                                                               account.id, account.rateCheckMinNumberLength));
}
} // namespace

CheckerFactories& checkerFactories()
{
    static const CheckerFactories::Registration generic{"Generic", nullptr, &makeGeneric};
    static CheckerFactories factories{&generic};
    return factories;
}
} // namespace Rate
