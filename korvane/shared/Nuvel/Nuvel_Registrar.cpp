#include "Nuvel/Nuvel_Registrar.h"

#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Platform.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "core/qor_percent_encoding.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_protected_container.h"
#include "net/qor_http_client.h"
#include "text/qor_dialable_address.h"
#include "text/qor_xml_tree.h"

#include <algorithm>

namespace Softphone::Nuvel
{
namespace
{
using Text = qor::array_const_ref<char>;
using In = Registrar::Inputs;

constexpr int32_t dataSaltSize = 12;
constexpr int32_t keySize = 16;

qor::array_const_ref<unsigned char> bytesOf(Text text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool put(qor::string& out, Text value)
{
    out = qor::string(value);
    return true;
}

bool putFlag(qor::string& out, bool on)
{
    return put(out, on ? "1" : "0");
}

bool putNumber(qor::string& out, int64_t value)
{
    out = qor::formatted("%{}", value);
    return true;
}

bool putLower(qor::string& out, Text value)
{
    out = qor::string();
    for (const char c : value)
        out.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c, 1);
    return true;
}

bool putXml(qor::string& out, const qor::xml::tree& element)
{
    out = element.to_string(true);
    return true;
}

const PreferenceKeys::Keys* keysOf(const In& in)
{
    return in.engine.getPreferenceKeys();
}

void setAttribute(qor::xml::tree& element, Text name, Text value)
{
    element.attributes[name] = value;
}

bool cisco(const In& in, qor::string& out)
{
    const Registrator::Account& a = in.account;
    if (a.ciscoModelId.empty())
        return false;
    qor::xml::tree element(qor::stable_string::intern("Cisco"));
    setAttribute(element, "EnableFeatureHold", a.ciscoHold ? "Yes" : "No");
    setAttribute(element, "EnableSessionPersistency", a.ciscoSessionPersistency ? "Yes" : "No");
    const struct
    {
        const char* name;
        int32_t value;
    } pauses[] = {
        {"PauseBetweenActiveServerSelectionCyclesInMilliseconds", a.ciscoPauseBetweenActiveServerSelectionCycles},
        {"PauseBetweenStandbyServerSelectionCyclesInMilliseconds", a.ciscoPauseBetweenStandbyServerSelectionCycles},
        {"PauseBetweenStandbyServerVerificationCyclesInMilliseconds",
         a.ciscoPauseBetweenStandbyServerVerificationCycles},
        {"PauseBetweenFallbackServerSelectionCyclesInMilliseconds", a.ciscoPauseBetweenFallbackServerSelectionCycles},
    };
    for (const auto& pause : pauses)
        setAttribute(element, pause.name, qor::formatted("%{}", pause.value));
    qor::xml::tree& sets = element.children.add(qor::stable_string::intern("RedundantRouteSets"));
    for (const qor::xml::trees& routes : a.ciscoRedundantRouteSets) {
        qor::xml::tree& set = sets.children.add(qor::stable_string::intern("RouteSet"));
        for (const qor::xml::tree& route : routes)
            set.children.add(route);
    }
    setAttribute(element, "ModelId", a.ciscoModelId);
    return putXml(out, element);
}

bool dndHours(const In& in, qor::string& out)
{
    DoNotDisturb::Schedule schedule;
    schedule.load(in.account.element.children.get(qor::stable_string::intern("doNotDisturb")));
    schedule.append(in.engine.globalDndSchedule());
    qor::xml::tree element(qor::stable_string::intern("DndHours"));
    schedule.save(element);
    return putXml(out, element);
}

bool forwardingNumber(const In& in, qor::string& out)
{
    if (in.account.forwardingEnabled && !in.account.forwardingNumber.text().empty())
        return put(out, in.account.forwardingNumber.text());
    const PreferenceKeys::Keys* keys = keysOf(in);
    if (keys && keys->forwardingEnabled.get())
        return put(out, qor::dialable_address::parse(keys->forwardingNumber.get()).text());
    return put(out, "");
}

bool doNotDisturbResponse(const In& in, qor::string& out)
{
    qor::xml::tree element(qor::stable_string::intern("SipResponse"));
    setAttribute(element, "Code", qor::formatted("%{}", in.account.incomingCallResponseOnDoNotDisturbCode));
    setAttribute(element, "Phrase", in.account.incomingCallResponseOnDoNotDisturbPhrase);
    setAttribute(element, "Warning", "Rejected because of Do Not Disturb policy.");
    return putXml(out, element);
}

bool nonStandardHeaders(const In& in, qor::string& out)
{
    qor::xml::tree element(in.account.element.children.get(qor::stable_string::intern("headers")));
    if (element.name.empty())
        element.name = qor::stable_string::intern("headers");
    if (in.account.nortelProxyRequire) {
        qor::xml::tree& header = element.children.add(qor::stable_string::intern("header"));
        setAttribute(header, "method", "*");
        setAttribute(header, "name", "Proxy-Require");
        setAttribute(header, "value", "com.nortelnetworks.firewall");
    }
    return putXml(out, element);
}

// The communicator shows none of its TLS options: the element goes empty.
bool tlsOptions(const In&, qor::string& out)
{
    return putXml(out, qor::xml::tree(qor::stable_string::intern("TlsOptions")));
}

// The tone manager's lookup by account and kind is not there yet: it resolves nothing.
bool noRingtone(const In&, qor::string&)
{
    return false;
}

Text property(const In& in, const char* key)
{
    return in.account.property(key);
}

#define NUVEL_FIELD(key, body, checked)                                                                                \
    {                                                                                                                  \
        key, []([[maybe_unused]] const In& in, qor::string& out) -> bool { body; }, checked                            \
    }

const Registrar::Field fieldTable[] = {
    NUVEL_FIELD("allowMessage", return putFlag(out, in.account.allowMessage), true),
    NUVEL_FIELD("appid", return put(out, in.engine.getApplicationId()), false),
    {"cisco", &cisco, true},
    NUVEL_FIELD("deviceTag", if (property(in, "taglessSelector") == Text("1")) return false;
                return put(out, in.engine.deviceIdentity(in.account.element).deviceTag()), true),
    NUVEL_FIELD("discoverGlobalIP", return putFlag(out, !in.account.pushNat), true),
    {"dndHours", &dndHours, true},
    NUVEL_FIELD("domain", return putLower(out, property(in, "host")), true),
    NUVEL_FIELD("enableDnsAaaa", return putFlag(out, in.account.allowDnsAaaaOnNuvel), true),
    NUVEL_FIELD("enableKeepAlive", return putFlag(out, in.account.keepAliveOnNuvel), true),
    NUVEL_FIELD("enableToHeaderMismatch", return putFlag(out, in.account.allowToHeaderMismatch), true),
    NUVEL_FIELD("enableUdpMessagesFromUnknownAddresses", return putFlag(out, in.account.udpFromUnknownAddresses), true),
    NUVEL_FIELD("enableUdpPingsToAllKnownAddresses", return putFlag(out, in.account.udpPingsToAllKnownAddresses), true),
    NUVEL_FIELD("expires", return put(out, in.account.expires), true),
    NUVEL_FIELD("expiresRefreshFactor", return putNumber(out, in.account.expiresRefreshFactor), true),
    {"forwardingNumber", &forwardingNumber, true},
    NUVEL_FIELD("gruuUuid", if (!in.account.useGruu || in.account.gruuUuid.empty()) return false;
                return put(out, in.account.gruuUuid), true),
    NUVEL_FIELD("gruuRegId", if (!in.account.useGruu || in.account.gruuRegId.empty()) return false;
                return put(out, in.account.gruuRegId), true),
    NUVEL_FIELD("immediateDnd", const PreferenceKeys::Keys* keys = keysOf(in);
                return putFlag(out, in.account.immediateDnd || (keys && keys->immediateDnd.get())), true),
    NUVEL_FIELD("incomingCallNotAnsweredMaxAgeInSeconds",
                return putNumber(out, in.account.incomingCallNotAnsweredMaxAgeOnNuvelInSeconds), true),
    {"incomingCallResponseOnDoNotDisturb", &doNotDisturbResponse, true},
    NUVEL_FIELD("keepAlivePeriodInSeconds", if (!in.account.keepAlive) return false;
                return putNumber(out, in.account.keepAlivePeriod), true),
    NUVEL_FIELD("language", return put(out, Platform::localeName()), true),
    NUVEL_FIELD("mustUnregister", return putFlag(out, in.account.nuvelMustUnregister), true),
    NUVEL_FIELD("outboundProxyServer", if (!in.account.outboundProxyEnabled) return false;
                return putLower(out, property(in, "outboundProxy_host")), true),
    NUVEL_FIELD("outboundProxyTransport", if (!in.account.outboundProxyEnabled) return false;
                return put(out, in.account.outboundProxyTransport), true),
    NUVEL_FIELD("providerCode", const PreferenceKeys::Keys* keys = keysOf(in);
                return put(out, keys ? Text(keys->activationCode.get()) : Text()), true),
    NUVEL_FIELD("proxyPassword", return put(out, in.account.pushRelayPassword()), true),
    NUVEL_FIELD("proxyServer", return putLower(out, Registrator::Account::pushProxy(in.account.element)), true),
    NUVEL_FIELD("proxyUserName", return put(out, in.account.pushRelayAuthUsername()), true),
    NUVEL_FIELD("pushAnsweredElsewhereCall", return putFlag(out, in.account.saveAndNotifyCallsAnsweredElseWhere), true),
    NUVEL_FIELD("pushMessageSummary", if (!in.account.pushVoicemail) return put(out, "0");
                const PreferenceKeys::Keys* keys = keysOf(in); return putFlag(out, keys && keys->vmcheck.get()), true),
    NUVEL_FIELD("pushMissedCall", const PreferenceKeys::Keys* keys = keysOf(in);
                return putFlag(out, keys && keys->showMissedCallNotifications.get()), true),
    NUVEL_FIELD("pushRegistrationProblem", return putFlag(out, in.account.pushDebug), true),
    {"pushRingtone", &noRingtone, true},
    NUVEL_FIELD("remoteContact", return put(out, in.account.remoteContact), true),
    {"sipNonStandardHeaders", &nonStandardHeaders, true},
    {"smsRingtone", &noRingtone, true},
    NUVEL_FIELD("subscribeForVoicemail", return putFlag(out, in.account.subscribeForVoicemail), true),
    NUVEL_FIELD("textMessagePreview", return put(out, in.account.messagePreview), true),
    NUVEL_FIELD("title", return put(out, in.account.title), true),
    {"tlsOptions", &tlsOptions, true},
    NUVEL_FIELD("transport", return put(out, in.account.transport), true),
    NUVEL_FIELD("useGruu", return putFlag(out, in.account.useGruu), true),
    NUVEL_FIELD("userDisplayName", return put(out, in.account.userDisplayName), true),
    NUVEL_FIELD("userName", return put(out, in.account.pushRelayUsername()), true),
    NUVEL_FIELD("version",
                return put(out, in.engine.replaceUrlParameters("%version%", false, WebService::Encoding::None,
                                                               in.account.element, nullptr)),
                false),
};

#undef NUVEL_FIELD

static_assert(sizeof fieldTable / sizeof fieldTable[0] == 46);

void appendFormField(qor::string& form, Text key, Text value)
{
    if (!form.empty())
        form.append("&");
    qor::percent_encoding::append_encoded(form, qor::formatted("data[%{}]", key));
    form.append("=");
    qor::percent_encoding::append_encoded(form, value);
}
} // namespace

qor::array_const_ref<Registrar::Field> Registrar::fields() noexcept
{
    return qor::array_const_ref<Field>(fieldTable, int32_t(sizeof fieldTable / sizeof fieldTable[0]));
}

qor::string Registrar::checksum(Engine& engine, const Registrator::Account& account)
{
    const Inputs in{account, engine};
    qor::hash::sha1::computer_optimized digest;
    qor::string value;
    for (const Field& field : fields()) {
        if (!field.inChecksum || !field.value(in, value))
            continue;
        digest.update(bytesOf(Text(field.key)));
        digest.update(bytesOf("="));
        digest.update(bytesOf(value));
        digest.update(bytesOf(":"));
    }
    const qor::hash::sha1::digest sum = digest.finish();
    qor::string out;
    out.append_hex(qor::array_const_ref<unsigned char>(sum.data(), int32_t(sum.size())), false);
    return out;
}

qor::array<unsigned char> Registrar::buildBody(Engine& engine, const Registrator::Account& account,
                                               qor::array_const_ref<char> checksum,
                                               qor::array_const_ref<unsigned char> protectionKey)
{
    const Inputs in{account, engine};
    qor::string form;
    qor::string value;
    for (const Field& field : fields())
        if (field.value(in, value))
            appendFormField(form, field.key, value);
    appendFormField(form, "checksum", checksum);
    qor::array<unsigned char> body;
    if (protectionKey.empty()) {
        body.append(bytesOf(form));
    } else if (protectionKey.size() == keySize) {
        qor::protected_container::write_with_key(body, bytesOf(form), protectionKey, dataSaltSize);
    }
    return body;
}

qor::array<unsigned char> Registrar::protectionKey(Engine& engine, const Registrator::Account& account)
{
    const PreferenceKeys::Keys* keys = engine.getPreferenceKeys();
    if (!account.usesLocalPushRelay() || !keys)
        return {};
    return keys->localNuvel.localNuvelCommProtectionKey.get();
}

qor::array<unsigned char> Registrar::registrationBody(Engine& engine, const Registrator::Account& account)
{
    return buildBody(engine, account, checksum(engine, account), protectionKey(engine, account));
}

Registrar::Registrar(Engine& engine) : mEngine(engine) {}

Registrar::~Registrar() = default;

bool Registrar::registerAccount(const Registrator::Account& account, Completion completion)
{
    mCompletion = std::move(completion);
    mChecksum = checksum(mEngine, account);
    const bool local = account.usesLocalPushRelay();
    const qor::array<unsigned char> key = protectionKey(mEngine, account);
    const qor::string url = qor::formatted(local ? "http://%{}/nuvel/register" : "https://%{}/nuvel/register",
                                           account.pushRelayRegistrar());
    qor::network::http::client_options options;
    qor::network::http::headers& defaults = options.request_options.default_headers;
    defaults.set("User-Agent", mEngine.makeUserAgent(account.element));
    if (const qor::string locale = Platform::localeName(); !locale.empty())
        defaults.set("Accept-Language", locale);
    defaults.set("Content-Type", key.empty() ? Text("application/x-www-form-urlencoded")
                                             : Text("application/x-tessaron-protected-www-form-urlencoded"));
    mClient = qor::auto_ptr<qor::network::http::client>(
        new qor::network::http::client(mEngine.getAgentContext(), options, "Nuvel::Registrar"));
    Logging::log(qor::formatted("Nuvel::Registrar\n%{}\n", url));
    qor::array<unsigned char> body = buildBody(mEngine, account, mChecksum, key);
    // A key that cannot seal the form keeps the credentials here.
    const bool started =
        !body.empty() &&
        mClient->post(url, std::move(body), qor::network::http::client::completion(this, &Registrar::onPostDone));
    if (!started) {
        mCompletion = {};
        mClient.reset();
    }
    return started;
}

void Registrar::onPostDone(qor::network::http::client& client)
{
    bool succeeded = false;
    if (client.state() == qor::network::http::client::done) {
        const qor::array_const_ref<unsigned char> body = client.response_body();
        const Text shown(reinterpret_cast<const char*>(body.data()), std::min(body.size(), loggedResponseBytes));
        Logging::log(qor::formatted("Nuvel::Registrar\nPOST finished, retcode = %{} %{}\n%{}\n", client.status_code(),
                                    client.response_head().reason, shown));
        succeeded = client.status_code() == Text("200");
    } else {
        Logging::log("Nuvel::Registrar\nPOST finished with failure\n");
        qor::error_stack errors;
        client.append_error(errors);
        for (qor::error_stack::entry& entry : errors.entries)
            mErrors.push_back(std::move(entry));
    }
    Completion completion = std::move(mCompletion);
    mCompletion = {};
    if (!completion.empty())
        completion(succeeded);
}
} // namespace Softphone::Nuvel
