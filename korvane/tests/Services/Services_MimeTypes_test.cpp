/*
 * Checks how file extensions and content types map onto each other and how a type is changed in
 * place. Lookups return a bool and write through a reference, so the tests look at the flag and at
 * what the target holds afterwards. Types come in through typeOf, which parses them, and go out
 * through format and text, so expected values are in the formatted spelling, with no space after a
 * semicolon.
 */
#include "Services/Services_MimeTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::contentTypeForExtension;
using Softphone::extensionForContentType;

std::string text(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

qor::mime::content_type typeOf(const char* text)
{
    // A failed parse is recorded against the running test but does not stop it; the caller then
    // goes on with whatever the parse left in the type.
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse(text)) << text;
    return type;
}

// An unknown extension is still a success and gives application/octet-stream. The match is exact:
// "JPG", ".jpg" with its dot and the prefix "jp" all end there. The two directions are not
// inverses: "weba" gives video/webm, yet audio/weba gives "weba" back.
TEST(MimeTypes, AnExtensionNamesItsTypeInItsOwnLetterCase)
{
    const struct
    {
        const char* extension;
        const char* type;
    } cases[] = {
        {"jpg", "image/jpeg"},
        {"JPG", "application/octet-stream"},
        {"png", "image/png"},
        {"tif", "image/tiff"},
        {"svg", "image/svg+xml"},
        {"weba", "video/webm"},
        {"webm", "video/webm"},
        {"mpeg", "video/mpeg"},
        {"mp3", "audio/mpeg"},
        {"oga", "audio/ogg"},
        {"3gp", "video/3gpp"},
        {"txt", "text/plain"},
        {"vcf", "text/x-vcard"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"numbers", "application/vnd.apple.numbers"},
        {"zip", "application/zip"},
        {".jpg", "application/octet-stream"},
        {"jp", "application/octet-stream"},
        {"zzz", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        qor::mime::content_type type;
        ASSERT_TRUE(contentTypeForExtension(c.extension, type)) << c.extension;
        qor::string formatted;
        EXPECT_EQ(text(type.format(formatted)), c.type) << c.extension;
    }
}

// The group decides along with the subtype: audio/mpeg gives "mp3" but video/mpeg gives "mpeg". A
// type without an extension of its own returns its subtype in the letter case it came in, so
// model/VRML gives "VRML".
TEST(MimeTypes, ATypeGivesItsExtensionInAnyLetterCaseOrItsSubtype)
{
    const struct
    {
        const char* type;
        const char* extension;
    } cases[] = {
        {"image/jpeg", "jpg"},
        {"IMAGE/JPEG", "jpg"},
        {"image/tif", "tiff"},
        {"image/png", "png"},
        {"audio/mpeg", "mp3"},
        {"video/mpeg", "mpeg"},
        {"audio/x-wav", "wav"},
        {"audio/wav", "wav"},
        {"audio/Wave", "wav"},
        {"audio/x-opus+ogg", "opus"},
        {"audio/ogg", "ogg"},
        {"video/weba", "webm"},
        {"audio/weba", "weba"},
        {"video/quicktime", "mov"},
        {"text/x-vcard", "vcf"},
        {"application/pdf", "pdf"},
        {"application/x-iwork-keynote-sffkey", "key"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        // Only the type's own group names other extensions.
        {"text/jpeg", "jpeg"},
        {"model/VRML", "VRML"},
        {"message/plain", "plain"},
    };
    for (const auto& c : cases) {
        qor::string extension;
        ASSERT_TRUE(extensionForContentType(typeOf(c.type), extension)) << c.type;
        EXPECT_EQ(text(extension), c.extension) << c.type;
    }
}

TEST(MimeTypes, NothingIsWrittenForAnEmptyExtensionOrSubtype)
{
    qor::mime::content_type type = typeOf("text/html; charset=utf-8");
    EXPECT_FALSE(contentTypeForExtension("", type));
    qor::string formatted;
    EXPECT_EQ(text(type.format(formatted)), "text/html;charset=utf-8");

    // Only the group is set, which leaves the subtype empty.
    qor::mime::content_type noSubtype;
    noSubtype.type = "image";
    // The starting value shows that a refused lookup leaves its output alone; the last check
    // covers both refusals below.
    qor::string extension("kept");
    EXPECT_FALSE(extensionForContentType(noSubtype, extension));
    // A subtype that could name another folder is no extension.
    EXPECT_FALSE(extensionForContentType(typeOf("image/x%2F..%2Fa"), extension));
    EXPECT_EQ(text(extension), "kept");
}

// Type and subtype are replaced while charset and format stay, in their order. The lookup by
// extension keeps them too, so a caller may pass a type that already has parameters.
TEST(MimeTypes, SettingTheTypeKeepsTheParameters)
{
    qor::mime::content_type type = typeOf("text/plain; charset=utf-8; format=flowed");
    Softphone::setContentType(type, "audio", "ogg");
    qor::string formatted;
    EXPECT_EQ(text(type.format(formatted)), "audio/ogg;charset=utf-8;format=flowed");

    ASSERT_TRUE(contentTypeForExtension("pdf", type));
    formatted.clear();
    EXPECT_EQ(text(type.format(formatted)), "application/pdf;charset=utf-8;format=flowed");
}
} // namespace
