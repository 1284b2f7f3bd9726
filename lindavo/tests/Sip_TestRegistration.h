// A Cisco account of one to three servers over the test agent, the helpers that find and answer what its
// registration sent, and any registration's errors as text.
#pragma once

#include "Sip_TestAgent.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationCisco.h"

#include <set>
#include <string>
#include <vector>

namespace Sip::Test
{
// Each error as "SIP 1 note".
inline std::vector<std::string> registrationErrors(IRegistration& registration)
{
    qor::array<qor::error> list;
    registration.error(list);
    std::vector<std::string> out;
    for (const qor::error& e : list)
        out.push_back(text_of(e.domain) + " " + std::to_string(e.code) + " " + text_of(e.message));
    return out;
}

// Server i sits at 192.0.2.1i:5060 over UDP.
inline std::string serverHost(int index)
{
    return "192.0.2.1" + std::to_string(index);
}

inline qor::xml::trees serverRoute(int index)
{
    qor::xml::trees routes;
    RouteSet::append(routes, addressOf((serverHost(index) + ":5060").c_str()), "udp",
                     RouteSet::outboundProxy | RouteSet::looseRouter);
    return routes;
}

// The device-model tag spelt as given selects the Cisco registration.
inline qor::auto_ptr<Settings> ciscoSettings(int servers, const char* tag = IRegistration::ciscoDeviceModelTag)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.capabilities.set(tag, {});
    settings->routeSet = serverRoute(0);
    for (int i = 1; i < servers; ++i)
        settings->optional.cisco.redundantRouteSets.push_back(serverRoute(i));
    return settings;
}

struct CiscoAccount
{
    explicit CiscoAccount(qor::auto_ptr<Settings> settings) : agent(std::move(settings)), holder(*agent) {}
    explicit CiscoAccount(int servers) : CiscoAccount(ciscoSettings(servers)) {}

    RegistrationCisco& registration() const { return static_cast<RegistrationCisco&>(*holder.registration); }

    // The server a request went to, -1 for another destination.
    static int serverOf(const qor::xml::tree& request)
    {
        const std::string host = attribute_of(request, "host");
        for (int i = 0; i < 10; ++i)
            if (host == serverHost(i))
                return i;
        return -1;
    }
    static bool isPing(const qor::xml::tree& request)
    {
        const qor::xml::tree* params = request.children.find_path("Headers", "Contact-List", "Contact");
        return params && params->children.get("Params").attributes.find_index("cisco-keep-alive") <
                             params->children.get("Params").attributes.size();
    }
    static std::string expiresOf(const qor::xml::tree& request)
    {
        return text_of(request.children.get("Headers").children.get("Expires").text);
    }

    // What went out since the mark, as "REGISTER 0", "PING 1", "UNREGISTER 1" or "REFER 0"; retransmissions
    // are left out.
    std::vector<std::string> sentSince(size_t mark) const
    {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (size_t i = 0; i < agent.sent().size(); ++i) {
            const qor::xml::tree& m = *agent.sent()[i].tree;
            const std::string method = attribute_of(m, "method");
            const qor::xml::tree& headers = m.children.get("Headers");
            if (method.empty() ||
                !seen.insert(text_of(headers.children.get("Call-ID").text) + " " +
                             text_of(headers.children.get("CSeq").text))
                     .second ||
                i < mark)
                continue;
            std::string kind = method;
            if (method == "REGISTER")
                kind = isPing(m) ? "PING" : expiresOf(m) == "0" ? "UNREGISTER" : "REGISTER";
            out.push_back(kind + " " + std::to_string(serverOf(m)));
        }
        return out;
    }
    size_t mark() const { return agent.sent().size(); }

    // The last request of that kind ("REGISTER", "PING", "UNREGISTER", "REFER") to the server.
    const qor::xml::tree* last(const std::string& kind, int server) const
    {
        for (size_t i = agent.sent().size(); i-- > 0;) {
            const qor::xml::tree& m = *agent.sent()[i].tree;
            const std::string method = attribute_of(m, "method");
            if (method.empty() || serverOf(m) != server)
                continue;
            std::string k = method;
            if (method == "REGISTER")
                k = isPing(m) ? "PING" : expiresOf(m) == "0" ? "UNREGISTER" : "REGISTER";
            if (k == kind)
                return &m;
        }
        return nullptr;
    }

    // Answers that request and runs what follows; a 2xx to a REGISTER echoes its Contact.
    bool answer(const std::string& kind, int server, const char* code, const char* phrase,
                const std::function<void(qor::xml::tree&)>& change = {})
    {
        const qor::xml::tree* request = last(kind, server);
        if (!request)
            return false;
        const bool echo = kind == "REGISTER" && code[0] == '2';
        agent.answer(*request, code, phrase, [&](qor::xml::tree& response) {
            if (echo) {
                response["Headers"].children.add(request->children.get("Headers").children.get("Contact-List"));
            }
            if (change)
                change(response);
        });
        agent.run();
        return true;
    }

    Agent agent;
    IRegistration::Holder holder;
};
} // namespace Sip::Test
