// The call-through agent of the web call-through provider: it fetches an access number and dials through it.
#pragma once

#include "CallThrough/CallThrough_Agent.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_http_client.h"

namespace Softphone::CallThrough::Agents
{
// GETs the account's "placetel_cth_ws_url" filled with the target; the answer's body is the access number, which
// fills the account's "placetel_cth_dialString" with the target into the number to dial. Runs on the engine's loop
// thread; the account's agent owns it.
class PlacetelAgent final : public Agent
{
public:
    // The account's id, "placetel_cth_dialString" and "placetel_cth_ws_url".
    PlacetelAgent(Softphone::Engine& engine, qor::array_const_ref<char> accountId,
                  qor::array_const_ref<char> dialString, qor::array_const_ref<char> wsUrl);
    ~PlacetelAgent() override;

private:
    void doUpdateAccount(const Registrator::Account& account) override;
    bool doNeedsDataNetwork() const override { return true; }
    bool doCallThrough(qor::array_const_ref<char> number, Completion completion,
                       const qor::xml::tree& parameters) override;
    void doCancel() override;

    void onFinished(qor::network::http::client& client);
    // The provider's address filled for the account element and the target, its secrets in only when asked.
    qor::string address(const qor::xml::tree& account, bool revealSecrets) const;
    // Delivers the dial string filled with the target and the access number.
    void trigger(const qor::xml::tree& account, qor::array_const_ref<char> accessNumber, bool immediate);

    Softphone::Engine& mEngine;
    qor::string mAccountId;
    qor::string mDialString;
    qor::string mWsUrl;
    qor::string mTarget;
    qor::auto_ptr<qor::network::http::client> mHttpClient;
    Completion mCompletion;
    qor::message::sender mRetired;
};
} // namespace Softphone::CallThrough::Agents
