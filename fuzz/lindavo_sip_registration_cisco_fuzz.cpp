// Fuzzes the Cisco registration over the tests' agent: the first byte picks the number of servers and the
// account's switches, then each step wishes to be registered or not, answers the last REGISTER or REFER with
// a parsed response (Contact lists, Min-Expires, Retry-After), fails it, moves the clock, changes the network,
// starts or ends a call, resets, or writes the diagnostics. The states stay named, the indices in range, and
// while only the servers answer no request goes again more often than the answers to challenges allow.
#include "Sip_TestRegistration.h"
#include "lindavo_fuzz_resends.h"
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>

namespace
{
using qor::xml::tree;
using Sip::RegistrationCisco;

qor::auto_ptr<Sip::Settings> fuzzedSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::ciscoSettings(switches % 3 + 1);
    Sip::Settings::Optional& optional = settings->optional;
    if (switches & 4)
        optional.capabilities.set("sip.instance", {});
    optional.useRegisterResponseContact = (switches & 8) != 0;
    Sip::Settings::Cisco& cisco = optional.cisco;
    cisco.pauseBetweenActiveServerSelectionCyclesInMilliseconds = 1500;
    cisco.pauseBetweenStandbyServerSelectionCyclesInMilliseconds = 3000;
    cisco.pauseBetweenStandbyServerVerificationCyclesInMilliseconds = 6000;
    cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds = 3000;
    return settings;
}

bool named(qor::array_const_ref<char> text)
{
    return text != qor::array_const_ref<char>("!!!");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::CiscoAccount account(fuzzedSettings(input.take_byte()));
    RegistrationCisco& registration = account.registration();
    uint32_t calls = 0;
    lindavo_fuzz::ResendBound resends(account.agent);
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        // Answers continue an exchange; anything else begins one.
        if (step % 8 != 1 && step % 8 != 2)
            resends.startExchange();
        switch (step % 8) {
        case 0:
            if (argument & 1)
                registration.registerWithServer();
            else
                registration.unregisterFromServer(Sip::Warning::fromCode(argument & 2 ? 399 : 0));
            break;
        case 1:
        case 2: {
            qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192));
            if (!response || account.agent.sent().empty())
                break;
            // An answer the layer matches: a recent request's Via, Call-ID and CSeq.
            const auto& sent = account.agent.sent();
            const size_t back = step % 8 == 1 ? 0 : size_t(argument % 4);
            const tree& last = sent[sent.size() - 1 - std::min(back, sent.size() - 1)].tree->children.get("Headers");
            tree& headers = (*response)["Headers"];
            for (const char* name : {"Via-List", "Call-ID", "CSeq"})
                headers[name] = last.children.get(name);
            account.agent.deliverResponse(std::move(response));
            break;
        }
        case 3:
            account.agent.advance(std::chrono::milliseconds(int64_t(argument) * 250));
            break;
        case 4:
            account.agent->networkParametersChanged();
            break;
        case 5:
            if (argument & 1) {
                account.agent->callStarted();
                ++calls;
            } else if (calls > 0) {
                account.agent->callEnded();
                --calls;
            }
            break;
        case 6:
            registration.reset();
            break;
        default: {
            tree element(qor::stable_string::intern("Registration"));
            registration.toLoggingXml(element);
            QOR_FUZZ_CHECK(element.children.get("ExecutionHistory").children.size() <= 128);
            break;
        }
        }
        account.agent.run();
        resends.check();
        QOR_FUZZ_CHECK(named(Sip::IRegistration::stateName(registration.state())));
        QOR_FUZZ_CHECK(named(RegistrationCisco::nameOf(registration.controllerState())));
        QOR_FUZZ_CHECK(named(RegistrationCisco::nameOf(registration.failoverState())));
        QOR_FUZZ_CHECK(named(RegistrationCisco::nameOf(registration.fallbackState())));
        for (int32_t index : {registration.activeServer(), registration.standbyServer(), registration.fallbackServer()})
            QOR_FUZZ_CHECK(index == RegistrationCisco::none || (index >= 0 && index < registration.serverCount()));
        QOR_FUZZ_CHECK(registration.actualExpires() >= 0);
    }
    return 0;
}
