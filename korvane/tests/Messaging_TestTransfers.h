// The attachment agents under test: an engine context of their own over a temporary user folder, message events
// with attachments, and an HTTP client that answers only when the test says so.
#pragma once

#include "Context_TestParts.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_MediaDownload_GenericHttpAgent.h"
#include "Messaging/Messaging_MediaUpload_GenericHttpAgent.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestAccount.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace TransferTest
{
using Attachment = Softphone::EventHistory::Event::Attachment;
using Softphone::EventHistory::Attribute;
using Softphone::Messaging::HistoryEventPointer;
using Values = std::vector<std::pair<std::string, std::string>>;

inline qor::array_const_ref<char> ref(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// What the transfer context borrows: the main thread's loop, on which the agents' clean-ups and the HTTP client's
// completions are posted, and a communicator over it.
struct TransferGround
{
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}};
};

// The engine's context while it lives: folders under the temporary folder, the network kind a test sets, fake
// parts over the ground's communicator.
class TransferContext final : private TransferGround, public Softphone::Context
{
public:
    explicit TransferContext(const qor::test::temp_folder& folder)
        : Context(qor::stable_string::intern("test.app"), Registrator::test::fakeParts(nullptr, &communicator))
    {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(folder.root()));
        setApplicationNames(qor::string("Test"), qor::string("Test"), qor::string("1.0"));
    }
    ~TransferContext() override { Softphone::Folders::overrideUserData({}); }

    Softphone::Network::Type getNetworkType() override { return network; }
    // The communicator the engine's transfer clients go through.
    qor::network::communicator2& transferNetwork() noexcept { return communicator; }

    Softphone::Network::Type network = Softphone::Network::Type::WiFi;
};

// A message event, its id given.
inline HistoryEventPointer message(uint32_t id)
{
    HistoryEventPointer event = Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message);
    event->setEventId(id);
    return event;
}

// An attachment of the event with "contentUrl" (unless empty) and the text attributes.
inline Attachment& attach(const HistoryEventPointer& event, uint32_t id, const std::string& url,
                          const Values& attributes = {})
{
    event->attachments.push_back(Attachment());
    Attachment& attachment = event->attachments.back();
    attachment.id = int32_t(id);
    if (!url.empty())
        attachment.setContentUrl(ref(url));
    for (const auto& [key, value] : attributes)
        attachment.setAttribute(ref(key), Attribute{0, qor::string(ref(value))});
    return attachment;
}

inline int32_t statusOf(const HistoryEventPointer& event, uint32_t id)
{
    const Attachment* attachment = event->findAttachment(id);
    return attachment ? attachment->status : -1;
}

inline std::string attribute(const HistoryEventPointer& event, uint32_t id, const char* key)
{
    const Attachment* attachment = event->findAttachment(id);
    const Softphone::EventHistory::AttributeMap::entry* found =
        attachment ? attachment->attributes.find_entry(qor::array_const_ref<char>(key)) : nullptr;
    return found ? text(found->value.value) : "<none>";
}

class FakeClient;

// The clients the agent made and what they were asked; each request waits for `answer` or `fail`.
struct FakeServer
{
    FakeClient* client(const std::string& url) const;
    // The URLs that started, in their order.
    std::vector<std::string> started;
    std::vector<FakeClient*> live;
    int32_t made = 0;
    int32_t destroyed = 0;
    bool refuse = false;
    // A download agent asks with GET only.
    bool uploads = false;
};

class FakeClient final : public Softphone::Messaging::TransferClient
{
public:
    explicit FakeClient(FakeServer& server) : mServer(server)
    {
        ++server.made;
        server.live.push_back(this);
    }
    ~FakeClient() override
    {
        ++mServer.destroyed;
        mServer.live.erase(std::find(mServer.live.begin(), mServer.live.end(), this));
    }

    void reconfigure(const qor::network::http::client_options& options) override
    {
        options_ = options;
        mCompletion = {};
        url.clear();
    }
    bool start(qor::array_const_ref<char> method_, qor::array_const_ref<char> target,
               qor::network::http::headers fields_, qor::network::http::request_body body_,
               qor::network::http::response_body response, qor::callback<void()> completion) override
    {
        if (!mServer.uploads) {
            EXPECT_EQ(text(method_), "GET");
        }
        if (mServer.refuse)
            return false;
        method = text(method_);
        sentFields = std::move(fields_);
        readBody(body_);
        url = text(target);
        mResponse = std::move(response);
        mCompletion = std::move(completion);
        mFailed = false;
        mServer.started.push_back(url);
        return true;
    }
    bool failed() const override { return mFailed; }
    qor::array_const_ref<char> statusCode() const override { return mStatus; }
    const qor::string* responseHeader(qor::array_const_ref<char> name) const override
    {
        return mHeaders.value_of(name);
    }
    qor::array_const_ref<unsigned char> responseBody() const override { return mBuffer; }

