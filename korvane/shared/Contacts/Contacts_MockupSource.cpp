/*
 * Serves a fixed contact list with the timing of a remote source. The constructor prepares the
 * contacts once; each contact query computes its result immediately but posts the answer to the
 * loop, and mPendingQuery admits one such query at a time across all three kinds. Picture queries
 * run apart from that: two downloaders, one for each size, write to files that are read back and
 * removed, and onPictureDone decides after each download what to answer. A new picture query
 * replaces the one before it.
 */
#include "Contacts/Contacts_MockupSource.h"

#include "Contacts/Contacts_SourceShared.h"
#include "Download/Downloader_Base.h"
#include "core/qor_hex.h"
#include "core/qor_shared_ptr.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_uuid.h"
#include "files/qor_filesystem2_common.h"

#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;

qor::array_const_ref<unsigned char> bytesOf(text value) noexcept
{
    return {reinterpret_cast<const unsigned char*>(value.data()), value.size()};
}

// The file's "avatar" or "largeAvatar" address moves to the key with "_URL"; the key gets the SHA-1 of its text.
void movePictureAddress(qor::json::dict& contact, text name)
{
    qor::string urlKey(name);
    urlKey.append("_URL");
    qor::json::value address = contact.get(name);
    const text url = address.kind() == qor::json::value_kind::string ? text(address.get_string()) : text();
    contact[urlKey] = std::move(address);
    const qor::hash::sha1::digest digest = qor::hash::sha1::computer_optimized().update(bytesOf(url)).finish();
    qor::string key;
    contact[name] = qor::append_hex(key, qor::array_const_ref<unsigned char>(digest.data(), digest.size()), false);
}

// The contact as it is answered: its "contactId" a text, the "checksum" the SHA-256 of that id salted with the
// instance key, the source's name in "src", and the picture addresses moved beside their keys.
qor::json::dict prepared(const qor::json::value& element, text instanceKey)
{
    qor::json::dict contact(element.get_dict());
    qor::json::value& id = contact["contactId"];
    // An id that is missing or of another kind, such as the number 7, becomes the empty text and
    // is not converted.
    if (id.kind() != qor::json::value_kind::string)
        id = "";
    // Only the id and the instance key enter the checksum, so contacts with equal ids share one,
    // and the other fields have no influence on it.
    qor::hash::sha256::computer_optimized salted;
    salted.update(bytesOf(id.get_string())).update(bytesOf(instanceKey));
    const auto digest = salted.finish();
    qor::string checksum;
    contact["checksum"] =
        qor::append_hex(checksum, qor::array_const_ref<unsigned char>(digest.data(), digest.size()), false);
    contact["src"] = "mockup";
    movePictureAddress(contact, "avatar");
    movePictureAddress(contact, "largeAvatar");
    return contact;
}
} // namespace

struct Mockup::Picture
{
    explicit Picture(const char* keyName) : name(keyName) {}

    // "avatar" or "largeAvatar".
    const char* name;
    // Made by the first download and reused by later ones, until cancelAvatarRequests destroys it.
    qor::auto_ptr<Downloader::Base> downloader;
    qor::string key;
    // Holds a finished picture while the other download still runs.
    qor::auto_ptr<AvatarImage> received;

    bool busy() const { return downloader && downloader->isBusy(); }
};

qor::optional<qor::json::array> Mockup::readContacts(const qor::filesystem2::path& file)
{
    qor::string content;
    qor::json::value parsed;
    // A missing file, text that does not parse and a top value other than an array all give no
    // value, which differs from the empty list that "[]" gives.
    if (!qor::file::read_all(file.to_native(), content) || !parsed.parse(content) ||
        parsed.kind() != qor::json::value_kind::array)
        return {};
    return std::move(parsed.as_array());
}

Mockup::Mockup(qor::network::communicator2& agentContext, qor::json::array contacts)
    : Base("mockup"), mAgentContext(agentContext), mSmall(new Picture("avatar")), mLarge(new Picture("largeAvatar"))
{
    // The key must exist before the loop, since prepared() hashes it into each contact's checksum.
    qor::uuid::append_text(qor::uuid::generate(), mInstanceKey);
    mContacts.reserve(contacts.size());
    for (const qor::json::value& element : contacts)
        mContacts.push_back(qor::json::value(prepared(element, mInstanceKey)));
}

Mockup::~Mockup()
{
    cancelRequest();
}

bool Mockup::answerLater(qor::callback<void()> answer)
{
    if (mPendingQuery != 0)
        return false;
    mPendingQuery = mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, answer] {
                                                           // Cleared before the answer runs, so that the
                                                           // callback can already post its next query;
                                                           // otherwise that query would be refused as a second
                                                           // one.
                                                           mPendingQuery = 0;
                                                           answer();
                                                       })));
    return mPendingQuery != 0;
}

bool Mockup::queryTotalContactCount(const ContactBlockChecksums&, CountCallback callback)
{
    const int32_t count = int32_t(mContacts.size());
    return answerLater([this, callback, count] { callback(this, {RequestResult::success}, count); });
}

