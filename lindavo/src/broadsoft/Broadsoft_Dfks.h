// Do-not-disturb and call forwarding kept in step with the server through the "as-feature-event" subscription.
#pragma once

#include "sipua/Sip_Shared.h"
#include "sipua/Sip_Subscription.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Broadsoft
{
// Do-not-disturb and call forwarding kept in step with the server through the "as-feature-event" subscription. Runs on
// the engine's loop thread; the account's SIP agent owns it.
class Dfks
{
public:
    enum class State : int32_t
    {
        Idle = 0,
        Subscribing = 1,
        Subscribed = 2,
        Updating = 3,
    };
    // Three-valued switches: 0 unreported (or no change asked), 1 on, 2 off. A value.
    struct Forwarding
    {
        int32_t status = 0;
        qor::string number;

        friend bool operator==(const Forwarding& a, const Forwarding& b) noexcept
        {
            return a.status == b.status && a.number == b.number;
        }
    };
    // What the server last reported, or what is asked of it. A value.
    struct Values
    {
        int32_t doNotDisturb = 0;
        Forwarding forwardImmediate;
        Forwarding forwardBusy;
        Forwarding forwardNoAnswer;
    };

    // A restart waits this long for the first NOTIFY of an active subscription.
    static constexpr int32_t firstNotifyTimeoutMilliseconds = 30000;

    explicit Dfks(qor::shared_ptr<qor::message::dispatcher> dispatcher);
    Dfks(const Dfks&) = delete;
    Dfks& operator=(const Dfks&) = delete;
    ~Dfks();

    // Subscribes to the account's own address; only from Idle.
    void start(Sip::Shared& agent);
    void setDoNotDisturb(int32_t value);
    void setForwardImmediate(Forwarding value);
    void setForwardBusy(Forwarding value);
    void setForwardNoAnswer(Forwarding value);

    State state() const noexcept { return mState; }
    const Values& values() const noexcept { return mValues; }

    // Posted on every state change, and when the current values change.
    qor::message::notifier mStateNotifier;
    qor::message::notifier mValuesNotifier;

private:
    void setState(State next);
    void subscriptionStateChanged();
    void restartSubscription();
    void postRestart(int32_t milliseconds);
    void notifyReceived(qor::auto_ptr<qor::xml::tree> contentType, qor::string body);
    void processEvent(qor::array_const_ref<char> text);
    void updateValues();
    void sendPendingRequests();
    // False when the pending value was dropped without a request.
    bool sendForwarding(Forwarding& pending, const Forwarding& current, const char* type);
    void sendRequest(const qor::xml::tree& document);

    State mState = State::Idle;
    Values mValues;
    int32_t mPendingDoNotDisturb = 0;
    Forwarding mPendingImmediate;
    Forwarding mPendingBusy;
    Forwarding mPendingNoAnswer;
    qor::xml::tree mDoNotDisturbEvent;
    qor::xml::tree mImmediateEvent;
    qor::xml::tree mBusyEvent;
    qor::xml::tree mNoAnswerEvent;
    qor::auto_ptr<Sip::Subscription> mSubscription;
    int32_t mRetryCount = 0;
    qor::message::sender mRestartSender;
};
} // namespace Broadsoft
