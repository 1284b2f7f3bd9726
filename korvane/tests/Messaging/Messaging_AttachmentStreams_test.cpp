// The attachment streams: the CRC-32 of the plain bytes and its stored text, rewinds that start it over, AES in
// counter mode compared with the openssl program, the keys that make no cipher, the "hash" texts compared, and the
// writes gathered before the file.
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_AttachmentStreams.h"
#include "Messaging/Messaging_GatheringSerializer.h"
#include "Messaging/Messaging_HashingSerializer.h"

#include "core/qor_base64.h"
#include "core/qor_hash_crc32.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_allocations.h"
#include "qor_test_child.h"
#include "qor_test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::AttributeMap;
namespace Streams = Softphone::Messaging::AttachmentStreams;
namespace file = qor::filesystem2::file;

// An attachment as the history loaded it: stored, so that a change marks it modified.
class TestAttachment final : public Softphone::EventHistory::Event::Attachment
{
public:
    TestAttachment() { storageState = Softphone::EventHistory::StorageState::stored; }

    // The length is passed along, so the value need not end at a zero byte.
    void setText(const char* key, const std::string& value)
    {
        attributes.setText(key, qor::array_const_ref<char>(value.data(), int32_t(value.size())));
    }
    std::string text(const char* key) const
    {
        const AttributeMap::entry* found = attributes.find_entry(qor::array_const_ref<char>(key));
        return found ? std::string(found->value.value.data(), size_t(found->value.value.size())) : "<none>";
    }
    // Takes the raw key bytes and stores them as base64 text, the form in which readKey expects
    // the attribute.
    void setKey(const std::string& key)
    {
        qor::string encoded;
        qor::base64::append_encoded(encoded, bytes(key), qor::base64::standard_alphabet);
        setText("encryptionKey", std::string(encoded.data(), size_t(encoded.size())));
    }

    // A view, not a copy: the string must live as long as the view is used. A temporary passed
    // inside a call lasts until that statement ends, which is enough for a write.
    static qor::array_const_ref<unsigned char> bytes(const std::string& s)
    {
        return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
    }

    int32_t modified() const { return storageState == Softphone::EventHistory::StorageState::modified ? 1 : 0; }
};

// The expected checksum, computed in one update over the whole text, where the streams add it up
// piece by piece. The literal 3421780262 for "123456789" pins this calculation down as well.
uint32_t crcOf(const std::string& bytes)
{
    qor::hash::crc32::computer crc;
    crc.update(bytes.data(), uint32_t(bytes.size()));
    return crc.finish();
}

// An existing file is emptied first. The checksum test depends on it: "copy" holds nine bytes from
// the first row and has to read back empty after the second.
qor::serializer2 fileWriter(const std::string& path)
{
    return qor::serializer2::make<file::serializer_>(
        file::open(qor::array_const_ref<char>(path.c_str()), file::mode::create_always | file::mode::write));
}

qor::deserializer2 fileReader(const std::string& path)
{
    return qor::deserializer2::make<file::deserializer_>(
        file::open(qor::array_const_ref<char>(path.c_str()), file::mode::open_existing | file::mode::read));
}

// Writes the body into a download chain in pieces of `step` bytes; the checksum of the chain.
uint32_t download(TestAttachment& attachment, const std::string& body, const std::string& path, int32_t step = 7)
{
    // The pieces of 7 bytes, and the 29 another test passes, do not line up with the 16-byte
    // blocks of AES, so a cipher has to carry its place within a block from one write to the next.
    Streams::DownloadChain chain = Streams::makeDownloadChain(attachment, fileWriter(path));
    for (size_t at = 0; at < body.size(); at += size_t(step)) {
        const std::string piece = body.substr(at, size_t(step));
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(piece)), int32_t(piece.size()));
    }
    // Drops the outer end of the chain before the checksum is taken. The hashing stream is still
    // used afterwards, so the chain must keep it alive apart from the body.
    chain.body = qor::serializer2();
    return chain.hashing->checksum();
}

