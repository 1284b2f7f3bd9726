// Attachment records: typed accessors over their attributes, the content length read once, paths from stored
// values, and the event's operations on its attachment list.
#include "EventHistory/EventHistory_Event.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using Attachment = Event::Attachment;
using view = qor::array_const_ref<char>;

std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

// Setters move the state from stored to modified, so starting at stored makes a change visible and
// a needless mark detectable.
Attachment stored()
{
    Attachment made;
    made.storageState = StorageState::stored;
    return made;
}

TEST(Attachments, TheContentLengthIsDeclaredOrTheFilesSizeReadOnce)
{
    qor::test::temp_folder folder;
    const std::string file = (folder / "five.bin").string();
    // The stream is a temporary: it closes at the end of the statement, so all five bytes are on
    // disk before the size is read.
    std::ofstream(file, std::ios::binary) << "12345";

    Attachment declared = stored();
    declared.attributes.setText("contentLength", "1024");
    // The path leads nowhere, so the length can only come from the attribute.
    declared.attributes.setText("contentPath", "/nonexistent/file");
    EXPECT_EQ(declared.getContentLength(), qor::optional<int64_t>(1024));

    Attachment malformed = stored();
    malformed.attributes.setText("contentLength", "12kb");
    malformed.attributes.setText("contentPath", file.c_str());
    EXPECT_FALSE(malformed.getContentLength()) << "the file is not consulted";

    Attachment local = stored();
    local.attributes.setText("contentPath", file.c_str());
    EXPECT_EQ(local.getContentLength(), qor::optional<int64_t>(5));
    // The file now holds 8 bytes. An answer of 5 proves that the size was kept from the first call
    // and not read again.
    std::ofstream(file, std::ios::binary | std::ios::app) << "678";
    EXPECT_EQ(local.getContentLength(), qor::optional<int64_t>(5)) << "kept once read";
    // Setting replaces the kept size as well as the attribute; otherwise the getter would go on
    // answering 5.
    local.setContentLength(8);
    EXPECT_EQ(local.getContentLength(), qor::optional<int64_t>(8));
    EXPECT_EQ(text(local.attributes.text("contentLength")), "8");
    EXPECT_EQ(local.storageState, StorageState::modified);

    Attachment missing = stored();
    missing.attributes.setText("contentPath", (folder / "none").string().c_str());
    EXPECT_FALSE(missing.getContentLength());
}

// The flag on the attribute decides, not the look of the text: the same %downloads% is an ordinary
// folder name without the bit and a template with it.
TEST(Attachments, PathValuesWithThePlaceholderBitAreExpandedOthersTakenLiterally)
{
    EXPECT_EQ(text(Attachment::pathFromValue(Attribute{0, qor::string("/tmp/%downloads%/a.png")}).to_native()),
              "/tmp/%downloads%/a.png");
    EXPECT_TRUE(Attachment::pathFromValue(Attribute{Attribute::placeholders, qor::string("%downloads%/a.png")}).empty())
        << "no engine running: the template stands for no path";
    Attachment absent;
    EXPECT_FALSE(absent.getPath());
}

