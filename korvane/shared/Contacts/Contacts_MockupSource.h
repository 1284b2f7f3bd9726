// The contact source "mockup": a fixed contact list read from "mockupContacts.json" in the installation folder,
// answered through the loop like the network sources, with its pictures downloaded over HTTP.
#pragma once

#include "Contacts/Contacts_Source.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
}

namespace Softphone::Downloader
{
class Base;
struct Response;
} // namespace Softphone::Downloader

namespace Softphone::Contacts::Source
{
// The mock-up source, made by the engine context when the configured source is "mockup" and owned by the contact
// store; on the loop thread. Its contacts never change; a random key made at construction salts their checksums,
// so every construction places them afresh.
class Mockup : public Base
{
public:
    // A larger picture is not kept: the HTTP picture fetcher's bound.
    static constexpr int64_t maxPictureBytes = int64_t(4) << 20;

    // The file's whole text as one JSON array; none when it is missing or does not read as one.
    static qor::optional<qor::json::array> readContacts(const qor::filesystem2::path& file);

    Mockup(qor::network::communicator2& agentContext, qor::json::array contacts);
    ~Mockup() override;

    bool queryTotalContactCount(const ContactBlockChecksums& known, CountCallback callback) override;
    bool queryContactChecksums(const ContactBlockChecksums& known, const ContactBlockIds& ids,
                               ChecksumsCallback callback) override;
    bool queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback) override;
    // Downloads the contact's pictures: a failed one is answered at once with 3, the pictures that arrived once
    // neither download runs any more.
    bool queryAvatar(const qor::json::dict& contact, AvatarCallback callback) override;
    void cancelRequest() override;
    void cancelAvatarRequests() override;
    bool isRequestPending() const override { return mPendingQuery != 0; }
    bool isAvatarRequestPending() const override;
    void setActive(bool) override {}

    const qor::string& instanceKey() const noexcept { return mInstanceKey; }
    // The contacts as they are answered: each with its salted "checksum", "src", the picture keys and addresses.
    const qor::json::array& contacts() const noexcept { return mContacts; }

private:
    struct Picture;

    // Posts the answer; the callback runs from the loop unless the source goes or the request is cancelled.
    bool answerLater(qor::callback<void()> answer);
    bool startPicture(Picture& picture, const qor::json::dict& contact);
    void onPictureDone(Picture& picture, const Downloader::Response& response);

    qor::network::communicator2& mAgentContext;
    qor::string mInstanceKey;
    qor::json::array mContacts;
    uint32_t mPendingQuery = 0;
    qor::auto_ptr<Picture> mSmall;
    qor::auto_ptr<Picture> mLarge;
    qor::string mAvatarContactId;
    AvatarCallback mAvatarCallback;
    // Declared last: destroyed first, it drops a posted answer before anything it calls goes.
    qor::message::sender mSender;
};
} // namespace Softphone::Contacts::Source
