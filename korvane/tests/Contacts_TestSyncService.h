// What the contact sync's tests stand on: a contact-sync service inside the test (devices, block checksums, blocks and
// pictures, with scripted answers), a store whose listeners the test can call, contacts that land in chosen blocks of
// the service's layout, and the engine with a scripted single sign-on agent under the sync.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_Normalizer.h"
#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts/Contacts_TessaronContactSync.h"
#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "Registrator_TestEngine.h"
#include "Sso_TestAgent.h"
#include "core/qor_format.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Softphone::Contacts::test
{
inline std::string textOf(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

inline qor::array_const_ref<char> refOf(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

// The store with its listeners in the test's hands, and a layout that can seem to change while the sync reads it.
// On the test's thread, but for `blockBitsIfRegistered`; the test owns it.
class SyncStore final : public PersistentStorage
{
public:
    using PersistentStorage::PersistentStorage;
    using Storage::notifyAvatarListeners;
    using Storage::notifyContactsListeners;

    int32_t blockBitsIfRegistered(qor::array_const_ref<char> id) override
    {
        const int32_t read = ++bitsReads;
        while (holdReads)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int32_t bits = PersistentStorage::blockBitsIfRegistered(id);
        return read == changedAtRead ? bits + 1 : bits;
    }

    std::atomic<int32_t> bitsReads{0};
    // The read that answers another layout; 0 for none.
    std::atomic<int32_t> changedAtRead{0};
    // While set, a read waits.
    std::atomic<bool> holdReads{false};
};

// The store over one parked test source per id, reading what the files hold.
inline qor::auto_ptr<SyncStore> openSyncStore(StoreFiles& files, const std::vector<std::string>& ids)
{
    Storage::Sources sources;
    for (const std::string& id : ids) {
        auto* source = new TestSource(qor::string(refOf(id)));
        source->script[TestSource::count].mode = TestSource::Mode::park;
        sources.push_back(qor::auto_ptr<Source::Base>(source));
    }
    return qor::auto_ptr<SyncStore>(
        new SyncStore(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25));
}

// The first contact from `first` on, named after its number, whose checksum as stored (sort key and source in)
// puts it into the block of that value at that many bits.
inline qor::json::dict contactInBlock(const std::string& source, uint32_t value, int32_t bits, int32_t& first)
{
    for (;; ++first) {
        qor::json::dict contact{{"src", qor::json::value(refOf(source))},
                                {"contactId", qor::json::value(qor::formatted("c%{}", first))},
                                {"fname", qor::json::value(qor::formatted("Name%{}", first))}};
        qor::json::dict stored(contact);
        stored["sortKey"] = qor::json::value(ContactNormalizer::sortKey(stored, true));
        computeContactChecksum(stored);
        if (ContactBlockId::fromHexKey(textValue(stored, "checksum"), bits).value == value) {
            ++first;
            return contact;
        }
    }
}

// The contact-sync service: answers on its server's thread from what it holds, unless the script answers first.
// Locked, since the test reads it on its own thread.
class SyncService
{
public:
    using request = qor_test::script_server::request;
    using reply = qor_test::script_server::reply;
    // An answer in place of the service's own one; none lets the service answer.
    using Script = std::function<std::optional<reply>(const request&, int index)>;

    static reply json(const std::string& status, const std::string& body)
    {
        return reply{"HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    }

    SyncService() : server([this](const request& r) { return answer(r); }) {}

    void knowDevice(const std::string& id, const std::string& name)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mDevices[id] = name;
    }
    void setBlock(const std::string& id, const std::string& checksum)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mBlocks[id] = checksum;
    }
    void setScript(Script script)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mScript = std::move(script);
    }
    std::map<std::string, std::string> blocks() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mBlocks;
    }
    std::map<std::string, std::string> devices() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mDevices;
    }
    // "METHOD path" of every request, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const request& r : server.requests())
            out.push_back(r.line.substr(0, r.line.rfind(' ')));
        return out;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // Percent escapes read back.
    static std::string decoded(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '%' && i + 2 < text.size()) {
                out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(text[i]);
            }
        return out;
    }

