// The SIP agent's voicemail summary: its message-summary subscription and the reading of summary bodies.
#include "Registrator/Registrator_Agent.h"

#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "broadsoft/Sip_MessageSummary.h"
#include "core/qor_handle.h"
#include "core/qor_number_text.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_Subscription.h"

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;

// Scans from the back and gives -1 when c is absent or the text is empty. namesOwnServer relies on
// that -1: without a ']' any colon found lies after it and counts as a port separator.
int32_t lastIndexOf(view text, char c) noexcept
{
    for (int32_t i = text.size(); i-- > 0;)
        if (text[i] == c)
            return i;
    return -1;
}

// Whether the summary's account names this account's server: its host part (none counts as ours) and port.
bool namesOwnServer(view hostPart, bool hasHost, const Account& account)
{
    // 0 means that no usable port was named, and the port test below treats it as the transport's
    // default.
    uint16_t port = 0;
    const int32_t colon = lastIndexOf(hostPart, ':');
    // A colon inside an IPv6 literal's brackets separates no port.
    if (colon >= 0 && colon > lastIndexOf(hostPart, ']')) {
        int64_t value = 0;
        view rest;
        // The number must fill the whole text after the colon: "host:5070" gives 5070, while
        // "host:50x" leaves port at 0. The host is cut at the colon in both cases.
        if (qor::parse_signed_decimal(value, 0, 65535, hostPart.slice(colon + 1), &rest) && rest.empty())
            port = uint16_t(value);
        hostPart = hostPart.slice(0, colon);
    }
    const qor::network::address host = qor::network::address::parse(hostPart);
    const uint16_t defaultPort =
        account.transport == "tls" || account.transport == "tls+sip:" ? uint16_t(5061) : uint16_t(5060);
    const uint16_t own = account.host.port;
    // A missing port on either side stands for the default. With TLS and no port in the account,
    // 5061 and an absent port match but 5060 does not; with 5070 in the account, 5070 alone
    // matches.
    const bool portsMatch = port == own || (port == 0 && own == defaultPort) || (port == defaultPort && own == 0);
    const bool hostsMatch = !hasHost || host.unspecified() || (!host.host.empty() && host.host == account.host.host) ||
                            (account.host.host.empty() && host.same_ip(account.host));
    return portsMatch && hostsMatch;
}
} // namespace

// The subscription's own reset runs first, then the pointer lets go of the object. Calling this
// with nothing held does no harm.
void Agent::stopMessageSummarySubscription()
{
    if (mMessageSummarySubscription)
        mMessageSummarySubscription->reset();
    mMessageSummarySubscription.reset();
}

void Agent::updateMessageSummarySubscription()
{
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (!keys || !keys->vmcheck.get()) {
        stopMessageSummarySubscription();
        return;
    }
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    if (!mAccount->subscribeForVoicemail || !ua)
        return;
    qor::auto_ptr<Sip::SubscriptionRequest> request(new Sip::SubscriptionRequest);
    request->Uri.userDisplayName = mAccount->userDisplayName;
    request->Uri.userName = mAccount->username;
    request->Uri.domain = mAccount->host.host_text();
    // Port 0 means none is configured, so domainPort keeps its initial state instead of becoming
    // the text "0".
    if (mAccount->host.port != 0) {
        qor::string port;
        qor::append_decimal(port, mAccount->host.port);
        request->Uri.domainPort = port;
    }
    // Copied once Uri is complete; an earlier copy would lack the port.
    request->To = request->Uri;
    request->Package = qor::string("message-summary");
    request->Accept.push_back(qor::string("application/simple-message-summary"));
    // The bodies arrive through the body callback, with the unsolicited ones.
    qor::auto_ptr<Sip::Subscription> next =
        ua->subscribe(std::move(request), Sip::Subscription::TextBodyCallback([](qor::string, qor::string) {}));
    // The old subscription is given up after subscribe has returned, so an exception from
    // subscribe leaves it in place.
    stopMessageSummarySubscription();
    mMessageSummarySubscription = std::move(next);
}

void Agent::registerMessageSummaryHandler()
{
    // The old registration goes first, so without a user agent no handler stays behind.
    mMessageSummaryHandler.reset();
    if (Siphone::UserAgent<Siphone::Sip>* ua = siphone())
        mMessageSummaryHandler = ua->registerBodyCallback("application/simple-message-summary",
                                                          Sip::Shared::BodyCallback(this, &Agent::onMessageSummary));
}

void Agent::onMessageSummary(qor::auto_ptr<qor::xml::tree>, qor::string body)
{
    Sip::MessageSummary summary;
    // A body that does not parse leaves the kept record as it was and raises nothing.
    if (!summary.parse(body))
        return;
    // This view points into summary, which must outlive it; the slices below narrow the view and
    // copy nothing.
    view account = summary.messageAccount;
    const int32_t at = lastIndexOf(account, '@');
    const view hostPart = at >= 0 ? account.slice(at + 1) : view();
    if (at >= 0)
        account = account.slice(0, at);
    // The full text is the fallback for a foreign server. On the own server "sip:200@host" is
    // shown as "200"; on another it stays whole.
    qor::string shown(summary.messageAccount);
    if (namesOwnServer(hostPart, at >= 0, *mAccount)) {
        if (view::begins_with_nocase(account, "sip:"))
            account = account.slice(4);
        else if (view::begins_with_nocase(account, "sips:"))
            account = account.slice(5);
        shown = qor::string(account);
    }
    Voicemail::Record next;
    next.newMessages = summary.voice.newCount;
    next.oldMessages = summary.voice.oldCount;
    next.messagesWaiting = summary.messagesWaiting;
    next.isSet = true;
    next.account = shown;
    // Compared before the move below overwrites the old record. isSet takes part, so a first
    // summary with zero counts still differs from an unset record.
    const bool differs = next.newMessages != mVoicemail.newMessages || next.oldMessages != mVoicemail.oldMessages ||
                         next.isSet != mVoicemail.isSet || next.messagesWaiting != mVoicemail.messagesWaiting ||
                         !(next.account == mVoicemail.account);
    mVoicemail = std::move(next);
    // Raised after the record is stored, so a listener that reads it back gets the new counts.
    if (differs && mVoicemail.isSet)
        raise(mNotifications.onVoicemailChanged, mId);
}
} // namespace Registrator
