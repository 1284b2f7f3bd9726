#include "Contacts/Contacts_Storage.h"
#include "Contacts/Contacts_TessaronContactSync.h"
#include "Logging/Logging_Facility.h"
#include "SSO/Sso_AgentBase.h"
#include "WebService/WebService_UrlTemplate.h"
#include "core/qor_format.h"
#include "crypto/qor_mime_multipart_boundary.h"
#include "net/qor_http_client.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_mime_multipart.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

qor::array<unsigned char> bytesOf(view text)
{
    qor::array<unsigned char> out;
    out.append(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return out;
}

qor::auto_ptr<qor::mime::header> headerOf(view name, view value)
{
    qor::auto_ptr<qor::mime::header> out(new qor::mime::header);
    out->name = qor::stable_string::intern(name);
    out->value = qor::stable_string::intern(value);
    return out;
}

// A form field: its name, an optional file name and type, and its content.
void addField(qor::mime::multipart& body, view name, view fileName, view type, qor::array<unsigned char> content)
{
    qor::mime::content_disposition disposition;
    disposition.type = "form-data";
    disposition.parameters.set("name", qor::stable_string::intern(name));
    if (!fileName.empty())
        disposition.parameters.set("filename", qor::stable_string::intern(fileName));
    qor::auto_ptr<qor::mime::multipart::part> part(new qor::mime::multipart::part);
    part->headers.push_back(headerOf("Content-Disposition", disposition.to_string()));
    if (!type.empty())
        part->headers.push_back(headerOf("Content-Type", type));
    part->body = std::move(content);
    body.parts.push_back(std::move(part));
}
} // namespace

void TessaronContactSync::onAvatarChanged(const qor::string& sourceId, const qor::string&, const qor::string& avatarKey)
{
    Logging::log("TessaronContactSync::onAvatarChanged\n");
    mPendingAvatars.insert(AvatarToSend{sourceId, avatarKey});
    continueAvatarSync();
}

bool TessaronContactSync::continueAvatarSync()
{
    Logging::log("TessaronContactSync::continueAvatarSync\n");
    if (mAvatarClient || mState != Ready)
        return false;
    while (!mPendingAvatars.empty()) {
        const AvatarToSend next = mPendingAvatars[mPendingAvatars.size() - 1];
        mPendingAvatars.erase(mPendingAvatars.size() - 1);
        // The store raises for a source it no longer has: such a picture is dropped first.
        if (!mStorage.source(next.sourceId))
            continue;
        const AvatarImage picture = mStorage.avatar(next.sourceId, next.avatarKey);
        if (picture.type != AvatarImage::unknown && doPutAvatar(picture))
            return true;
    }
    return false;
}

bool TessaronContactSync::doPutAvatar(const AvatarImage& picture)
{
    Logging::log("TessaronContactSync::doPutAvatar\n");
    const bool jpeg = picture.type == AvatarImage::jpeg;
    const view type = jpeg ? view("image/jpeg") : view("image/png");
    const qor::string fileName = qor::formatted("avatar%{}", jpeg ? view("jpg") : view("png"));
    qor::mime::multipart body;
    addField(body, "avatarId", view(), view(), bytesOf(picture.name));
    addField(body, "mimeType", view(), view(), bytesOf(type));
    addField(body, "deviceId", view(), view(), bytesOf(mSettings.deviceId));
    addField(body, "image", fileName, type, picture.data);
    const qor::string boundary = qor::mime::generate_boundary(body);
    qor::network::http::request_body content;
    try {
        body.format(content.buffer, boundary);
    } catch (...) {
        // A key that no header can carry: nothing goes out.
        return false;
    }
    const qor::string url = qor::formatted("%{}/avatars", mSettings.baseUrl);
    mAvatarClient.reset(new qor::network::http::client(mAgentContext, "TessaronContactSync"));
    // The token travels over TLS only, as every single-sign-on request's does.
    const bool secure = view::equals_nocase(view(url).slice(0, 8), "https://");
    qor::network::http::headers fields;
    fields.set("Content-Type", qor::formatted("multipart/form-data; boundary=%{}", boundary));
    fields.set("x-vq-auth-token", secure ? view(mSsoAgent.getToken()) : view(WebService::secretMask));
    if (!mAvatarClient->start("POST", url, std::move(fields), std::move(content), qor::network::http::response_body(),
                              qor::network::http::client::completion(this, &TessaronContactSync::onAvatarPutDone))) {
        mAvatarClient.reset();
        return false;
    }
    return true;
}

void TessaronContactSync::onAvatarPutDone(qor::network::http::client& client)
{
    // Freed at the next completion or with the sync, not inside its own.
    mSpentAvatarClient = std::move(mAvatarClient);
    if (client.state() == qor::network::http::client::done)
        Logging::log(qor::formatted("TessaronContactSync::onAvatarPutDone - response %{s}\n", client.status_code()));
    else
        Logging::log("TessaronContactSync::onAvatarPutDone - failed\n");
    continueAvatarSync();
}
} // namespace Softphone::Contacts
