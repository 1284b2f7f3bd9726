// The subscriber side of one SIP event subscription: SUBSCRIBE, refresh, NOTIFY answered and handed on, unsubscription.
#pragma once

#include "sipua/Sip_Dialog.h"
#include "sipua/Sip_Registration.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// What to subscribe to, and where. A value, kept by the subscription.
struct SubscriptionRequest
{
    UriParts Uri;
    UriParts To;
    qor::string Package;
    qor::array<qor::string> Accept;
    qor::array<qor::string> Supported;
};

// The subscriber side of one event subscription. Runs on the engine's loop thread; its user owns it, and the account's
// agent outlives it.
class Subscription
{
public:
    enum class State : int32_t
    {
        NotSubscribed = 0,
        Subscribing = 1,
        Subscribed = 2,
        Refreshing = 3,
        Terminated = 4,
        Error = 5,
    };
    using TextBodyCallback = qor::callback<void(qor::string mediaType, qor::string body)>;
    using TreeBodyCallback = qor::callback<void(qor::auto_ptr<qor::xml::tree> contentTypeHeader, qor::string body)>;

    // Sends the SUBSCRIBE at once, or leaves it to the engine's refresh coordinator when there is one.
    Subscription(Shared& shared, qor::auto_ptr<SubscriptionRequest> request, TextBodyCallback callback);
    Subscription(Shared& shared, qor::auto_ptr<SubscriptionRequest> request, TreeBodyCallback callback);
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // An established subscription ends with its unsubscription.
    ~Subscription();

    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    State state() const noexcept { return mState; }
    const qor::error_stack& errors() const noexcept { return mErrors; }
    const qor::string& lastCode() const noexcept { return mLastCode; }
    const qor::string& lastPhrase() const noexcept { return mLastPhrase; }
    uint32_t expires() const noexcept { return mExpires; }
    const SubscriptionRequest& request() const noexcept { return *mRequest; }

    // Posted on the next state change, once; replaces one still installed.
    void setStateMessage(qor::auto_ptr<qor::message> message);
    // A new subscription from NotSubscribed or Terminated, a refresh when Subscribed, else nothing.
    void subscribe();
    // The body of the next SUBSCRIBE; waits while a transaction runs.
    void setBody(const ContentType& contentType, qor::string body);
    // Back to a fresh NotSubscribed without a notification; an established dialog is unsubscribed.
    void clear();
    // As clear, but nothing is sent.
    void reset();

private:
    void start();
    void sendInitialSubscribe();
    qor::auto_ptr<qor::xml::tree> createSubscribeRequest(uint32_t expires);
    void onSubscribeResponse(qor::auto_ptr<Dialog> dialog, qor::auto_ptr<qor::xml::tree> request,
                             qor::auto_ptr<qor::xml::tree> response);
    void onSubscribeError(qor::shared_ptr<const qor::error_stack> errors);
    void scheduleRefresh(const qor::xml::tree& response);
    void refresh();
    void onRefreshResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
    void onRefreshError(qor::shared_ptr<const qor::error_stack> errors);
    void armServerRequestHandler();
    void serverRequestHandler();
    void processNotify(int32_t requestId, const qor::xml::tree& request);
    void setState(State next);
    void fail(const qor::error_stack& errors);
    void fail(const qor::error_code& error, qor::location where, qor::array_const_ref<char> text);
    // The response as the layer prints it, CR LF as LF.
    void failWithResponse(const qor::xml::tree& response);
    void networkParametersChanged();
    // The dialog goes without its unsubscription.
    void dropDialog();
    void keepLastResponse(const qor::xml::tree& response);
    void postRefresh(int32_t delayMilliseconds);
    // The coordinator brings the subscription up, or refreshes it, when it is due.
    void askCoordinator(uint32_t delayMilliseconds);

    Shared::Reference mShared;
    qor::string mOrigin;
    State mState = State::Subscribing;
    qor::error_stack mErrors;
    qor::message::notifier mStateNotifier;
    qor::auto_ptr<SubscriptionRequest> mRequest;
    qor::auto_ptr<Shared::ClientRequestId> mRefreshRequest;
    qor::auto_ptr<Dialog> mDialog;
    qor::auto_ptr<CreateDialogRequestId> mInitialRequest;
    ContentType mBodyType;
    qor::string mBody;
    ContentType mPendingBodyType;
    qor::string mPendingBody;
    uint32_t mExpires = 300;
    qor::string mLastCode;
    qor::string mLastPhrase;
    TextBodyCallback mTextBodyCallback;
    TreeBodyCallback mTreeBodyCallback;
    qor::auto_ptr<qor::handle> mCoordinatorToken;
    qor::auto_ptr<IRegistration::Refresher> mCoordinatorHandle;
    Shared::Listener mListener;
    qor::message::sender mRefreshSender;
    qor::message::sender mNotifySender;
};
} // namespace Sip