// Reads an upload chain to its end in pieces of `step` bytes.
bool upload(const TestAttachment& attachment, const std::string& path, std::string& body, uint32_t& checksum,
            int32_t step = 5)
{
    Streams::UploadChain chain;
    // On refusal body and checksum are left untouched, and the key test relies on finding its body
    // still empty.
    if (!Streams::makeUploadChain(chain, attachment, fileReader(path)))
        return false;
    // Holds with and without a key: counter mode adds no padding, so the length to send is the
    // length of the file.
    EXPECT_EQ(chain.length, int64_t(qor::test::read_file(path).size()));
    body.clear();
    std::vector<unsigned char> buffer(static_cast<size_t>(step));
    // Ends when a read yields nothing more. The last piece may be shorter than the buffer, so n
    // bytes are appended and not step.
    for (int32_t n; (n = chain.body.read(qor::array_ref<unsigned char>(buffer.data(), step))) > 0;)
        body.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    // Covers only what has been read, so it is the checksum of the file only after the loop has
    // reached the end.
    checksum = chain.hashing->checksum();
    return true;
}

// Encrypts with the openssl command, which has to be on the machine, to get a result independent
// of the code under test. The key length picks the cipher, 24 bytes giving -aes-192-ctr, and the
// 32 zero digits are a 16-byte counter block that starts at 0.
std::string opensslCtr(const qor::test::temp_folder& folder, const std::string& key, const std::string& plain)
{
    folder.write("plain.bin", plain);
    const qor::test::child_result result = qor::test::run_child(
        {"openssl", "enc", "-aes-" + std::to_string(key.size() * 8) + "-ctr", "-K", qor::test::to_hex(key), "-iv",
         std::string(32, '0'), "-in", folder.path("plain.bin"), "-out", folder.path("openssl.bin")},
        folder);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    return folder.read("openssl.bin");
}

TEST(AttachmentChecksum, StoredAsDecimalText)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const struct
    {
        std::string bytes;
        // Null where no literal is given; the expected text is then computed from the bytes.
        const char* stored;
    } cases[] = {{"123456789", "3421780262"}, {"", "0"}, {std::string(70000, '\xA5'), nullptr}};
    for (const auto& c : cases) {
        TestAttachment attachment;
        folder.write("file", c.bytes);
        std::string body;
        uint32_t checksum = 0;
        ASSERT_TRUE(upload(attachment, folder.path("file"), body, checksum));
        EXPECT_EQ(body, c.bytes);
        EXPECT_EQ(checksum, crcOf(c.bytes));
        // Writes the "hash" attribute as unsigned decimal text and marks the attachment modified,
        // which the constructor's stored state makes visible.
        Streams::storeChecksum(attachment, checksum);
        EXPECT_EQ(attachment.text("hash"), c.stored ? c.stored : std::to_string(crcOf(c.bytes)));
        EXPECT_EQ(attachment.modified(), 1);
        EXPECT_EQ(download(attachment, c.bytes, folder.path("copy")), checksum);
        EXPECT_EQ(folder.read("copy"), c.bytes);
        EXPECT_TRUE(Streams::checksumMatches(attachment, checksum));
        // Flipping the lowest bit gives a checksum that differs as little as possible; for the
        // empty file it is 1 against a stored "0".
        EXPECT_FALSE(Streams::checksumMatches(attachment, checksum ^ 1));
    }
}