TEST(Attachments, SettersRemoveEmptyValuesAndMarkOnlyChanges)
{
    Attachment url = stored();
    // Setting an empty value means removal. With no such attribute there is nothing to remove, and
    // the record must not be marked for another write.
    url.setContentUrl("");
    EXPECT_EQ(url.storageState, StorageState::stored) << "nothing to remove";
    // Written straight into the attributes, past the setter, so the state is still stored and the
    // mark checked below can only come from the removal.
    url.attributes.setText("contentUrl", "https://example.com/f");
    url.setContentUrl("");
    EXPECT_FALSE(url.attributes.contains(view("contentUrl")));
    EXPECT_EQ(url.storageState, StorageState::modified);

    Attachment values = stored();
    values.setAttribute("hash", Attribute{0, qor::string("abc")});
    EXPECT_EQ(text(values.getHash()), "abc");
    values.setAttribute("hash", Attribute{0, qor::string()});
    EXPECT_FALSE(values.attributes.contains(view("hash")));
    values.setDescription("holiday");
    EXPECT_EQ(text(values.getDescription()), "holiday");

    qor::mime::content_type type;
    // The quoted name contains a space, so writing the type out again has to keep the quotes for
    // the text to match.
    ASSERT_TRUE(type.parse("image/jpeg; name=\"a b.jpg\""));
    const Attachment made = Attachment::create(type);
    ASSERT_TRUE(made.getContentType());
    qor::string written;
    made.getContentType()->format(written);
    EXPECT_EQ(text(written), text(made.attributes.text("contentType"))) << "a well-formed type reads back";
    Attachment broken;
    broken.attributes.setText("contentType", "not a type");
    EXPECT_FALSE(broken.getContentType());

    // The key is binary: it starts with a zero byte and ends with values above 127, so it survives
    // only if its length is carried and the bytes are encoded as text.
    const unsigned char key[] = {0, 1, 2, 250, 251};
    Attachment encrypted;
    encrypted.setEncryptionKey(key);
    const qor::optional<qor::array<unsigned char>> decoded = encrypted.getEncryptionKey();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::vector<unsigned char>(decoded->begin(), decoded->end()),
              std::vector<unsigned char>(std::begin(key), std::end(key)));
    // "AAEC" alone would decode to 0, 1, 2. The bad characters after it void the whole value, so
    // no shortened key comes back.
    encrypted.attributes.setText("encryptionKey", "AAEC*!");
    EXPECT_FALSE(encrypted.getEncryptionKey()) << "not Base64: none";
}

// Follows one list through removal by id, reset and removal by position. An attachment's state and
// the event's own state are separate, and each step checks which of the two moves.
TEST(Attachments, TheEventsListOperations)
{
    EventPointer<Event> event = Event::create(EventType::message);
    event->markStored();
    const int32_t statuses[] = {Attachment::uploaded, Attachment::uploadFailed, Attachment::cancelled,
                                Attachment::uploading};
    for (int32_t i = 0; i < 4; ++i) {
        Attachment attachment = stored();
        // The ids become 0, 1, 2, 1: the last attachment shares its id with the second.
        attachment.id = i == 3 ? 1 : i;
        attachment.status = statuses[i];
        event->addAttachment(attachment);
    }
    EXPECT_EQ(event->storageState(), StorageState::stored) << "adding leaves the event's own state";
    bool all = false;
    EXPECT_FALSE(event->attachmentsFinished(all)) << "one still uploading";

    // Takes out the failed and the uploading attachment together, leaving uploaded and cancelled.
    // Nothing is under way any more, so the list counts as finished.
    event->removeAttachments(1);
    ASSERT_EQ(event->attachments.size(), 2) << "both of the shared id";
    EXPECT_EQ(event->attachments[0].id, 0);
    EXPECT_EQ(event->attachments[1].id, 2);
    EXPECT_EQ(event->storageState(), StorageState::modified);
    // The return value says that nothing is still running; the output argument says whether every
    // attachment got through. A cancelled one satisfies the first and not the second.
    EXPECT_TRUE(event->attachmentsFinished(all));
    EXPECT_FALSE(all) << "2 and 9: finished, not all transferred";

    // Cancelled counts as failed here and goes back to fresh, which marks that attachment
    // modified. The uploaded one keeps both its status and its state.
    event->resetFailedAttachments();
    EXPECT_EQ(event->attachments[0].status, Attachment::uploaded);
    EXPECT_EQ(event->attachments[1].status, Attachment::fresh);
    EXPECT_EQ(event->attachments[1].storageState, StorageState::modified);
    EXPECT_EQ(event->attachments[0].storageState, StorageState::stored);

    // Takes a position, not an id: index 1 is the attachment whose id is 2.
    event->removeAttachmentAt(1);
    EXPECT_TRUE(event->attachmentsFinished(all));
    EXPECT_TRUE(all);
    event->removeAttachmentAt(0);
    // The call stands left of the && so that it has filled in the output before that is read.
    EXPECT_TRUE(event->attachmentsFinished(all) && all) << "none: true and true";
}
} // namespace
