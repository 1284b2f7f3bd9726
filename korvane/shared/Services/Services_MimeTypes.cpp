#include "Services/Services_MimeTypes.h"

#include "core/qor_array_ref.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

view textOf(std::string_view text) noexcept
{
    return view(text.data(), int32_t(text.size()));
}

// An extension and the type it names; sorted by extension, byte for byte.
struct ExtensionRow
{
    std::string_view extension;
    std::string_view type;
    std::string_view subtype;
};

constexpr ExtensionRow byExtension[] = {
    {"3gp", "video", "3gpp"},
    {"aac", "audio", "aac"},
    {"avi", "video", "x-msvideo"},
    {"avif", "image", "avif"},
    {"bmp", "image", "bmp"},
    {"css", "text", "css"},
    {"csv", "text", "csv"},
    {"doc", "application", "msword"},
    {"docx", "application", "vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application", "epub+zip"},
    {"gif", "image", "gif"},
    {"heic", "image", "heic"},
    {"heif", "image", "heif"},
    {"html", "text", "html"},
    {"ico", "image", "x-icon"},
    {"jpg", "image", "jpeg"},
    {"js", "application", "javascript"},
    {"json", "application", "json"},
    {"key", "application", "vnd.apple.keynote"},
    {"mov", "video", "quicktime"},
    {"mp3", "audio", "mpeg"},
    {"mp4", "video", "mp4"},
    {"mpeg", "video", "mpeg"},
    {"numbers", "application", "vnd.apple.numbers"},
    {"oga", "audio", "ogg"},
    {"ogg", "audio", "ogg"},
    {"opus", "audio", "opus"},
    {"pages", "application", "vnd.apple.pages"},
    {"pdf", "application", "pdf"},
    {"png", "image", "png"},
    {"ppt", "application", "vnd.ms-powerpoint"},
    {"pptx", "application", "vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"svg", "image", "svg+xml"},
    {"tif", "image", "tiff"},
    {"tiff", "image", "tiff"},
    {"txt", "text", "plain"},
    {"vcf", "text", "x-vcard"},
    {"wav", "audio", "wav"},
    {"weba", "video", "webm"},
    {"webm", "video", "webm"},
    {"webp", "image", "webp"},
    {"xls", "application", "vnd.ms-excel"},
    {"xlsx", "application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application", "xml"},
    {"zip", "application", "zip"},
};
static_assert(std::is_sorted(std::begin(byExtension), std::end(byExtension),
                             [](const ExtensionRow& a, const ExtensionRow& b) { return a.extension < b.extension; }));

// A type and subtype whose extension is not the subtype itself; in lower case, sorted by type, then subtype.
struct TypeRow
{
    std::string_view type;
    std::string_view subtype;
    std::string_view extension;
};

constexpr TypeRow byType[] = {
    {"application", "epub+zip", "epub"},
    {"application", "javascript", "js"},
    {"application", "msword", "doc"},
    {"application", "vnd.apple.keynote", "key"},
    {"application", "vnd.apple.numbers", "numbers"},
    {"application", "vnd.apple.pages", "pages"},
    {"application", "vnd.ms-excel", "xls"},
    {"application", "vnd.ms-powerpoint", "ppt"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application", "vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application", "x-iwork-keynote-sffkey", "key"},
    {"application", "x-iwork-numbers-sffnumbers", "numbers"},
    {"application", "x-iwork-pages-sffpages", "pages"},
    {"audio", "mpeg", "mp3"},
    {"audio", "wav", "wav"},
    {"audio", "wave", "wav"},
    {"audio", "x-opus+ogg", "opus"},
    {"audio", "x-wav", "wav"},
    {"image", "jpeg", "jpg"},
    {"image", "svg+xml", "svg"},
    {"image", "tif", "tiff"},
    {"image", "x-icon", "ico"},
    {"text", "plain", "txt"},
    {"text", "x-vcard", "vcf"},
    {"video", "3gpp", "3gp"},
    {"video", "quicktime", "mov"},
    {"video", "weba", "webm"},
    {"video", "x-msvideo", "avi"},
};
static_assert(std::is_sorted(std::begin(byType), std::end(byType), [](const TypeRow& a, const TypeRow& b) {
    return a.type < b.type || (a.type == b.type && a.subtype < b.subtype);
}));

// The order of the type table, letter case aside: the table's texts are lower case, and the comparison lowers
// the other side's letters.
int compareWithRow(const TypeRow& row, view type, view subtype) noexcept
{
    if (const int byTopLevel = view::compare_nocase(textOf(row.type), type); byTopLevel != 0)
        return byTopLevel;
    return view::compare_nocase(textOf(row.subtype), subtype);
}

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

void setContentType(qor::mime::content_type& contentType, view type, view subtype)
{
    contentType.type = type;
    contentType.subtype = subtype;
}

bool contentTypeForExtension(view extension, qor::mime::content_type& out)
{
    if (extension.empty())
        return false;
    const std::string_view key(extension.data(), size_t(extension.size()));
    const ExtensionRow* row =
        std::lower_bound(std::begin(byExtension), std::end(byExtension), key,
                         [](const ExtensionRow& r, std::string_view k) { return r.extension < k; });
    if (row != std::end(byExtension) && row->extension == key)
        setContentType(out, textOf(row->type), textOf(row->subtype));
    else
        setContentType(out, "application", "octet-stream");
    return true;
}

bool extensionForContentType(const qor::mime::content_type& contentType, qor::string& out)
{
    if (contentType.subtype.empty())
        return false;
    const view type = contentType.type;
    const view subtype = contentType.subtype;
    const TypeRow* row = std::lower_bound(std::begin(byType), std::end(byType), 0,
                                          [&](const TypeRow& r, int) { return compareWithRow(r, type, subtype) < 0; });
    if (row != std::end(byType) && compareWithRow(*row, type, subtype) == 0) {
        out = textOf(row->extension);
        return true;
    }
    if (!isPlainExtension(subtype))
        return false;
    out = contentType.subtype;
    return true;
}
} // namespace Softphone