TEST(AttachmentChecksum, RewindToTheStartStartsOver)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    TestAttachment attachment;
    const std::string digits = "123456789";
    {
        // The inner scope drops the chain before the file is read back at the end.
        Streams::DownloadChain chain = Streams::makeDownloadChain(attachment, fileWriter(folder.path("file")));
        ASSERT_NE(chain.body.seekable(), nullptr);
        // A seek elsewhere keeps what the checksum holds.
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(digits)), 9);
        // Writing five bytes from position 4 lands at 9 again and leaves the file unchanged. The
        // checksum has still taken in all 14 bytes in the order written, which is why it no longer
        // describes the file.
        EXPECT_EQ(chain.body.seekable()->seek(4), 4);
        EXPECT_EQ(chain.body.write(TestAttachment::bytes("56789")), 5);
        EXPECT_EQ(chain.hashing->position(), 9);
        EXPECT_EQ(chain.hashing->checksum(), crcOf(digits + "56789"));
        // Back at the start, the checksum starts over, whichever seek brings it there.
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(digits)), 9);
        EXPECT_EQ(chain.body.seekable()->seek(0), 0);
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(digits)), 9);
        // A relative seek by 0 only reports the position. That is 9 and not the start, so the
        // checksum goes on; the absolute seek two lines up is what reset it.
        EXPECT_EQ(chain.body.seekable()->seek_relative(0), 9);
        EXPECT_EQ(chain.hashing->checksum(), 3421780262u);
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(digits)), 9);
        // The file is 18 bytes long by now, so 18 back from its end is the start, and the checksum
        // begins anew.
        EXPECT_EQ(chain.body.seekable()->seek_from_end(-18), 0);
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(digits)), 9);
        EXPECT_EQ(chain.hashing->checksum(), 3421780262u);
    }
    // The first nine bytes were written over several times, the second nine last by the write
    // before the seek from the end.
    EXPECT_EQ(folder.read("file"), digits + digits);

    // A stream taken up at position 3 starts over at 3, not at 0.
    folder.write("tail", "abc");
    qor::serializer2 tail = qor::serializer2::make<file::serializer_>(file::open(
        qor::array_const_ref<char>(folder.path("tail").c_str()), file::mode::open_existing | file::mode::write));
    // Puts the stream behind "abc" before the hashing layer takes it over; the layer notes the
    // position it finds as its start.
    tail.seekable()->seek(3);
    Softphone::Messaging::HashingSerializer hashing(std::move(tail));
    EXPECT_EQ(hashing.position(), 3);
    EXPECT_EQ(hashing.write(TestAttachment::bytes(digits)), 9);
    EXPECT_EQ(hashing.seek(0), 0);
    // Back at the position where the stream was taken over, so only the nine bytes that follow
    // count.
    EXPECT_EQ(hashing.seek(3), 3);
    EXPECT_EQ(hashing.write(TestAttachment::bytes(digits)), 9);
    EXPECT_EQ(hashing.checksum(), 3421780262u);
}

TEST(AttachmentCipher, EachKeySizeAgainstOpenssl)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    // 1000 bytes are 62 blocks and 8 bytes over, so the last block is a partial one, and the
    // output still has to keep the length.
    const std::string plain = qor::test::random_bytes(1000, 7);
    for (const size_t size : {16u, 24u, 32u}) {
        SCOPED_TRACE(size);
        const std::string key = qor::test::random_bytes(size, uint32_t(size));
        const std::string expected = opensslCtr(folder, key, plain);
        ASSERT_EQ(expected.size(), plain.size());
        TestAttachment attachment;
        attachment.setKey(key);
        folder.write("file", plain);
        std::string body;
        uint32_t checksum = 0;
        ASSERT_TRUE(upload(attachment, folder.path("file"), body, checksum, 13));
        EXPECT_EQ(body, expected);
        // The checksum is that of the plain bytes, although the reader received encrypted ones:
        // hashing comes before the encryption.
        EXPECT_EQ(checksum, crcOf(plain));

        // The way back: encrypted bytes go in, plain ones reach the file, and hashing now follows
        // the decryption, so both directions yield the same checksum.
        EXPECT_EQ(download(attachment, expected, folder.path("back"), 29), crcOf(plain));
        EXPECT_EQ(folder.read("back"), plain);
        // A usable key is only read. Building and running the chains leaves the attributes alone.
        EXPECT_EQ(attachment.modified(), 0);
    }
}

