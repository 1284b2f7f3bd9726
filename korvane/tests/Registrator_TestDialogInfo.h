// The busy-lamp side of the registration tests: a bridge that records what the dialog subscription agents hand
// their owner, a SIP agent with a state the test sets, and the peer's side of dialog SUBSCRIBEs and NOTIFYs on the
// recording transport.
#pragma once

#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_DialogSubscriptionAgent.h"
#include "siphone/Siphone_UserAgent.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Registrator::test
{
using SipPhone = Siphone::UserAgent<Siphone::Sip>;

// "<entity> <error name>" and "<type name> <entity>" of what reached it, in order; NOTIFYs as their bodies.
class DialogTestBridge final : public DialogSubscriptionAgent::AgentBridge
{
public:
    DialogTestBridge(const Account& owner, SipPhone* phone, std::vector<std::string>& journal)
        : account(owner), ua(phone), log(journal)
    {
    }

    const Account* getAccount() override { return &account; }
    AgentState getCurrentState() override { return state; }
    SipPhone* findSiphone() override { return ua; }
    void onEntityError(const qor::stable_string& entity, EntityError error) override
    {
        log.push_back(text(entity) + " " + text(entityErrorName(error)));
    }
    void onDialogNotify(qor::auto_ptr<qor::xml::tree> contentType, qor::string body) override
    {
        log.push_back("notify " + text(contentType->attributes.get("type").value) + " " + text(body));
    }
    void handleIncomingDialogInfo(const DialogInfoUpdate& update) override
    {
        log.push_back(text(updateTypeName(update.type)) + " " + text(update.entity) + " " + text(update.accountId));
    }

    const Account& account;
    SipPhone* ua;
    std::vector<std::string>& log;
    AgentState state = AgentState::Registered;
};

// The SIP agent in the state set here, over its own phone user agent, or over one that the test owns (it must
// outlive the agent) where the test routes that one to a server itself.
class DialogInfoTestAgent : public Agent
{
public:
    DialogInfoTestAgent(Softphone::Context& context, AgentController* controller, PresenceHolder* presence,
                        const Account& account, SipPhone* phone = nullptr)
        : Agent(context, qor::array_const_ref<char>(account.id), controller, account, presence), ua(phone)
    {
    }
    DialogInfoTestAgent(Engine& engine, const Account& account)
        : DialogInfoTestAgent(engine.context, &engine.controller, &engine.presence, account)
    {
    }

    SipPhone* findSiphone() override { return ua ? ua : Agent::findSiphone(); }
    SipPhone* siphone() override { return ua ? ua : Agent::siphone(); }
    AgentState getCurrentState() const override { return state; }

    SipPhone* ua;
    AgentState state = AgentState::Registered;
};

// A "blf" child element with one entry per URI.
inline std::string blfList(const std::vector<std::string>& uris)
{
    std::string out = "<blf>";
    for (const std::string& uri : uris)
        out += "<entry><uri>" + uri + "</uri></entry>";
    return out + "</blf>";
}

inline std::string headerText(const qor::xml::tree& message, const char* name)
{
    return text(message.children.get("Headers").children.get(name).text);
}

// The SUBSCRIBEs the user agent sent, each once without its retransmissions, oldest first.
inline std::vector<const qor::xml::tree*> subscribesSent(const Engine& engine)
{
    std::vector<const qor::xml::tree*> out;
    std::set<std::string> seen;
    for (const qor::xml::tree* sent : engine.sip.sentWith("SUBSCRIBE"))
        if (seen.insert(headerText(*sent, "Call-ID") + " " + headerText(*sent, "CSeq")).second)
            out.push_back(sent);
    return out;
}

// The request URIs of those SUBSCRIBEs.
inline std::vector<std::string> subscribedUris(const Engine& engine)
{
    std::vector<std::string> out;
    for (const qor::xml::tree* sent : subscribesSent(engine))
        out.push_back(text(sent->attributes.get("uri").value));
    return out;
}

// The peer answers the SUBSCRIBE; a 2xx names its tag "peer-tag" and a Contact.
inline void answerSubscribe(Engine& engine, const qor::xml::tree& subscribe, const char* code, const char* phrase)
{
    engine.sip.answer(subscribe, code, phrase, [code](qor::xml::tree& response) {
        if (code[0] == '2') {
            Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
            response["Headers"]["Expires"].text = qor::stable_string::intern("600");
        }
    });
    engine.run();
}

// The peer's NOTIFY in the dialog of an answered SUBSCRIBE; an empty type sends no Content-Type.
inline void notifyInDialog(Engine& engine, const qor::xml::tree& subscribe, int cseq, const std::string& type,
                           const std::string& body, const std::string& state = "active;expires=600")
{
    const qor::xml::tree& headers = subscribe.children.get("Headers");
    const std::string ourTag = text(headers.children.get("From").children.get("Params").attributes.get("tag").value);
    const std::string message =
        "NOTIFY sip:alice@192.0.2.10:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-" +
        std::to_string(cseq) + ourTag +
        "\r\nMax-Forwards: 70\r\nFrom: <sip:server@example.com>;tag=peer-tag\r\nTo: "
        "<sip:alice@example.com>;tag=" +
        ourTag + "\r\nCall-ID: " + headerText(subscribe, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) +
        " NOTIFY\r\nContact: <sip:server@192.0.2.5:5060>\r\nEvent: dialog\r\n"
        "Subscription-State: " +
        state + "\r\n" + (type.empty() ? std::string() : "Content-Type: " + type + "\r\n") +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(engine.sip.deliverRequestText(message)) << message;
    engine.run();
}

// A dialog-info document of the entity with its dialogs, each "id state direction" (direction may be "-").
inline std::string dialogInfo(const std::string& entity, int version, const std::string& state,
                              const std::vector<std::string>& dialogs = {})
{
    std::string out = "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"" +
                      std::to_string(version) + "\" state=\"" + state + "\" entity=\"" + entity + "\">";
    for (const std::string& dialog : dialogs) {
        const size_t first = dialog.find(' ');
        const size_t second = dialog.find(' ', first + 1);
        const std::string direction = dialog.substr(second + 1);
        out += "<dialog id=\"" + dialog.substr(0, first) + "\"" +
               (direction == "-" ? std::string() : " direction=\"" + direction + "\"") + "><state>" +
               dialog.substr(first + 1, second - first - 1) + "</state><local><identity>" + entity +
               "</identity></local><remote><identity>sip:carol@example.com</identity></remote></dialog>";
    }
    return out + "</dialog-info>";
}
} // namespace Registrator::test
