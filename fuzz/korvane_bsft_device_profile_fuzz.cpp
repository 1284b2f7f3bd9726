// Fuzzes what a BroadSoft server sends a device-profile run: an XSI device list (up to the first NUL) and a device
// configuration file (the rest), each as the body of a 200 answer over a scripted connection. The first byte picks
// the device type asked for and whether the file answer is a 304. A run reports once, or once more for each device
// whose request could not start; an account comes only with an Updated report and holds the fixed entries, then the
// three "broadsoft." ones.
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"
#include "qor_test_sockets.h"

#include "Provisioning/Provisioning_BsftExtProvAgent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::Provisioning::BsftExtProvAgent;
using Type = BsftExtProvAgent::Result::Type;

struct World
{
    World() { factory->initial_flags = 0; }

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 comm{{factory, {}, {}}, dispatcher};
};

std::string ok(view body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: close\r\n\r\n" +
           std::string(body.data(), size_t(body.size()));
}

// The answer into the newest connection, if one was made since `before`, then the loop until nothing moves.
void answer(World& w, size_t before, const std::string& bytes)
{
    if (w.factory->made.size() <= before)
        return;
    qor::test::scripted_platform& socket = w.factory->last();
    socket.incoming.push_back(bytes);
    socket.data_ends_stream = true;
    socket.change(0);
    for (int round = 0; round < 64; ++round)
        qor::test::run_ready();
}

void checkAccount(const qor::xml::tree& account)
{
    static const char* const entries[] = {
        "username", "password",  "displayName",   "authUsername",       "authPassword",      "host",
        "proxy",    "transport", "broadsoft.url", "broadsoft.username", "broadsoft.password"};
    int32_t at = account.children.size() > 0 && account.children[0].name.view() == view("conferencingEnabled") ? 1 : 0;
    QOR_FUZZ_CHECK(account.children.size() == at + int32_t(std::size(entries)));
    for (const char* name : entries)
        QOR_FUZZ_CHECK(account.children[at++].name.view() == view(name));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 32768)
        return 0;
    static World* world = new World;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const view devices = in.take_until('\0', 16384);
    const view configuration = in.rest_text();

    Softphone::WebService::Request request;
    request.url = "http://192.0.2.1:8080/xsi";
    request.method = Softphone::WebService::Method::Get;
    request.authUsername = "alice";
    request.authPassword = "secret";
    request.valid = true;
    std::vector<Type> reports;
    {
        BsftExtProvAgent agent(world->comm, request, choice & 1 ? view("Desk") : view(), {});
        if (!agent.start(
                [&](Type type, const qor::xml::tree& account) {
                    reports.push_back(type);
                    if (type == Type::Updated)
                        checkAccount(account);
                    else
                        QOR_FUZZ_CHECK(account.children.empty());
                },
                qor::xml::tree(qor::stable_string::intern("account"))))
            return 0;
        qor::test::run_ready();
        answer(*world, 0, ok(devices));
        const size_t made = world->factory->made.size();
        answer(*world, made - 1,
               choice & 2 ? std::string("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n") : ok(configuration));
        if (!reports.empty()) {
            for (size_t index = 0; index + 1 < reports.size(); ++index)
                QOR_FUZZ_CHECK(reports[index] == Type::Failed);
        }
    }
    qor::test::run_ready();
    world->factory->made.clear();
    return 0;
}
