#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_Agent.h"
#include "core/qor_number_text.h"

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;

// The amount with at most two decimals, cut rather than rounded, as the registrar's billing shows it.
view displayedAmount(view amount) noexcept
{
    for (int32_t i = 0; i < amount.size(); ++i)
        if (amount[i] == '.')
            return amount.size() - i - 1 <= 2 ? amount : view(amount.data(), i + 3);
    return amount;
}
} // namespace

bool AgentWithBalance::readBalanceHeader(view value, Balance::Record& out)
{
    view amount;
    view currency;
    int32_t start = 0;
    while (start <= value.size()) {
        int32_t end = start;
        while (end < value.size() && value[end] != ' ')
            ++end;
        const view token(value.data() + start, end - start);
        for (int32_t colon = 0; colon < token.size(); ++colon) {
            if (token[colon] != ':')
                continue;
            const view name(token.data(), colon);
            const view rest(token.data() + colon + 1, token.size() - colon - 1);
            if (view::equals_nocase(name, "available-funds"))
                amount = rest;
            else if (view::equals_nocase(name, "currency"))
                currency = rest;
            break;
        }
        start = end + 1;
    }
    if (amount.empty() || currency.empty())
        return false;
    out = Balance::Record();
    out.valid = true;
    out.text = qor::string(currency);
    out.text.append(" ").append(displayedAmount(amount));
    const qor::parsed_float parsed = qor::parse_float(amount);
    out.amount = parsed.end == amount.size() ? parsed.value : 0.0f;
    return true;
}

void AgentWithBalance::takeBalanceHeader(view value)
{
    if (mChecker)
        return;
    Balance::Record record;
    if (!readBalanceHeader(value, record)) {
        Logging::log("onPortaBillingHeader: PARSE ERROR\n");
        return;
    }
    if (record.valid == mBalance.valid && record.text == mBalance.text) {
        Logging::log("onPortaBillingHeader: no change\n");
        return;
    }
    mBalance = record;
    mBalanceFromHeader = record.valid;
    AgentBase::raise(mListener, mAgent.getId());
}

void Agent::onPortaBillingHeader(qor::auto_ptr<qor::xml::tree> header)
{
    if (header)
        takeBalanceHeader(header->text.view());
}
} // namespace Registrator
