// Fuzzes Graph pages through the communicator. An even first byte merges the rest as one page into a pass's
// message twice: exactly the page's dictionaries, in order, and the page's delta link. An odd one runs a pass (bit
// 1 a clone, bit 2 the folder list refused) over stored delta links, lines "id" or "id link" up to a NUL, then
// answers framed as a byte picking the open request, a byte picking the outcome and the body up to a NUL. Every
// request goes to the Graph host over https with the token, no agent asks for an address twice, a changed folder
// list starts a clone instead of a fetch, each folder starts from its stored Graph link or its initial one, and a
// pass ends in at most one result, holding every folder page's dictionaries.
#include "Communication_TestContacts.h"
#include "qor_fuzz_support.h"

#include "Communication/Communication_Office365Communicator.h"
#include "text/qor_json.h"
#include "text/qor_uri.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::Communication::Office365Communicator;
using Softphone::Communication::test::Wire;
using namespace std::chrono_literals;

const std::string graph = "https://graph.test";
const char* const token = "Accept:application/json\nAuthorization:Bearer tok";

void mergePage(qor::array_const_ref<char> body)
{
    using Message = Office365Communicator::ResponseMessage;
    qor::json::dict page;
    if (!page.parse(body))
        return;
    Message message;
    message.append(page);
    message.append(page);
    qor::array<const qor::json::value*> dicts;
    if (const qor::json::value* items = page.find("value"); items && items->kind() == qor::json::value_kind::array)
        for (const qor::json::value& item : items->get_array())
            if (item.kind() == qor::json::value_kind::dict)
                dicts.push_back(&item);
    const qor::json::array& merged = message.data.get("value").get_array();
    QOR_FUZZ_CHECK(merged.size() == 2 * dicts.size());
    for (int32_t i = 0; i < merged.size(); ++i)
        QOR_FUZZ_CHECK(merged[i] == *dicts[i % dicts.size()]);
    QOR_FUZZ_CHECK(message.deltaLink == page.get("@odata.deltaLink").get_string());
    message.clear();
    QOR_FUZZ_CHECK(message.data.get("value").kind() == qor::json::value_kind::array &&
                   message.data.get("value").get_array().empty());
}

// The only addresses that may carry the token: https on the Graph host and port, no user part.
bool onGraph(const std::string& link)
{
    qor::uri::parts parts;
    qor::uri::split(parts, Registrator::test::ref(link));
    using view = qor::array_const_ref<char>;
    return view::equals_nocase(parts.scheme, "https") && view::equals_nocase(parts.host, "graph.test") &&
           (parts.port.empty() || parts.port == view("443")) && parts.user.empty() && parts.password.empty();
}

// Which agent sent each request of the wire, and the addresses each agent asked for (as the agent's templates,
// "%" and "*" doubled); agent 0 lists the folders.
struct Chains
{
    std::vector<size_t> owner;
    std::vector<std::vector<std::string>> urls;
};

class ChainAgent : public Softphone::Communication::test::WireAgent
{
public:
    ChainAgent(Wire& wire, Chains& chains, qor::network::communicator2& network,
               const Softphone::WebService::Request& request, qor::array_const_ref<char> accountId)
        : WireAgent(wire, network, request, accountId), mWire(wire), mChains(chains), mSerial(chains.urls.size())
    {
        chains.urls.emplace_back();
    }
    using WireAgent::doStart;
    bool doStart(Completion completion, const Softphone::WebService::Parameters* params,
                 qor::network::http::cookie_jar* cookies, const Softphone::WebService::Files* files) override
    {
        if (!WireAgent::doStart(std::move(completion), params, cookies, files))
            return false;
        const Wire::Sent& sent = mWire.sent.back();
        QOR_FUZZ_CHECK(onGraph(sent.url));
        QOR_FUZZ_CHECK(sent.headers == token);
        std::vector<std::string>& mine = mChains.urls[mSerial];
        QOR_FUZZ_CHECK(std::find(mine.begin(), mine.end(), sent.url) == mine.end());
        mine.push_back(sent.url);
        mChains.owner.push_back(mSerial);
        return true;
    }

private:
    Wire& mWire;
    Chains& mChains;
    const size_t mSerial;
};

