/*
 * Runs a contact's two picture downloads side by side on reusable HTTP clients and joins their
 * results into one answer. A fetch stores the callback and the picture keys, then moves a client
 * from the idle pool into the slot of each picture that has an address. A completion keeps its
 * picture, empties its slot and returns the client to the pool; the one that finds both slots
 * empty gives the answer. The slots therefore serve as the busy state too.
 */
#include "Contacts/Contacts_HttpAvatarFetcher.h"

#include "net/qor_http_client.h"

#include <utility>

namespace Softphone::Contacts::Source
{
HttpAvatarFetcher::HttpAvatarFetcher(HttpClientFactory factory) : mFactory(std::move(factory))
{
    for (int32_t i = 0; i < 2; ++i)
        if (qor::auto_ptr<Client> client = newClient())
            mPool.push(std::move(client));
}

HttpAvatarFetcher::~HttpAvatarFetcher() = default;

bool HttpAvatarFetcher::fetch(const qor::json::dict& contact, Callback callback)
{
    if (!callback)
        return false;
    mCallback = std::move(callback);
    mContactId = contact.get("contactId").get_string();
    mAvatarKey = contact.get("avatar").get_string();
    mLargeAvatarKey = contact.get("largeAvatar").get_string();
    // Both starts run before their results are joined: calling them inside the || would skip the
    // large picture whenever the first one started.
    const bool avatar = start(mAvatarClient, contact, "avatar_URL");
    const bool large = start(mLargeAvatarClient, contact, "largeAvatar_URL");
    return avatar || large;
}

bool HttpAvatarFetcher::start(qor::auto_ptr<Client>& member, const qor::json::dict& contact, const char* urlKey)
{
    const qor::string& url = contact.get(urlKey).get_string();
    if (url.empty())
        return false;
    member = takeClient();
    if (!member)
        return false;
    // A hostile address must not fill memory: no contact picture comes near the limit.
    if (member->options().max_body_size != maxPictureBytes) {
        qor::network::http::client_options options = member->options();
        options.max_body_size = maxPictureBytes;
        member->reconfigure(options);
    }
    if (member->start("GET", url, {}, {}, {}, Client::completion([this](Client& client) { onClientDone(client); })))
        return true;
    // The slot must be emptied again, or isBusy would stay true and the other picture's completion
    // would never answer.
    mPool.push(std::move(member));
    return false;
}

qor::auto_ptr<HttpAvatarFetcher::Client> HttpAvatarFetcher::takeClient()
{
    if (mPool.empty())
        return newClient();
    qor::auto_ptr<Client> client = mPool.take();
    // Clients return to the pool after a failed request as well, so one that is neither ready nor
    // done is dropped here for a new one.
    if (client && (client->state() == Client::ready || client->state() == Client::done))
        return client;
    client.reset();
    return newClient();
}

qor::auto_ptr<HttpAvatarFetcher::Client> HttpAvatarFetcher::newClient()
{
    return mFactory ? mFactory() : qor::auto_ptr<Client>();
}

void HttpAvatarFetcher::onClientDone(Client& client)
{
    const bool isAvatar = &client == mAvatarClient.get();
    qor::auto_ptr<Client>& member = isAvatar ? mAvatarClient : mLargeAvatarClient;
    qor::auto_ptr<AvatarImage>& image = isAvatar ? mAvatar : mLargeAvatar;
    if (client.succeeded()) {
        const qor::array_const_ref<unsigned char> body = client.response_body();
        image.reset(new AvatarImage);
        image->type = AvatarImage::detectType(body);
        image->data = qor::array<unsigned char>(body);
    }
    // Moving the client out clears the slot that isBusy reads below. If the large picture ends
    // first, mAvatarClient is still set, and the picture waits in mLargeAvatar for the avatar's
    // completion.
    mPool.push(std::move(member));
    if (image)
        image->name = isAvatar ? mAvatarKey : mLargeAvatarKey;
    if (isBusy())
        return;
    const RequestResult result{mAvatar || mLargeAvatar ? RequestResult::success : RequestResult::failure};
    // The owner may drop the fetcher from its answer: nothing of it is used after the call.
    const Callback answer = std::move(mCallback);
    const qor::string contactId = mContactId;
    answer(result, contactId, std::move(mAvatar), std::move(mLargeAvatar));
}

bool HttpAvatarFetcher::fetchFor(qor::auto_ptr<HttpAvatarFetcher>& fetcher, Base& source, Softphone::Engine& engine,
                                 const char* clientName, const qor::json::dict& contact, Base::AvatarCallback callback)
{
    if (!callback)
        return false;
    // The factory is bound once: a later call with another engine or client name keeps the first,
    // and both pointers must stay valid as long as the fetcher.
    if (!fetcher) {
        Softphone::Engine* owner = &engine;
        fetcher.reset(
            new HttpAvatarFetcher([owner, clientName] { return Softphone::createHttpClient(*owner, clientName); }));
    }
    return fetcher->fetch(contact, [&source, callback = std::move(callback)](
                                       RequestResult result, const qor::string& contactId,
                                       qor::auto_ptr<AvatarImage> avatar, qor::auto_ptr<AvatarImage> large) {
        callback(&source, result, contactId, std::move(avatar), std::move(large));
    });
}
} // namespace Softphone::Contacts::Source
