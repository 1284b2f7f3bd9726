// Fuzzes the account object: the input is a provisioned account element as XML text, with global preferences in
// a "globals" child; the account is made, copied and asked for every endpoint and its NAT settings. The
// normalised values keep their ranges, and no header rule can write a header line of its own.
#include "qor_fuzz_support.h"

#include "Account/Registrator_Account.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "rtp/Rtp_Settings.h"

#include <cstdint>
#include <deque>

namespace
{
bool isSafeRule(const Registrator::Account::HeaderRule& rule)
{
    for (char c : rule.name)
        if (c <= ' ' || c == ':' || c >= 0x7F)
            return false;
    for (char c : rule.value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return !rule.method.empty() && !rule.name.empty();
}

void check(const Registrator::Account& account)
{
    QOR_FUZZ_CHECK(account.expiresRefreshFactor >= 1 && account.expiresRefreshFactor <= 100);
    QOR_FUZZ_CHECK(account.keepAlivePeriod >= 5);
    QOR_FUZZ_CHECK(account.nuvelExpires >= 10 && account.nuvelExpires <= 3600);
    QOR_FUZZ_CHECK(account.rtpPortRangeEnd >= account.rtpPortRangeStart + 2);
    QOR_FUZZ_CHECK(account.extProvInterval == 0 || account.extProvInterval >= 30);
    for (const Registrator::Account::MediaProfile* profile : {&account.wifi, &account.cellular})
        QOR_FUZZ_CHECK(profile->jbMinDelay != 0 && profile->jbMaxDelay != 0 && profile->videoMinKbps != 0 &&
                       profile->videoMaxKbps != 0 && profile->videoFps != 0);
    for (const Registrator::Account::HeaderRule& rule : account.headerRules)
        QOR_FUZZ_CHECK(isSafeRule(rule));
    QOR_FUZZ_CHECK(account.selectorPrefix().size() <= 61);
    account.pushRelayRegistrar();
    account.pushRelayHost();
    account.pushRelayTunnelAddress();
    QOR_FUZZ_CHECK(account.pushRelayTransport() == "tcp" || account.pushRelayTransport() == "tls");
    Rtp::Settings settings;
    account.fillNatTraversal(settings);
    QOR_FUZZ_CHECK(int32_t(settings.natTraversal.mode) >= 0 && int32_t(settings.natTraversal.mode) <= 6);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor::xml::tree parsed;
    if (!parsed.parse(qor_fuzz::as_text(data, size)))
        return 0;
    PreferenceKeys::test::TestContainer container;
    std::deque<PreferenceKeys::Key<qor::string>> keys;
    for (const qor::xml::tree& global : parsed.children.get("globals").children)
        if (!container.findKey(global.name))
            keys.emplace_back(container, global.name, qor::string(global.text));
    const Softphone::Account::Xml element(parsed);
    const Registrator::Account account(element, container);
    check(account);
    Registrator::Account copy = Registrator::Account(Softphone::Account::Xml(), container);
    copy = account;
    QOR_FUZZ_CHECK(copy.element == account.element);
    QOR_FUZZ_CHECK(copy.selectorPrefix() == account.selectorPrefix());
    check(copy);
    return 0;
}