class Communicator : public Softphone::Communication::test::Contacts
{
public:
    Communicator(Softphone::OAuth::Office365AccountManager& manager, CallbackReceiver& receiver, Wire& wire,
                 Chains& chains)
        : Contacts(manager, receiver, &wire), mWire(wire), mChains(chains)
    {
    }

protected:
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Softphone::WebService::Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new ChainAgent(mWire, mChains, accountManager().engine().getAgentContext(), request, accountId));
    }

private:
    Wire& mWire;
    Chains& mChains;
};

// The receiver's events, with the number of items of each result.
struct Receiver : Softphone::Communication::test::Receiver
{
    void onCloneResult(const qor::json::dict& result) override
    {
        Softphone::Communication::test::Receiver::onCloneResult(result);
        counts.push_back(result.get("value").get_array().size());
    }
    void onPullResult(const qor::json::dict& result) override
    {
        Softphone::Communication::test::Receiver::onPullResult(result);
        counts.push_back(result.get("value").get_array().size());
    }
    std::vector<int32_t> counts;
};

int32_t dictCount(const qor::json::dict& page)
{
    int32_t count = 0;
    if (const qor::json::value* items = page.find("value"); items && items->kind() == qor::json::value_kind::array)
        for (const qor::json::value& item : items->get_array())
            count += item.kind() == qor::json::value_kind::dict;
    return count;
}

// Made once: an engine per input would cost more than the pass.
Registrator::test::Engine& engine()
{
    static Registrator::test::Engine* made = [] {
        auto* out = new Registrator::test::Engine;
        out->context.createSettingsProviders();
        return out;
    }();
    return *made;
}