TEST(AttachmentCipher, KeystreamFollowsThePosition)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string key = qor::test::random_bytes(16, 99);
    // Zeros encrypt to the keystream itself: block n of it is the key's encryption of the counter 0^64 || n.
    const std::string keystream = opensslCtr(folder, key, std::string(48, '\0'));
    TestAttachment attachment;
    attachment.setKey(key);
    // The same 48 zeros go through the upload chain, so each byte it delivers can be compared
    // directly with the keystream at that position.
    folder.write("zeros", std::string(48, '\0'));
    {
        Streams::UploadChain chain;
        ASSERT_TRUE(Streams::makeUploadChain(chain, attachment, fileReader(folder.path("zeros"))));
        ASSERT_NE(chain.body.seekable(), nullptr);
        unsigned char byte = 0;
        // Inside block 1, back to the start, inside block 2, on the first byte of block 1 and on
        // the last byte of all: jumps in both directions, on and off the 16-byte boundary.
        for (const int64_t at : {17, 0, 33, 16, 47}) {
            EXPECT_EQ(chain.body.seekable()->seek(at), at);
            EXPECT_EQ(chain.body.read(qor::array_ref<unsigned char>(&byte, 1)), 1);
            EXPECT_EQ(char(byte), keystream[size_t(at)]) << at;
        }
    }
    {
        // A file taken up at byte 20 is read with the keystream from byte 20 on.
        qor::deserializer2 file = fileReader(folder.path("zeros"));
        file.seekable()->seek(20);
        Streams::UploadChain chain;
        ASSERT_TRUE(Streams::makeUploadChain(chain, attachment, std::move(file)));
        // 48 bytes less the 20 already passed: the length counts what is left to send, not the
        // whole file.
        EXPECT_EQ(chain.length, 28);
        unsigned char bytes[28] = {};
        EXPECT_EQ(chain.body.read(bytes), 28);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 28), keystream.substr(20));
    }
    {
        // Bytes written at 17 are decrypted with the keystream of 17.
        Streams::DownloadChain chain = Streams::makeDownloadChain(attachment, fileWriter(folder.path("out")));
        // The file is new and empty, so this leaves a gap of 17 bytes, which reads back as zeros.
        EXPECT_EQ(chain.body.seekable()->seek(17), 17);
        EXPECT_EQ(chain.body.write(TestAttachment::bytes(keystream.substr(17, 5))), 5);
    }
    // The gap of 17 plus the 5 bytes written: keystream decrypted with itself gives zeros too, so
    // the file is 22 of them.
    EXPECT_EQ(folder.read("out"), std::string(22, '\0'));
}

