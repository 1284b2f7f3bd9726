// XMPP requests: JIDs, the request base with its process-wide ids, stanza errors, replies and the service base.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
class Shared;

// node@domain/resource; a part that is not set is empty. A value.
class Jid
{
public:
    // Never fails: a scheme before the node ("xmpp:") is dropped, a lone "/" sets no resource, and a text
    // without "@" is all node.
    static Jid parse(qor::array_const_ref<char> text);
    // node@domain, then "/" and the resource when it is not empty.
    qor::string toString(qor::array_const_ref<char> withResource) const;
    qor::string full() const { return toString(resource); }
    bool empty() const noexcept { return node.empty() && domain.empty() && resource.empty(); }

    qor::string node;
    qor::string domain;
    qor::string resource;
};

// The stanza error conditions, by position in the table of conditions.
enum class StanzaError : int32_t
{
    BadRequest = 0,
    Conflict,
    FeatureNotImplemented,
    Forbidden,
    Gone,
    InternalServerError,
    ItemNotFound,
    JidMalformed,
    NotAcceptable,
    NotAllowed,
    NotAuthorized,
    PaymentRequired,
    RecipientUnavailable,
    Redirect,
    RegistrationRequired,
    RemoteServerNotFound,
    RemoteServerTimeout,
    ResourceConstraint,
    ServiceUnavailable,
    SubscriptionRequired,
    UndefinedCondition,
    UnexpectedRequest,
};
qor::array_const_ref<char> stanzaErrorCondition(StanzaError error) noexcept;
// "cancel", "modify", "auth" or "wait".
qor::array_const_ref<char> stanzaErrorType(StanzaError error) noexcept;

// Fill a fresh `iq` as the answer to the request: from its `to` (else the own full JID once bound), to its
// `from`, its id.
void fillResultReply(qor::xml::tree& reply, const qor::xml::tree& request, const Shared& account);
void fillErrorReply(qor::xml::tree& reply, const qor::xml::tree& request, StanzaError error, const Shared& account);

// A request of ours; the account's pending table owns it from `sendIq` until its answer came. Runs on the engine's loop
// thread.
class Iq
{
public:
    static constexpr int32_t set = 0;
    static constexpr int32_t get = 1;

    // Takes the next id of the process.
    explicit Iq(int32_t requestKind);
    Iq(const Iq&) = delete;
    Iq& operator=(const Iq&) = delete;
    virtual ~Iq();

    // Adds the payload and attributes such as `to` to the element, which carries `id` and `type` already.
    virtual void fillRequest(qor::xml::tree& iq, Shared& account) = 0;
    // The answer is gone afterwards: what the request keeps of it may be moved out.
    virtual void doFinish(qor::xml::tree& answer, Shared& account) = 0;

    void send(Shared& account);
    // An answer counts only from the JID the request went to; for a request without `to`, from the server:
    // no `from`, the own bare JID or the own domain.
    bool answeredBy(const qor::xml::tree& answer, const Shared& account) const;

    const qor::string id;
    const int32_t kind;

private:
    qor::string mTo;
};

// A part of an account that takes incoming requests. Runs on the engine's loop thread; a member of its account.
class Service
{
public:
    explicit Service(Shared& account) noexcept : mAccount(&account) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    virtual ~Service();

    // True when the service took the request; it may move parts out of it, which is dropped after.
    virtual bool handleIq(qor::xml::tree& request) = 0;
    virtual void doReset() = 0;

protected:
    Shared* mAccount;
};

// The service-discovery responder: one identity and the two features we speak. A service of the account.
class Disco final : public Service
{
public:
    using Service::Service;

    bool handleIq(qor::xml::tree& request) override;
    void doReset() override {}
};
} // namespace Xmpp
