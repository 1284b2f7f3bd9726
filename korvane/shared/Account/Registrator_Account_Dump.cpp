#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "text/qor_net_address_text.h"

#include <algorithm>

namespace Registrator
{
namespace
{
// Values that other engine parts write into the element to remember state; never a change of the account.
constexpr const char* bookkeepingKeys[] = {"lastExtProvDate", "lastExtProvMod", "broadsoft.lastRefresh",
                                           "sipRegistrationState"};

bool isBookkeeping(qor::array_const_ref<char> name) noexcept
{
    return std::any_of(std::begin(bookkeepingKeys), std::end(bookkeepingKeys),
                       [&](const char* key) { return name == key; });
}

const char* oneZero(bool flag) noexcept
{
    return flag ? "1" : "0";
}
} // namespace

void Account::dump() const
{
    qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION);
    if (!log.entry)
        return;
    const qor::stable_string& selector = getSelector();
    const PreferenceKeys::BasicKey* globalMode = mKeys->findKey("icm");
    log.message("Account dump");
    log.attribute("id", id)
        .attribute("username", username)
        .attribute("auth username", authUsername)
        .attribute("domain", host.text())
        .attribute("proxyServer", proxy.text())
        .attribute("proxyIP", qor::network::ipv4_to_text(proxy.ipv4).view())
        .attribute("natTraversalMode", natTraversal)
        .attribute("stunServer", stunServer().address.text())
        .attribute("stunUser", stunUsername)
        .attribute("contactIP", contactIp)
        .attribute("codecOrderWiFi", wifi.codecOrder)
        .attribute("codecOrder3G", cellular.codecOrder)
        .attribute("vCodecOrderWiFi", wifi.videoCodecOrder)
        .attribute("vCodecOrder3G", cellular.videoCodecOrder)
        .attribute("transport", transport)
        .attribute("listen", listeningPort)
        .attribute("sel", qor::array_const_ref<char>(selector.data(), std::min(selector.size(), 8)))
        .attribute("voicemailNumber", voiceMailNumber)
        .attribute("mustUnregister", oneZero(nuvelMustUnregister))
        .attribute("codecTimes", qor::formatted("%{},%{},%{},%{}", wifi.ptime, cellular.ptime,
                                                wifi.forcePtime ? "yes" : "no", cellular.forcePtime ? "yes" : "no"))
        .attribute("honorTheirCodecList",
                   qor::formatted("%{},%{}", oneZero(wifi.honorTheirCodecList), oneZero(cellular.honorTheirCodecList)));
    if (outboundProxyEnabled)
        log.attribute("outbound proxy", outboundProxyHost.text());
    log.attribute("keepAlive", oneZero(keepAlive))
        .attribute("keepAlivePeriod", keepAlivePeriod)
        .attribute("incoming calls", Softphone::IncomingCallsMode::toString(incomingCallsMode))
        .attribute("incoming calls global",
                   Softphone::IncomingCallsMode::toString(Softphone::IncomingCallsMode::fromString(
                       globalMode ? globalMode->getString() : qor::stable_string())));
}

const NumberRewriting::Rewriter& Account::rules() const
{
    // Every number an account sends or dials asks the rules: parsed once, compared with the property each time.
    const qor::xml::tree& source = element.children.get("rewriting");
    if (!mParsedRules || !(mParsedRules->source == source)) {
        qor::shared_ptr<ParsedRules> parsed = qor::make_shared<ParsedRules>();
        parsed->source = source;
        parsed->rules.load(source);
        mParsedRules = std::move(parsed);
    }
    return mParsedRules->rules;
}

const NumberRewriting::Context& Account::rewritingContext() const noexcept
{
    static const NumberRewriting::EmptyContext unknown;
    return numberRewritingContext ? *numberRewritingContext : unknown;
}

qor::string Account::rewriteNumber(qor::array_const_ref<char> number) const
{
    return rules().rewrite(number, rewritingContext()).number;
}

qor::string Account::rewriteTarget(const NumberRewriting::Rewriter& rewriter, const qor::dialable_address& target) const
{
    if (target.kind() != qor::dialable_address::number)
        return target.text();
    return rewriteNumber(rewriter.rewrite(target.text(), rewritingContext()).number);
}

bool Account::rewritingDialsOut(qor::array_const_ref<char> number, bool& value) const
{
    return rules().shouldDialOut(number, rewritingContext(), value);
}

bool Account::rewritingDialAction(qor::array_const_ref<char> number, qor::string& action) const
{
    return rules().dialActionOverride(number, action, rewritingContext());
}

bool Account::rewritingLocationPolicy(qor::array_const_ref<char> number, qor::string& policy) const
{
    return rules().locationPolicyOverride(number, policy, rewritingContext());
}

bool Account::rewritingRecordsCall(qor::array_const_ref<char> number) const
{
    return rules().shouldRecordCall(number, rewritingContext());
}

bool Account::equals(const Account& other) const
{
    return global == other.global && incomingCallsMode == other.incomingCallsMode && sameDocument(other);
}

bool Account::sameDocument(const Account& other) const
{
    if (!(element.attributes.get("disabled").value == other.element.attributes.get("disabled").value))
        return false;
    // Documents whose children are equal one by one, bookkeeping aside, are the same even where a key repeats.
    const qor::xml::trees& mine = element.children;
    const qor::xml::trees& theirs = other.element.children;
    if (mine == theirs)
        return true;
    bool pairwise = mine.size() == theirs.size();
    for (int32_t i = 0; pairwise && i < mine.size(); ++i)
        pairwise = mine[i] == theirs[i] || (mine[i].name == theirs[i].name && isBookkeeping(mine[i].name));
    if (pairwise)
        return true;
    static const qor::xml::tree none;
    for (const qor::xml::tree& child : element.children) {
        if (isBookkeeping(child.name))
            continue;
        const int32_t index = other.element.children.find_next(child.name, -1);
        if (!(child == (index < 0 ? none : other.element.children[index])))
            return false;
    }
    for (const qor::xml::tree& child : other.element.children)
        if (!isBookkeeping(child.name) && element.children.find_next(child.name, -1) < 0)
            return false;
    return true;
}
} // namespace Registrator