TEST(AttachmentKey, KeysThatMakeNoCipher)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string plain = "attachment bytes";
    folder.write("file", plain);
    const struct
    {
        const char* label;
        // A plain function pointer, so the lambdas in the rows cannot capture anything and get the
        // attachment as their argument.
        void (*set)(TestAttachment&);
        // "none" means that no key was intended and the bytes go unencrypted; "invalid" means that
        // there are key bytes, but not 16, 24 or 32 of them.
        Streams::KeyUse use;
    } cases[] = {
        {"absent", [](TestAttachment&) {}, Streams::KeyUse::none},
        {"empty", [](TestAttachment& a) { a.setText("encryptionKey", ""); }, Streams::KeyUse::none},
        {"decodes to nothing", [](TestAttachment& a) { a.setText("encryptionKey", "!!!!"); }, Streams::KeyUse::none},
        {"20 bytes", [](TestAttachment& a) { a.setKey(std::string(20, 'k')); }, Streams::KeyUse::invalid},
        {"15 bytes", [](TestAttachment& a) { a.setKey(std::string(15, 'k')); }, Streams::KeyUse::invalid},
        {"33 bytes", [](TestAttachment& a) { a.setKey(std::string(33, 'k')); }, Streams::KeyUse::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestAttachment attachment;
        c.set(attachment);
        const std::string stored = attachment.text("encryptionKey");
        qor::array<unsigned char> key;
        EXPECT_EQ(Streams::readKey(attachment, key), c.use);
        // Holds for the wrong sizes too: rejected key bytes are not handed out.
        EXPECT_TRUE(key.empty());

        // An upload that was to be encrypted is refused, the key kept; the others go in the clear.
        std::string body;
        uint32_t checksum = 0;
        EXPECT_EQ(upload(attachment, folder.path("file"), body, checksum), c.use == Streams::KeyUse::none);
        EXPECT_EQ(body, c.use == Streams::KeyUse::none ? plain : "");
        EXPECT_EQ(attachment.text("encryptionKey"), stored);
        EXPECT_EQ(attachment.modified(), 0);

        // A download stores what arrives; a key no cipher takes is removed.
        EXPECT_EQ(download(attachment, plain, folder.path("copy")), crcOf(plain));
        EXPECT_EQ(folder.read("copy"), plain);
        const bool removed = c.use == Streams::KeyUse::invalid;
        EXPECT_EQ(attachment.text("encryptionKey"), removed ? "<none>" : stored);
        // Only the removal counts as a change. An upload leaves the attachment as it was even when
        // it is refused.
        EXPECT_EQ(attachment.modified(), removed ? 1 : 0);
    }
}

TEST(AttachmentChecksum, HashTextsCompared)
{
    // The number is read from the leading digits: "12abc" is 12, "007" is 7, and a plus sign is
    // accepted. 4294967295 is the largest 32-bit value and is compared in full, so it does not
    // match 0. An empty text, or one that begins with a blank, does not reject a checksum.
    const struct
    {
        const char* hash;
        uint32_t checksum;
        bool matches;
    } cases[] = {
        {"12abc", 12, true},
        {"-5", 0, true},
        {"4294967296", 0, true},
        {"+5", 5, true},
        {"+5", 6, false},
        {"0", 0, true},
        {"0", 1, false},
        {"", 9, true},
        {"4294967295", 0xFFFFFFFF, true},
        {"4294967295", 0, false},
        {"3421780262", 3421780262u, true},
        {" 7", 8, true},
        {"007", 7, true},
        {"007", 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        TestAttachment attachment;
        attachment.setText("hash", c.hash);
        EXPECT_EQ(Streams::checksumMatches(attachment, c.checksum), c.matches);
    }
    TestAttachment none;
    // Without a "hash" attribute there is nothing to compare with, and any checksum passes.
    EXPECT_TRUE(Streams::checksumMatches(none, 1));
}

// Reads a text it does not own and cannot be repositioned.
class OneWaySource final : public qor::deserializer
{
public:
    explicit OneWaySource(const std::string& text) : mText(text) {}
    qor::seekable* seekable() override { return nullptr; }
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        // Never more than is left, so "one way" read in fives gives 5, then 2, then 0, and the 0
        // is what marks the end.
        const size_t n = std::min(size_t(buffer.size()), mText.size() - mAt);
        std::copy_n(mText.data() + mAt, n, reinterpret_cast<char*>(buffer.data()));
        mAt += n;
        return int32_t(n);
    }
    int64_t remaining() override { return int64_t(mText.size() - mAt); }

private:
    const std::string& mText;
    size_t mAt = 0;
};

