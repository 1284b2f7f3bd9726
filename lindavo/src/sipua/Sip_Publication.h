// One event state kept published at a server with PUBLISH: initial, refreshed, modified and removed.
#pragma once

#include "sipua/Sip_Settings.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// What is published: the address (Request-URI and To), the event package and the server's entity tag. A value, kept by
// the publication.
struct PublicationRequest
{
    UriParts address;
    qor::string package;
    // Filled by the publication when empty.
    qor::string callId;
    // The decimal CSeq number of the next PUBLISH.
    qor::string seqNo;
    // The last "SIP-ETag"; empty when none.
    qor::string entityTag;
};

// One event state kept published at a server. Runs on the engine's loop thread; its user owns it, such as the presence
// package.
class Publication
{
public:
    enum class State : int32_t
    {
        NotPublished = 0,
        Publishing = 1,
        Published = 2,
        Unpublishing = 3,
        Unauthorized = 4,
        Error = 5,
    };

    // Transport failures retried in a row, and the pause before a retry after a connection failure.
    static constexpr int32_t maxTransportRetries = 3;
    static constexpr int32_t connectRetryMilliseconds = 2000;

    // Sends nothing yet.
    Publication(Shared& agent, qor::auto_ptr<PublicationRequest> request);
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;
    // Sends nothing: a publication left behind expires at the server.
    ~Publication();

    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    // Stores the document, then publishes it.
    void publish(qor::array_const_ref<char> contentType, qor::array_const_ref<char> body);
    // Publishes the stored document now, or lets the PUBLISH in flight take it along.
    void publish();
    void unpublish();
    // Forgets everything and returns to NotPublished without sending.
    void reset();

    State state() const noexcept { return mState; }
    const PublicationRequest& request() const noexcept { return *mRequest; }
    uint32_t expires() const noexcept { return mExpires; }
    uint32_t grantedExpires() const noexcept { return mGrantedExpires; }
    // Notified on every state change; its owner arms it.
    qor::message::notifier& stateChanged() noexcept { return mStateChanged; }

private:
    enum class Kind
    {
        Initial,
        Refresh,
        Modification,
        Removal,
    };

    uint32_t nextSequenceNumber();
    void setState(State next);
    Kind kindOfNextRequest() const;
    void writePublishRequest();
    void onResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
    void onPublicationAnswer(const qor::xml::tree& response, qor::array_const_ref<char> code);
    void onUnpublicationAnswer(qor::array_const_ref<char> code);
    void fail(qor::array_const_ref<char> code);
    void onRequestError(qor::shared_ptr<const qor::error_stack> error);
    void onTransportError(qor::shared_ptr<const qor::error_stack> error);
    void privateReset();
    void clearDocuments() noexcept;
    void log(const char* operation, qor::array_const_ref<char> key = {}, qor::array_const_ref<char> value = {});

    Shared::Reference mShared;
    qor::string mCorrelationId;
    qor::auto_ptr<PublicationRequest> mRequest;
    State mState = State::NotPublished;
    State mPreviousState = State::NotPublished;
    qor::message::notifier mStateChanged;
    uint32_t mExpires;
    uint32_t mGrantedExpires = 0;
    uint32_t mNextSeq = 1;
    int32_t mTransportRetries = 0;
    // Whether the PUBLISH in flight went without SIP-If-Match: a 412 to it cannot be mended by sending it again.
    bool mSentInitial = false;
    qor::auto_ptr<Shared::ClientRequestId> mRequestId;
    qor::message::sender mTimer;
    Shared::Listener mListener;
    qor::string mContentType;
    qor::string mBody;
    qor::string mSentContentType;
    qor::string mSentBody;
    qor::string mPublishedContentType;
    qor::string mPublishedBody;
};
} // namespace Sip
