// Downloads a contact's avatar and large avatar by HTTP GET from the addresses its record carries, and hands both
// pictures to the owner in one answer.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_Source.h"
#include "Softphone/Softphone_HttpClient.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace qor::network::http
{
class client;
}

namespace Softphone::Contacts::Source
{
// The picture downloads of one source, which owns it; on the loop thread of the clients' communicator. Both
// requests of a fetch run at once, and the answer follows when the last of them ended; destroying the fetcher ends
// what runs without an answer. A fetch that finds no idle client takes a new one from the factory.
class HttpAvatarFetcher
{
public:
    // Result, "contactId", then the avatar and the large avatar, each null when it did not arrive.
    using Callback =
        qor::callback<void(RequestResult, const qor::string&, qor::auto_ptr<AvatarImage>, qor::auto_ptr<AvatarImage>)>;

    // A picture body longer than this is no image: its download is abandoned at the limit.
    static constexpr int64_t maxPictureBytes = int64_t(4) << 20;

    // Takes two clients from the factory.
    explicit HttpAvatarFetcher(HttpClientFactory factory);
    HttpAvatarFetcher(const HttpAvatarFetcher&) = delete;
    HttpAvatarFetcher& operator=(const HttpAvatarFetcher&) = delete;
    ~HttpAvatarFetcher();

    // Starts a GET for each of "avatar_URL" and "largeAvatar_URL" that is a non-empty text; the callback replaces
    // the one of an earlier fetch. False, and no answer, when the callback is empty or nothing started.
    bool fetch(const qor::json::dict& contact, Callback callback);
    // A picture request runs.
    bool isBusy() const noexcept { return mAvatarClient || mLargeAvatarClient; }

    // A source's queryAvatar: the fetcher made on first use over the engine's HTTP clients of the name, the answer
    // handed to the callback as the source's. False at once for an empty callback.
    static bool fetchFor(qor::auto_ptr<HttpAvatarFetcher>& fetcher, Base& source, Softphone::Engine& engine,
                         const char* clientName, const qor::json::dict& contact, Base::AvatarCallback callback);

private:
    using Client = qor::network::http::client;

    bool start(qor::auto_ptr<Client>& member, const qor::json::dict& contact, const char* urlKey);
    // The oldest idle client of the pool, or a new one in place of one left busy or failed, or when it is empty.
    qor::auto_ptr<Client> takeClient();
    qor::auto_ptr<Client> newClient();
    void onClientDone(Client& client);

    Callback mCallback;
    qor::string mContactId;
    qor::string mAvatarKey;
    qor::string mLargeAvatarKey;
    qor::auto_ptr<AvatarImage> mAvatar;
    qor::auto_ptr<AvatarImage> mLargeAvatar;
    qor::auto_ptr<Client> mAvatarClient;
    qor::auto_ptr<Client> mLargeAvatarClient;
    qor::ring_queue<qor::auto_ptr<Client>> mPool;
    HttpClientFactory mFactory;
};
} // namespace Softphone::Contacts::Source