void runPass(uint8_t choice, qor_fuzz::input_cursor& in)
{
    Registrator::test::Engine& bench = engine();
    PreferenceKeys::Office365Keys& keys = bench.context.getPreferenceKeys()->office365;
    keys.office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
    keys.office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
    keys.office365IsCloned.set(true);
    auto& context = bench.context;
    Softphone::OAuth::Office365AccountManager manager(
        context, [&context] { return context.getSettingsProviders()->office365Settings(); }, nullptr,
        Softphone::OAuth::Office365Endpoints{"https://login.test", qor::string(Registrator::test::ref(graph))});
    manager.reloadSettings();
    manager.resetContactsDeltaLinks();
    const std::string stored = text(in.take_until('\0', 4096));
    for (size_t at = 0, lines = 0; at < stored.size() && lines < 8; ++lines) {
        const size_t end = std::min(stored.find('\n', at), stored.size());
        const std::string line = stored.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        const std::string id = line.substr(0, space);
        const std::string link = space == std::string::npos ? graph + "/d/" + id + "?t=1" : line.substr(space + 1);
        if (!id.empty())
            manager.storeContactsDeltaLink(Registrator::test::ref(id), Registrator::test::ref(link));
    }

    Wire wire;
    Chains chains;
    Receiver receiver;
    auto communicator = std::make_unique<Communicator>(manager, receiver, wire, chains);
    wire.refuse = (choice & 4) != 0;
    if (choice & 2)
        communicator->clone();
    else
        communicator->pull();
    wire.refuse = false;
    const std::string folders = text(Softphone::WebService::literalTemplate(manager.getContactFoldersLink()));
    std::map<std::string, std::string> links;
    for (const auto& entry : manager.getContactsDeltaLinks())
        links[text(entry.key)] = text(entry.value);

    std::set<std::string> listed;
    bool listDone = false;
    int32_t folderItems = 0;
    for (int frames = 0; frames < 64 && !in.empty() && !wire.urls().empty(); ++frames) {
        std::vector<size_t> open;
        for (size_t i = 0; i < wire.sent.size(); ++i)
            if (wire.sent[i].completion)
                open.push_back(i);
        const size_t picked = open[size_t(uint8_t(in.take_byte() - '0')) % open.size()];
        const size_t outcome = size_t(uint8_t(in.take_byte() - '0')) % 9;
        const std::string body = text(in.take_until('\0', 65536));
        static const char* const statuses[] = {"200", "201", "304", "400", "401", "410", "500", nullptr, "200"};
        if (!statuses[outcome]) {
            wire.stall(wire.sent[picked].url);
        } else {
            Softphone::WebService::Response response = Softphone::Contacts::test::answer(statuses[outcome], body);
            // An answer that does not read as its type fails the pass as a missing one does.
            if (response.isValid() && statuses[outcome][0] != '4' && statuses[outcome][0] != '5') {
                const qor::json::dict page = response.toJson();
                if (chains.owner[picked] == 0) {
                    for (const qor::json::value& item : page.get("value").get_array())
                        if (const qor::json::value* id = item.get_dict().find("id");
                            item.kind() == qor::json::value_kind::dict && id &&
                            id->kind() == qor::json::value_kind::string)
                            listed.insert(text(id->get_string()));
                    listDone = !page.find("@odata.nextLink");
                } else {
                    folderItems += dictCount(page);
                }
            }
            // The last outcome has the agent refuse whatever this answer starts.
            wire.refuse = outcome == 8;
            wire.complete(wire.sent[picked].url, response);
            wire.refuse = false;
        }
        bench.run();
    }

    // At most one result, alone, holding every folder page's dictionaries.
    const auto results = receiver.counts.size();
    QOR_FUZZ_CHECK(results <= 1);
    if (results == 1) {
        QOR_FUZZ_CHECK(receiver.events.size() == 1);
        QOR_FUZZ_CHECK(receiver.counts[0] == folderItems);
        if (!listed.empty())
            QOR_FUZZ_CHECK(manager.getContactsDeltaLinks().size() == int32_t(listed.size()));
    }
    if (listDone) {
        std::set<std::string> kept;
        for (const auto& [id, link] : links)
            kept.insert(id);
        const bool changed = !links.empty() && !listed.empty() && kept != listed;
        const size_t before = chains.urls.size();
        if (listed.empty())
            QOR_FUZZ_CHECK(results == 1 && receiver.counts[0] == 0);
        if (changed) {
            QOR_FUZZ_CHECK(before == 1 && receiver.events.empty() && !keys.office365IsCloned.get());
        } else if (!listed.empty()) {
            QOR_FUZZ_CHECK(before == 1 + listed.size());
            size_t serial = 1;
            for (const std::string& id : listed) {
                const std::vector<std::string>& asked = chains.urls[serial++];
                if (asked.empty())
                    continue;
                const auto link = links.find(id);
                const bool resumes = link != links.end() && !link->second.empty() && onGraph(link->second);
                const qor::string expected = resumes ? qor::string(Registrator::test::ref(link->second))
                                                     : manager.getContactsLink(Registrator::test::ref(id));
                QOR_FUZZ_CHECK(asked[0] == text(Softphone::WebService::literalTemplate(expected)));
            }
        }
        // The clone of a changed list starts 250 ms later, without the old links.
        communicator->resetState();
        bench.advance(250ms);
        QOR_FUZZ_CHECK(chains.urls.size() == before + (changed ? 1 : 0));
        if (changed)
            QOR_FUZZ_CHECK(chains.urls.back() == std::vector<std::string>{folders} &&
                           manager.getContactsDeltaLinks().size() == 0);
    }
    communicator->resetState();
    QOR_FUZZ_CHECK(!communicator->isBusy() && wire.urls().empty());
    communicator.reset();
    bench.run();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    if ((choice & 1) == 0)
        mergePage(in.rest_text());
    else
        runPass(choice, in);
    return 0;
}
