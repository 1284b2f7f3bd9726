#include "msrp/Msrp_FileDescription.h"

#include "core/qor_integer_text.h"

#include <utility>

namespace Msrp::BinaryMessage
{
namespace
{
// A whole decimal number, an optional sign allowed, within [minimum, 2^63 - 1].
bool parseCount(qor::array_const_ref<char> text, int64_t minimum, int64_t& out) noexcept
{
    int32_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    if (negative && value != 0)
        return false;
    if (value < minimum)
        return false;
    out = value;
    return true;
}

void setParameter(qor::mime::parameter_list& parameters, qor::array_const_ref<char> name,
                  qor::array_const_ref<char> value)
{
    if (!value.empty())
        parameters.get_or_insert_nocase(name) = value;
}
} // namespace

bool FileDescription::read(const qor::sdp::session_description& sdp, int32_t mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= sdp.media.size())
        return false;
    const qor::sdp::media_attributes& attributes = sdp.media[mediaIndex]->attributes;
    const qor::sdp::file_attributes& file = attributes.msrp.file;
    FileDescription next;
    next.transferId = file.transfer_id;
    if (next.transferId.empty())
        return false;
    const qor::sdp::direction_kind stated =
        attributes.direction != qor::sdp::direction_kind::none ? attributes.direction : sdp.attributes.direction;
    if (stated == qor::sdp::direction_kind::sendonly)
        next.direction = receiving;
    else if (stated == qor::sdp::direction_kind::recvonly)
        next.direction = sending;
    else
        return false;
    next.name = file.selector.name;
    if (!file.selector.size.empty() && !parseCount(file.selector.size, 0, next.size))
        return false;
    next.hash = file.selector.hash;
    next.contentType.type = file.selector.type;
    next.contentType.subtype = file.selector.subtype;
    next.contentType.parameters = file.selector.parameters;
    next.contentDisposition = file.disposition;
    qor::mime::parameter_list& parameters = next.contentDisposition.parameters;
    setParameter(parameters, "filename", file.selector.name);
    setParameter(parameters, "size", file.selector.size);
    setParameter(parameters, "creation-date", file.date.creation);
    setParameter(parameters, "modification-date", file.date.modification);
    setParameter(parameters, "read-date", file.date.read);
    const qor::string& start = file.range.start;
    const qor::string& stop = file.range.stop;
    if (start.empty() != stop.empty())
        return false;
    if (!start.empty()) {
        int64_t first = 0;
        if (!parseCount(start, 1, first))
            return false;
        next.rangeStart = first - 1;
        if (qor::array_const_ref<char>(stop) == qor::array_const_ref<char>("*"))
            next.rangeStop = INT64_MAX;
        else if (!parseCount(stop, first, next.rangeStop))
            return false;
    }
    swap(next);
    return true;
}

void FileDescription::write(qor::sdp::media_description& media) const
{
    qor::sdp::media_attributes& attributes = media.attributes;
    qor::sdp::file_attributes& file = attributes.msrp.file;
    file.transfer_id = transferId;
    attributes.direction =
        direction == sending ? qor::sdp::direction_kind::sendonly : qor::sdp::direction_kind::recvonly;
    file.selector.name = name;
    if (size >= 0)
        file.selector.size = qor::to_string(size);
    file.selector.hash = hash;
    file.selector.type = contentType.type;
    file.selector.subtype = contentType.subtype;
    file.selector.parameters = contentType.parameters;
    file.disposition.type = contentDisposition.type;
    file.disposition.parameters.clear();
    if (rangeStart != 0 || rangeStop != INT64_MAX) {
        file.range.start = qor::to_string(rangeStart + 1);
        file.range.stop = rangeStop == INT64_MAX ? qor::string("*") : qor::to_string(rangeStop);
    }
}

void FileDescription::swap(FileDescription& other) noexcept
{
    transferId.swap(other.transferId);
    std::swap(direction, other.direction);
    name.swap(other.name);
    std::swap(size, other.size);
    hash.swap(other.hash);
    std::swap(contentType, other.contentType);
    std::swap(contentDisposition, other.contentDisposition);
    std::swap(rangeStart, other.rangeStart);
    std::swap(rangeStop, other.rangeStop);
}
} // namespace Msrp::BinaryMessage