bool Mockup::queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds& ids, ChecksumsCallback callback)
{
    // Tested here as well as in answerLater, so that a refused query does not build a block set
    // for nothing.
    if (mPendingQuery != 0)
        return false;
    // The result is held through a shared pointer because answerLater copies the closure. The
    // answer runs at most once, so it can move the content out into the object the callback
    // receives.
    qor::shared_ptr<ContactBlockChecksums> checksums(
        new ContactBlockChecksums(buildContactBlockSet(ids, mContacts).checksums()));
    return answerLater([this, callback, checksums] {
        callback(this, {RequestResult::success},
                 qor::auto_ptr<ContactBlockChecksums>(new ContactBlockChecksums(std::move(*checksums))));
    });
}

bool Mockup::queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback)
{
    if (mPendingQuery != 0)
        return false;
    qor::shared_ptr<ContactBlockSet> blocks(new ContactBlockSet(buildContactBlockSet(ids, mContacts)));
    return answerLater([this, callback, blocks] {
        callback(this, {RequestResult::success},
                 qor::auto_ptr<ContactBlockSet>(new ContactBlockSet(std::move(*blocks))));
    });
}

void Mockup::cancelRequest()
{
    if (mPendingQuery == 0)
        return;
    qor::message_loop::cancel(mPendingQuery);
    // Without this reset isRequestPending would stay true and every later query would be refused,
    // because the cancelled message can no longer clear it.
    mPendingQuery = 0;
}

bool Mockup::isAvatarRequestPending() const
{
    return mSmall->busy() || mLarge->busy();
}

void Mockup::cancelAvatarRequests()
{
    // Destroying the downloaders ends the running downloads. A picture that has already arrived
    // stays in its slot until the next queryAvatar clears it.
    mSmall->downloader.reset();
    mLarge->downloader.reset();
    mAvatarCallback = {};
}

bool Mockup::queryAvatar(const qor::json::dict& contact, AvatarCallback callback)
{
    const qor::string& id = contact.get("contactId").get_string();
    if (!callback || id.empty())
        return false;
    // The downloads of an earlier contact end with it, and its pictures never reach this one's answer.
    if (isAvatarRequestPending())
        cancelAvatarRequests();
    // Needed even when nothing runs: if cancelAvatarRequests ended the large download after the
    // small picture had arrived, that picture would otherwise go out under the new contact's id.
    mSmall->received.reset();
    mLarge->received.reset();
    mAvatarContactId = id;
    mAvatarCallback = std::move(callback);
    // Each start has its own statement, so that the large picture is requested even when the small
    // one has started.
    const bool small = startPicture(*mSmall, contact);
    const bool large = startPicture(*mLarge, contact);
    if (!small && !large)
        mAvatarCallback = {};
    return small || large;
}

bool Mockup::startPicture(Picture& picture, const qor::json::dict& contact)
{
    qor::string urlKey{text(picture.name)};
    urlKey.append("_URL");
    const qor::json::value& url = contact.get(urlKey);
    if (url.kind() != qor::json::value_kind::string || url.get_string().empty())
        return false;
    if (!picture.downloader) {
        picture.downloader.reset(new Downloader::Base(mAgentContext));
        picture.downloader->mMaxBodySize = maxPictureBytes;
    }
    picture.key = contact.get(picture.name).get_string();
    // The two sizes have separate files, as their downloads may run together. The name is the same
    // for every contact, so onPictureDone has to read a file before the next download of that
    // size.
    qor::string destination("mockupPictures/");
    destination.append(picture.name);
    qor::filesystem2::path file;
    file.parse_utf8(destination);
    return picture.downloader->startSimple(url.get_string(), file,
                                           [this, &picture](Downloader::Base&, const Downloader::Response& response) {
                                               onPictureDone(picture, response);
                                           });
}

void Mockup::onPictureDone(Picture& picture, const Downloader::Response& response)
{
    if (response.result != Downloader::Response::Result::Success) {
        // A copy: the callback may start the next request, which replaces it.
        if (const AvatarCallback callback = mAvatarCallback)
            callback(this, {RequestResult::failure}, qor::string(mAvatarContactId), {}, {});
    } else {
        qor::auto_ptr<AvatarImage> image(new AvatarImage);
        image->name = picture.key;
        qor::file::read_all(picture.downloader->mDestination.to_native(), image->data);
        image->type = AvatarImage::detectType(image->data);
        picture.downloader->removeDestination();
        picture.received = std::move(image);
    }
    // The pictures go once neither download runs; one that arrived before the other failed follows the failure.
    const AvatarCallback callback = mAvatarCallback;
    if (isAvatarRequestPending() || !callback || (!mSmall->received && !mLarge->received))
        return;
    // The pictures leave the members before the call, so a queryAvatar made from the callback can
    // clear and refill the slots without touching what is being handed over.
    qor::auto_ptr<AvatarImage> small = std::move(mSmall->received);
    qor::auto_ptr<AvatarImage> large = std::move(mLarge->received);
    callback(this, {RequestResult::success}, qor::string(mAvatarContactId), std::move(small), std::move(large));
}
} // namespace Softphone::Contacts::Source
