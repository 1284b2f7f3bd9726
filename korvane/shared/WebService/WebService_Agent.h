// One provisioned web service with the engine context: its placeholders filled with the context's values, the
// application's User-Agent and language sent, accounts looked up in the settings.
#pragma once

#include "WebService/WebService_AgentContextFree.h"

namespace Softphone::WebService
{
// The agent that engine parts own, one per service. Runs on the engine's thread; its owner owns it.
class Agent : public AgentContextFree
{
public:
    using AgentContextFree::AgentContextFree;

protected:
    void replaceParameters(bool secure, Encoding encoding, qor::string& text, const qor::xml::tree& account,
                           const Parameters* params) override;
    void addDefaultHeaders(qor::network::http::headers& headers, const qor::xml::tree& account) override;
    const qor::xml::tree* findAccount(qor::array_const_ref<char> accountId) override;
};
} // namespace Softphone::WebService
