#include "WebService/WebService_Agent.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_HttpClient.h"

namespace Softphone::WebService
{
void Agent::replaceParameters(bool secure, Encoding encoding, qor::string& text, const qor::xml::tree& account,
                              const Parameters* params)
{
    // The living context adds its computed values and push application ids.
    if (Softphone::Engine* context = Softphone::Engine::current())
        text = context->replaceUrlParameters(text, secure, encoding, account, params);
    else
        text = replaceUrlParameters(text, secure, encoding, account, params);
}

void Agent::addDefaultHeaders(qor::network::http::headers& headers, const qor::xml::tree& account)
{
    Softphone::Engine* context = Softphone::Engine::current();
    if (!context) {
        AgentContextFree::addDefaultHeaders(headers, account);
        return;
    }
    Softphone::addDefaultHeaders(*context, headers, account);
}

const qor::xml::tree* Agent::findAccount(qor::array_const_ref<char> accountId)
{
    if (Softphone::Engine* context = Softphone::Engine::current())
        if (PreferenceKeys::Settings* settings = context->getSettings())
            return settings->findAccount(accountId);
    return nullptr;
}
} // namespace Softphone::WebService
