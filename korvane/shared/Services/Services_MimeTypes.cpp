#include "Services/Services_MimeTypes.h"

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

struct Row
{
    const char* type;
    const char* subtype;
    const char* extension;
};

constexpr Row rows[] = {
    {"image", "jpeg", "jpg"},
    {"image", "x-icon", "ico"},
    {"image", "svg+xml", "svg"},
    {"image", "tif", "tiff"},
    {"video", "quicktime", "mov"},
    {"video", "3gpp", "3gp"},
    {"video", "x-msvideo", "avi"},
    {"video", "weba", "webm"},
    {"text", "plain", "txt"},
    {"text", "x-vcard", "vcf"},
    {"audio", "x-opus+ogg", "opus"},
    {"audio", "mpeg", "mp3"},
    {"audio", "x-wav", "wav"},
    {"audio", "wav", "wav"},
    {"audio", "wave", "wav"},
    {"application", "javascript", "js"},
    {"application", "msword", "doc"},
    {"application", "vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application", "vnd.ms-excel", "xls"},
    {"application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application", "vnd.ms-powerpoint", "ppt"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application", "vnd.apple.pages", "pages"},
    {"application", "x-iwork-pages-sffpages", "pages"},
    {"application", "vnd.apple.keynote", "key"},
    {"application", "x-iwork-keynote-sffkey", "key"},
    {"application", "vnd.apple.numbers", "numbers"},
    {"application", "x-iwork-numbers-sffnumbers", "numbers"},
    {"application", "epub+zip", "epub"},
};

// A subtype becomes part of file names and path templates: only these characters keep a sender's choice from
// naming a placeholder or another folder.
bool isPlainExtension(view text) noexcept
{
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return false;
    return true;
}
} // namespace

bool extensionForContentType(const qor::mime::content_type& contentType, qor::string& out)
{
    if (contentType.subtype.empty())
        return false;
    for (const Row& row : rows) {
        if (view::equals_nocase(contentType.type, row.type) && view::equals_nocase(contentType.subtype, row.subtype)) {
            out = view(row.extension);
            return true;
        }
    }
    if (!isPlainExtension(contentType.subtype))
        return false;
    out = contentType.subtype;
    return true;
}
} // namespace Softphone
