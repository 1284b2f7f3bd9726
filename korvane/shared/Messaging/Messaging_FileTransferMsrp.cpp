#include "Messaging/Messaging_FileTransferMsrp.h"

#include "core/qor_number_text.h"
#include "files/qor_filesystem2_path.h"
#include "msrp/Msrp_BinaryMessage.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_Settings.h"

#include <limits>
#include <utility>

namespace FileTransfer
{
namespace
{
using view = qor::array_const_ref<char>;

view attributeText(const Softphone::EventHistory::Event& event, view key)
{
    const auto* found = event.attributes.find_entry(key);
    return found ? view(found->value.value) : view();
}
} // namespace

Msrp::Msrp(qor::auto_ptr<Siphone::IncomingBinaryMessageOffer> offer, EventPointer event,
           Softphone::EventHistory::Storage* storage)
    : mOffer(std::move(offer)), mEvent(std::move(event)), mStorage(storage)
{
}

Msrp::Msrp(EventPointer event, Softphone::EventHistory::Storage* storage) : mEvent(std::move(event)), mStorage(storage)
{
}

Msrp::~Msrp() = default;

bool Msrp::start(const ::Sip::UriParts& target, Siphone::UserAgent<Siphone::Sip>& userAgent)
{
    if (!mEvent || mOffer)
        return false;
    ::Msrp::BinaryMessage::FileDescription description;
    description.direction = ::Msrp::BinaryMessage::FileDescription::sending;
    description.contentType.parse(attributeText(*mEvent, "contentType"));
    description.contentDisposition.parse(attributeText(*mEvent, "contentDisposition"));
    const view path8 = attributeText(*mEvent, "path");
    description.name = qor::string(attributeText(*mEvent, "description"));
    if (description.name.empty()) {
        int32_t slash = path8.size();
        while (slash > 0 && path8[slash - 1] != '/')
            --slash;
        description.name = qor::string(path8.slice(slash));
    }
    int64_t size = 0;
    view rest;
    if (!qor::parse_signed_decimal(size, 0, std::numeric_limits<int64_t>::max(), attributeText(*mEvent, "size"),
                                   &rest) ||
        !rest.empty())
        size = 0;
    description.size = size;
    qor::filesystem2::path path;
    qor::auto_ptr<::Msrp::BinaryMessage::Storage> content;
    if (!path8.empty() && path.parse_utf8(path8))
        content = qor::auto_ptr<::Msrp::BinaryMessage::Storage>(
            ::Msrp::BinaryMessage::FileStorage::openForReading(path).release());
    mSession = userAgent.sendBinaryMessage(target, std::move(description), std::move(content));
    return bool(mSession);
}
} // namespace FileTransfer