TEST(AttachmentStreams, UnseekableInnerMakesUnseekableChains)
{
    const std::string text = "one way";
    // Once without a cipher layer and once with a 16-byte key, since each layer has to pass on
    // that the stream below cannot seek.
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        TestAttachment attachment;
        if (keyed)
            attachment.setKey(std::string(16, 'k'));
        std::string sunk;
        Streams::DownloadChain download = Streams::makeDownloadChain(
            attachment, qor::serializer2(qor::auto_ptr<qor::serializer>(new qor::test::text_sink(sunk))));
        EXPECT_EQ(download.hashing->seekable(), nullptr);
        EXPECT_EQ(download.body.seekable(), nullptr);
        EXPECT_EQ(download.body.write(TestAttachment::bytes(text)), 7);
        // Seven bytes have arrived while the chain is still open, so it holds nothing back. The
        // size is compared and not the text, because with a key the bytes come out decrypted.
        EXPECT_EQ(sunk.size(), 7u);

        Streams::UploadChain upload;
        ASSERT_TRUE(Streams::makeUploadChain(
            upload, attachment, qor::deserializer2(qor::auto_ptr<qor::deserializer>(new OneWaySource(text)))));
        EXPECT_EQ(upload.hashing->seekable(), nullptr);
        EXPECT_EQ(upload.body.seekable(), nullptr);
        // There is no file to measure; the length agrees with what the source reports as
        // remaining.
        EXPECT_EQ(upload.length, 7);
        EXPECT_EQ(upload.body.remaining(), 7);

        std::string seekableText = "seekable";
        Streams::UploadChain seekable;
        ASSERT_TRUE(Streams::makeUploadChain(
            seekable, attachment,
            qor::deserializer2(qor::auto_ptr<qor::deserializer>(new qor::test::text_source(seekableText)))));
        // The counterpart: over a source that can seek, the chain can too, with the key and
        // without.
        EXPECT_NE(seekable.body.seekable(), nullptr);
    }
}

// Records each write's size; takes only `accepted` bytes of the write numbered `shortAt` (from 0).
class CountingSink final : public qor::serializer
{
public:
    // Keeps references to the caller's text and list, which must outlive the sink. The default of
    // -1 matches no write number, so such a sink takes everything.
    CountingSink(std::string& out, std::vector<int32_t>& writes, int32_t shortAt = -1)
        : mOut(out), mWrites(writes), mShortAt(shortAt)
    {
    }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        // The list has not grown yet, so its size is the number of this write. The chosen one
        // takes half: of 3000 bytes offered, 1500.
        const int32_t taken = int32_t(mWrites.size()) == mShortAt ? bytes.size() / 2 : bytes.size();
        // Records what was offered, not what was taken, so the list shows how the writes were
        // grouped.
        mWrites.push_back(bytes.size());
        mOut.append(reinterpret_cast<const char*>(bytes.data()), size_t(taken));
        return taken;
    }
    int64_t room() override { return INT64_MAX; }
    qor::seekable* seekable() override { return nullptr; }

private:
    std::string& mOut;
    std::vector<int32_t>& mWrites;
    int32_t mShortAt;
};