private:
    // The block checksum of an uploaded {"contacts": [...]} body, as the sync computes it.
    static std::string checksumOf(const std::string& body)
    {
        qor::json::value parsed;
        if (!parsed.parse(refOf(body)) || parsed.kind() != qor::json::value_kind::dict)
            return "";
        ContactBlock block = ContactBlock::fromJson(parsed.as_dict());
        block.computeChecksum(false);
        return textOf(block.checksum);
    }

    reply answer(const request& r)
    {
        Script script;
        int index = 0;
        {
            std::lock_guard<std::mutex> hold(mLock);
            index = mAnswered++;
            script = mScript;
        }
        // Outside the lock: a script may change what the service holds.
        if (script)
            if (std::optional<reply> scripted = script(r, index))
                return *scripted;
        std::lock_guard<std::mutex> hold(mLock);
        const std::string method = r.line.substr(0, r.line.find(' '));
        const size_t pathStart = r.line.find(' ') + 1;
        const std::string path = decoded(r.line.substr(pathStart, r.line.rfind(' ') - pathStart));
        std::vector<std::string> parts;
        for (size_t at = 1; at <= path.size();) {
            const size_t slash = path.find('/', at);
            parts.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
            at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        }
        if (parts.size() >= 2 && parts[0] == "devices") {
            const std::string& device = parts[1];
            if (parts.size() == 2 && method == "GET") {
                const auto known = mDevices.find(device);
                if (known == mDevices.end())
                    return json("404 Not Found", "{}");
                return json("200 OK", "{\"displayName\":\"" + textOf(qor::json::escape(refOf(known->second))) + "\"}");
            }
            if (parts.size() == 2 && method == "PUT") {
                qor::json::value body;
                body.parse(refOf(r.body));
                mDevices[device] = body.kind() == qor::json::value_kind::dict
                                       ? textOf(textValue(body.as_dict(), "displayName"))
                                       : std::string();
                return json("201 Created", "{}");
            }
            if (parts.size() == 3 && parts[2] == "contacts" && method == "GET") {
                std::string blocks;
                for (const auto& [id, checksum] : mBlocks)
                    blocks += std::string(blocks.empty() ? "" : ",") + "{\"blockId\":\"" + id + "\",\"checksum\":\"" +
                              checksum + "\"}";
                return json("200 OK", "{\"blocks\":[" + blocks + "]}");
            }
            if (parts.size() == 3 && parts[2] == "contacts" && method == "POST") {
                mBlocks.clear();
                mBlocks["0:0"] = checksumOf(r.body);
                return json("200 OK", "{}");
            }
            if (parts.size() == 4 && parts[2] == "contacts" && method == "PUT") {
                mBlocks[parts[3]] = checksumOf(r.body);
                return json("200 OK", "{}");
            }
            if (parts.size() == 3 && method == "DELETE") {
                mBlocks.erase(parts[2]);
                return json("200 OK", "{}");
            }
        }
        if (path == "/avatars" && method == "POST")
            return json("200 OK", "{}");
        return json("400 Bad Request", "{}");
    }

    mutable std::mutex mLock;
    std::map<std::string, std::string> mDevices;
    std::map<std::string, std::string> mBlocks;
    Script mScript;
    int mAnswered = 0;

public:
    // Last: it starts serving once what it reads is there, and stops before that goes.
    qor_test::script_server server;
};
// The engine with a scripted single sign-on agent whose token is stored, the store's files, the store and the sync.
// On the test's thread.
class SyncTest : public ::testing::Test
{
protected:
    explicit SyncTest(const std::string& storedToken)
    {
        sso = new Sso::test::ScriptedAgent;
        engine.context.setSsoAgent(qor::auto_ptr<Sso::AgentBase>(sso));
        engine.settings().setValue("lastKnownSsoToken", Registrator::test::ref(storedToken));
    }
    ~SyncTest() override
    {
        sync.reset();
        store.reset();
    }

    // Stores the contacts (of "ws" unless they say otherwise) at the stored layout, opens the store over those
    // sources and starts the sync, whose completions are counted.
    void startSync(std::vector<qor::json::dict> contacts, int32_t storedBits, ContactSyncSettings settings,
                   const std::vector<std::string>& sources = {"ws"})
    {
        files.putAll(std::move(contacts), storedBits);
        store = openSyncStore(files, sources);
        sync.reset(new TessaronContactSync(*store, *sso, engine.context.getAgentContext(), std::move(settings)));
        sync->addCompletionListener(this, [this] { ++completions; });
    }
    // Until nothing is queued or under way in the sync and the service saw that many requests.
    bool settleAfter(const std::function<size_t()>& requestsSeen, size_t requests)
    {
        const bool settled = qor::test::pump_until([&] {
            engine.run();
            return requestsSeen() >= requests && !sync->stepUnderWay() && sync->queuedSteps() == 0 &&
                   !sync->uploadingAvatar();
        });
        qor::message_loop::run_for(20);
        engine.run();
        return settled;
    }
    // The times the log holds the text.
    int logged(const std::string& text) const
    {
        int n = 0;
        for (const qor_test::logged_entry& entry : log.entries())
            n += int(qor::test::occurrences(entry.message, text));
        return n;
    }

    Registrator::test::Engine engine;
    qor_test::incident_recorder log;
    Sso::test::ScriptedAgent* sso = nullptr;
    qor::test::temp_folder home;
    StoreFiles files{PreferenceKeys::test::pathOf(home.root() / "contacts")};
    qor::auto_ptr<SyncStore> store;
    qor::auto_ptr<TessaronContactSync> sync;
    int completions = 0;
};
} // namespace Softphone::Contacts::test
