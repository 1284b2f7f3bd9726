// Fuzzes what an external provisioning source sends into an account: the first byte picks JSON or XML, the
// provisioning document or a BroadSoft device configuration, and whether the merge is validated; the rest is
// the server's answer. A device configuration reads into the fixed account entries; the document's "account"
// merges into a stored SIP account over the factory's defaults. A validated merge that is refused leaves the
// account as it was, and one that is taken passes the validators again; either way the account keeps its type.
#include "Registrator_TestEngine.h"
#include "qor_fuzz_support.h"

#include "Account/Account_Factory.h"
#include "Account/Account_Xml.h"
#include "Mergeable/Mergeable_Validator.h"
#include "Provisioning/Provisioning_BsftExtProvAgent.h"
#include "Provisioning/Provisioning_ExternalAccount.h"
#include "WebService/WebService_Response.h"

#include <cstdint>

namespace
{
using view = qor::array_const_ref<char>;
using qor::xml::tree;

const char* const entries[] = {"username",     "password", "displayName", "authUsername",
                               "authPassword", "host",     "proxy",       "transport"};

void checkDeviceAccount(const tree& account)
{
    int32_t at = 0;
    if (!account.children.empty() && account.children[0].name.view() == view("conferencingEnabled")) {
        const view enabled = account.children[0].text;
        QOR_FUZZ_CHECK(enabled == view("0") || enabled == view("1"));
        at = 1;
    }
    QOR_FUZZ_CHECK(account.children.size() == at + int32_t(std::size(entries)));
    for (const char* name : entries)
        QOR_FUZZ_CHECK(account.children[at++].name.view() == view(name));
    const view transport = account.children.get("transport").text;
    QOR_FUZZ_CHECK(transport == view("tcp") || transport == view("tls+sip:") || transport == view("udp"));
}

void merge(Softphone::Context& context, const tree& incoming, bool validate)
{
    Softphone::Account::Factory& factory = context.getAccountFactory();
    tree account = factory.getDefaults(Softphone::Account::Type::sip);
    account.attributes["id"] = qor::stable_string::intern("fuzz");
    const tree before = account;
    const bool taken = Softphone::Provisioning::applyExternalAccount(context, account, incoming, 784111777, validate);
    if (!taken) {
        QOR_FUZZ_CHECK(validate && account == before);
        return;
    }
    Softphone::Account::Xml merged(account);
    QOR_FUZZ_CHECK(merged.getType() == Softphone::Account::Type::sip);
    QOR_FUZZ_CHECK(account.children.find_next("lastExtProvDate", -1) >= 0);
    if (validate) {
        Softphone::Mergeable::Validator::Failure failure;
        QOR_FUZZ_CHECK(Softphone::Mergeable::validate(merged, factory.getValidators(merged.getType()), failure));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32768)
        return 0;
    // Made once: a context per input would cost more than the merges.
    static Registrator::test::Engine* engine = new Registrator::test::Engine;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    qor::array<Softphone::WebService::Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string(choice & 1 ? "application/json" : "application/xml")});
    Softphone::WebService::Response response(qor::string("HTTP/1.1"), qor::string("200"), qor::string("OK"),
                                             std::move(headers), qor::array<unsigned char>(in.rest_bytes()));
    const bool validate = (choice & 4) == 0;
    if (choice & 2) {
        const tree account = Softphone::Provisioning::readDeviceConfiguration(response.toXml());
        checkDeviceAccount(account);
        merge(engine->context, account, validate);
    } else if (const tree* account = Softphone::Provisioning::accountElementOf(response.toXml())) {
        merge(engine->context, *account, validate);
    }
    engine->run();
    return 0;
}