TEST(AttachmentStreams, GatheredWritesReachTheFileWholeAndInFewCalls)
{
    using Softphone::Messaging::GatheringSerializer;
    std::string body;
    for (int32_t i = 0; i < 10'000; ++i)
        body.push_back(char('a' + i % 26));
    // Stops at the first write that is not taken whole and reports it; the last piece may be
    // shorter than a slice.
    const auto slices = [&](GatheringSerializer& gathering, int32_t slice) {
        for (size_t at = 0; at < body.size(); at += size_t(slice)) {
            const std::string piece = body.substr(at, size_t(slice));
            if (gathering.write(TestAttachment::bytes(piece)) != int32_t(piece.size()))
                return false;
        }
        return true;
    };
    {
        std::string out;
        std::vector<int32_t> writes;
        GatheringSerializer gathering(qor::serializer2(qor::auto_ptr<qor::serializer>(new CountingSink(out, writes))),
                                      4096);
        EXPECT_EQ(gathering.seekable(), nullptr);
        ASSERT_TRUE(slices(gathering, 1500));
        // Two slices of 1500 fit into 4096 and a third would not, so 3000 go out each time. Ten
        // thousand bytes are six slices and 1000 over; the last 4000 are still held.
        EXPECT_EQ(writes, (std::vector<int32_t>{3000, 3000}));
        EXPECT_TRUE(gathering.flush());
        // With nothing held a flush succeeds and adds nothing to the output.
        EXPECT_TRUE(gathering.flush());
        EXPECT_EQ(out, body);
        // A write as large as the buffer passes straight through, after what was held.
        EXPECT_EQ(gathering.write(TestAttachment::bytes("x")), 1);
        // The held "x" has to go out before the body that bypasses the buffer, or the bytes would
        // change places in the file.
        EXPECT_EQ(gathering.write(TestAttachment::bytes(body)), int32_t(body.size()));
        EXPECT_TRUE(gathering.flush());
        EXPECT_EQ(out, body + "x" + body);
    }
    // A short write of the file fails the write that caused it, every later one and the flush.
    for (const int32_t shortAt : {0, 1}) {
        SCOPED_TRACE(shortAt);
        std::string out;
        std::vector<int32_t> writes;
        GatheringSerializer gathering(
            qor::serializer2(qor::auto_ptr<qor::serializer>(new CountingSink(out, writes, shortAt))), 4096);
        // With 0 the first hand-on, caused by the third slice, comes up short; with 1 it is the
        // second one, caused by the fifth.
        EXPECT_FALSE(slices(gathering, 1500));
        EXPECT_EQ(gathering.write(TestAttachment::bytes("x")), 0);
        EXPECT_FALSE(gathering.flush());
        // After the failure the sink is not called again: neither the later write nor the flush
        // adds an entry.
        EXPECT_EQ(int32_t(writes.size()), shortAt + 1);
    }
    // What a flush at the end finds short fails it too.
    std::string out;
    std::vector<int32_t> writes;
    GatheringSerializer gathering(qor::serializer2(qor::auto_ptr<qor::serializer>(new CountingSink(out, writes, 0))),
                                  4096);
    // Reported as taken although the bytes are only in the buffer, so a caller learns the outcome
    // from the flush alone. The sink then takes 2 of the 4.
    EXPECT_EQ(gathering.write(TestAttachment::bytes("held")), 4);
    EXPECT_FALSE(gathering.flush());
}

// The buffer outlives each hand-on: slices gathered after a flush reuse it, so that a long body costs one copy of
// each byte into it rather than one per growth.
TEST(AttachmentStreams, GatheringKeepsItsBufferAcrossFlushes)
{
    REQUIRE_ALLOCATION_HOOKS();
    std::string out;
    std::vector<int32_t> writes;
    // The list and the output text get their room in advance, so that the sink itself does not
    // allocate while the allocations are counted.
    writes.reserve(16);
    Softphone::Messaging::GatheringSerializer gathering(
        qor::serializer2(qor::auto_ptr<qor::serializer>(new CountingSink(out, writes))), 4096);
    const std::string slice(1500, 's');
    // The first write and flush come before the counter starts, so setting up the buffer is not
    // counted.
    ASSERT_EQ(gathering.write(TestAttachment::bytes(slice)), 1500);
    ASSERT_TRUE(gathering.flush());
    out.reserve(16 * 4096);
    // Made once outside the count, so the loop below does nothing but write.
    const qor::array_const_ref<unsigned char> bytes = TestAttachment::bytes(slice);
    qor::test::allocations::counter counted;
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(gathering.write(bytes), 1500);
    EXPECT_TRUE(gathering.flush());
    EXPECT_EQ(counted.count(), 0);
    EXPECT_EQ(out, std::string(9 * 1500, 's'));
    // The 1500 of the first flush, then eight slices in pairs: three pairs go out when the next
    // slice no longer fits, the fourth with the flush.
    EXPECT_EQ(writes, (std::vector<int32_t>{1500, 3000, 3000, 3000, 3000}));
}
} // namespace
