// The download chain of an encrypted attachment (AES-128 in counter mode, then the CRC-32 of the plain bytes) over
// 1 MiB written in 16 KiB pieces, beside OpenSSL's EVP_aes_128_ctr and zlib's crc32 on the same buffer.
#include "qor_bench_pair.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_AttachmentStreams.h"
#include "core/qor_base64.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Takes every byte and keeps none, as a fast file would.
class CountingSink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        total += bytes.size();
        last = bytes.empty() ? 0 : bytes[bytes.size() - 1];
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }

    int64_t total = 0;
    unsigned char last = 0;
};

constexpr int32_t fileSize = 1 << 20;
constexpr int32_t piece = 16 << 10;

void AttachmentDownload1MiB_vs_openssl_zlib(benchmark::State& state)
{
    std::mt19937 random(5);
    std::vector<unsigned char> body(fileSize);
    for (unsigned char& b : body)
        b = static_cast<unsigned char>(random());
    unsigned char key[16];
    for (unsigned char& b : key)
        b = static_cast<unsigned char>(random());
    Softphone::EventHistory::Event::Attachment attachment;
    Softphone::EventHistory::Attribute& slot = attachment.attributes[qor::array_const_ref<char>("encryptionKey")];
    qor::base64::append_encoded(slot.value, qor::array_const_ref<unsigned char>(key), qor::base64::standard_alphabet);
    std::vector<unsigned char> plain(piece);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    uint32_t ours = 0;
    uLong theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            CountingSink* sink = new CountingSink;
            Softphone::Messaging::AttachmentStreams::DownloadChain chain =
                Softphone::Messaging::AttachmentStreams::makeDownloadChain(
                    attachment, qor::serializer2(qor::auto_ptr<qor::serializer>(sink)));
            for (int32_t at = 0; at < fileSize; at += piece)
                chain.body.write(qor::array_const_ref<unsigned char>(body.data() + at, piece));
            ours = chain.hashing->checksum();
            benchmark::DoNotOptimize(sink->last);
        },
        [&] {
            CountingSink sink;
            EVP_DecryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, iv);
            uLong crc = crc32(0, nullptr, 0);
            for (int32_t at = 0; at < fileSize; at += piece) {
                int written = 0;
                EVP_DecryptUpdate(context, plain.data(), &written, body.data() + at, piece);
                crc = crc32(crc, plain.data(), uInt(written));
                sink.write(qor::array_const_ref<unsigned char>(plain.data(), written));
            }
            theirs = crc;
            benchmark::DoNotOptimize(sink.last);
        },
        0.7);
    EVP_CIPHER_CTX_free(context);
    if (uLong(ours) != theirs)
        state.SkipWithError("the checksums differ");
    state.counters["MiB"] = 1;
}
BENCHMARK(AttachmentDownload1MiB_vs_openssl_zlib);
} // namespace