    bool busy() const { return bool(mCompletion); }
    // The answer: a 200's body through the sink, with progress reports, another one kept in memory.
    void answer(const std::string& status, const std::string& body, qor::network::http::headers fields = {})
    {
        mStatus = qor::string(ref(status));
        mHeaders = std::move(fields);
        const qor::array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(body.data()),
                                                        int32_t(body.size()));
        mBuffer.clear();
        if (status == "200" && mResponse.sink) {
            const auto& progress = options_.request_options.callbacks.download_progress;
            for (int32_t at = 0; at < bytes.size(); at += 4096) {
                const int32_t piece = std::min<int32_t>(4096, bytes.size() - at);
                mResponse.sink->write(bytes.slice(at, piece));
                if (progress)
                    progress(at + piece, bytes.size());
            }
        } else {
            mBuffer.append(bytes);
        }
        finish();
    }
    // An error instead of an answer.
    void fail()
    {
        mFailed = true;
        mStatus.clear();
        finish();
    }

    std::string url;
    std::string method;
    qor::network::http::headers sentFields;
    // The request's body as it was read, with upload progress in pieces of 64 KiB.
    std::string sentBody;
    qor::network::http::client_options options_;

private:
    void readBody(qor::network::http::request_body& request)
    {
        sentBody.assign(reinterpret_cast<const char*>(request.buffer.data()), size_t(request.buffer.size()));
        if (!request.source)
            return;
        const auto& progress = options_.request_options.callbacks.upload_progress;
        std::vector<unsigned char> piece(65536);
        while (int64_t(sentBody.size()) < request.source_length) {
            const int32_t n = request.source->read(qor::array_ref<unsigned char>(piece.data(), int32_t(piece.size())));
            if (n <= 0)
                break;
            sentBody.append(reinterpret_cast<const char*>(piece.data()), size_t(n));
            if (progress)
                progress(int64_t(sentBody.size()), request.source_length);
        }
    }

    void finish()
    {
        mResponse.sink.reset();
        const qor::callback<void()> done = std::move(mCompletion);
        mCompletion = {};
        done();
    }

    FakeServer& mServer;
    qor::network::http::response_body mResponse;
    qor::callback<void()> mCompletion;
    bool mFailed = false;
    qor::string mStatus;
    qor::network::http::headers mHeaders;
    qor::array<unsigned char> mBuffer;
};

inline FakeClient* FakeServer::client(const std::string& url) const
{
    for (FakeClient* client : live) {
        if (client->busy() && client->url == url)
            return client;
    }
    return nullptr;
}

// The download agent over fake clients.
class FakeDownloadAgent final : public Softphone::Messaging::MediaDownload::Agents::GenericHttpAgent
{
public:
    FakeDownloadAgent(const Registrator::Account& account, FakeServer& server)
        : GenericHttpAgent(account), mServer(server)
    {
    }

protected:
    qor::auto_ptr<Softphone::Messaging::TransferClient> createClient() override
    {
        return qor::auto_ptr<Softphone::Messaging::TransferClient>(new FakeClient(mServer));
    }

private:
    FakeServer& mServer;
};

// The upload agent over fake clients.
class FakeUploadAgent final : public Softphone::Messaging::MediaUpload::Agents::GenericHttpAgent
{
public:
    FakeUploadAgent(const Registrator::Account& account, FakeServer& server)
        : GenericHttpAgent(account), mServer(server)
    {
        server.uploads = true;
    }

protected:
    qor::auto_ptr<Softphone::Messaging::TransferClient> createClient() override
    {
        return qor::auto_ptr<Softphone::Messaging::TransferClient>(new FakeClient(mServer));
    }

private:
    FakeServer& mServer;
};

// Retired clients and streams go once the loop has run.
inline void settle()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// The names below a folder, relative to it, sorted; folders end in "/".
inline std::vector<std::string> tree(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        out.push_back(std::filesystem::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace TransferTest
