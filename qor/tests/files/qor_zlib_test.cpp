/*
 * Compresses text with the zlib wrapper, unpacks it again and compares, then tries damaged,
 * cut-off and memory-starved streams. deflate_all and inflate_all drive the streaming objects to
 * their end for the round trips and the damaged streams. Progress is read from how far the output
 * and input views shrank in a call. Input goes through write until none is left, then finish
 * repeats for as long as it answers "finishing".
 */
#include "files/qor_zlib.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using qor::array;
using qor::array_const_ref;
using qor::array_ref;
using qor::error_stack;
namespace zlib = qor::zlib;

// The view points into the string's own memory, so the string must stay alive and unchanged while
// the view is in use.
array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
}

std::string text_of(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

std::string sample()
{
    std::string data;
    // The lines are 21 or 22 bytes long and add up to 437930 bytes, so unpacking them takes
    // hundreds of rounds through the 1000-byte buffer of inflate_all.
    for (int i = 0; i < 20000; ++i)
        data += "line " + std::to_string(i % 97) + " of the sample\n";
    return data;
}

// Compresses through output windows of the given size.
std::string deflate_all(const std::string& data, int32_t format, int32_t window = 4096)
{
    zlib::deflater d(zlib::deflate_parameters{format, 6});
    std::string out;
    std::vector<unsigned char> buffer(static_cast<size_t>(window));
    array_const_ref<unsigned char> input = bytes_of(data);
    while (!input.empty()) {
        array_ref<unsigned char> output(buffer.data(), window);
        EXPECT_EQ(d.write(output, input), zlib::deflater::open);
        // A call shrinks the view by what it filled, so the window less the remaining size is the
        // number of new bytes.
        out.append(reinterpret_cast<char*>(buffer.data()), size_t(window - output.size()));
    }
    int32_t state = zlib::deflater::finishing;
    while (state == zlib::deflater::finishing) {
        array_ref<unsigned char> output(buffer.data(), window);
        state = d.finish(output);
        out.append(reinterpret_cast<char*>(buffer.data()), size_t(window - output.size()));
    }
    EXPECT_EQ(state, zlib::deflater::finished);
    return out;
}

int32_t inflate_all(const std::string& data, std::string& out, array<error_stack::entry>* errors = nullptr)
{
    zlib::inflater i;
    unsigned char buffer[1000];
    array_const_ref<unsigned char> input = bytes_of(data);
    int32_t state = zlib::inflater::open;
    for (int guard = 0; guard < 100000 && state == zlib::inflater::open; ++guard) {
        array_ref<unsigned char> output(buffer, int32_t(sizeof buffer));
        const int32_t before = input.size();
        state = i.inflate(output, input);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - size_t(output.size()));
        // When a call neither takes input nor gives output, another one would do the same. A
        // truncated stream leaves the loop here with its state still open.
        if (input.size() == before && output.size() == int32_t(sizeof buffer))
            break;
    }
    if (errors)
        i.append_errors(*errors);
    return state;
}

TEST(Zlib, GzipAndZlibWrappersRoundTripThroughTheAutomaticInflater)
{
    const std::string data = sample();
    const std::string gz = deflate_all(data, 1);
    const std::string zl = deflate_all(data, 0);
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ((unsigned char)gz[0], 0x1F);
    EXPECT_EQ((unsigned char)gz[1], 0x8B);
    EXPECT_EQ((unsigned char)zl[0], 0x78);
    // The first two bytes of a zlib stream, read as a big-endian number, must be a multiple of 31.
    // For example 0x789C is 30876, which is 996 times 31.
    EXPECT_EQ((((unsigned char)zl[0] << 8) | (unsigned char)zl[1]) % 31, 0);
    for (const std::string* stream : {&gz, &zl}) {
        std::string out;
        EXPECT_EQ(inflate_all(*stream, out), zlib::inflater::stream_end);
        EXPECT_EQ(out, data);
    }
}

TEST(Zlib, ViewsMoveOnlyByWhatZlibTookAndGave)
{
    zlib::deflater d(zlib::deflate_parameters{1, 6});
    unsigned char buffer[64];
    array_ref<unsigned char> output(buffer, 64);
    array_const_ref<unsigned char> input;
    // Writing an empty input must leave the output view untouched, so not even the gzip header may
    // come out yet.
    EXPECT_EQ(d.write(output, input), zlib::deflater::open);
    EXPECT_EQ(output.size(), 64);
    EXPECT_EQ(output.data(), buffer);

    // A tiny output view: finish returns "finishing" and moves the view each time until the trailer is out.
    const std::string data = "some text";
    input = bytes_of(data);
    EXPECT_EQ(d.write(output, input), zlib::deflater::open);
    EXPECT_TRUE(input.empty());
    std::string stream(reinterpret_cast<char*>(buffer), size_t(64 - output.size()));
    int calls = 0;
    int32_t state = zlib::deflater::finishing;
    while (state == zlib::deflater::finishing) {
        array_ref<unsigned char> small(buffer, 3);
        state = d.finish(small);
        EXPECT_LT(small.size(), 3) << "no progress in call " << calls;
        stream.append(reinterpret_cast<char*>(buffer), size_t(3 - small.size()));
        ++calls;
    }
    EXPECT_EQ(state, zlib::deflater::finished);
    // The 8-byte gzip trailer alone needs three windows of 3 bytes and leaves one byte free. The
    // compressed text needs more than that byte, so there must be a fourth call.
    EXPECT_GT(calls, 3);
    std::string out;
    EXPECT_EQ(inflate_all(stream, out), zlib::inflater::stream_end);
    EXPECT_EQ(out, data);

    // Finished is final.
    array_ref<unsigned char> more(buffer, 64);
    input = bytes_of(data);
    EXPECT_EQ(d.write(more, input), zlib::deflater::finished);
    EXPECT_EQ(input.size(), int32_t(data.size()));
    EXPECT_EQ(more.size(), 64);
}

TEST(Zlib, CorruptDataFailsWithZlibsCodeAndMessage)
{
    std::string stream = deflate_all(sample(), 0);
    // This is the first byte after the two-byte zlib header. Its low three bits are all set, which
    // announces a final block of the reserved type 3, and zlib answers that with its data error,
    // -3.
    stream[2] = char(0xFF);
    std::string out;
    array<error_stack::entry> errors;
    EXPECT_EQ(inflate_all(stream, out, &errors), zlib::inflater::failed);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].error, qor::generic_error::make(qor::generic_error::subcomponent_failure));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The next check shows that zlib's own message follows it.
    EXPECT_EQ(text_of(errors[0].text).rfind("ZLIB(-3): inflate; ", 0), 0u) << text_of(errors[0].text);
    EXPECT_GT(errors[0].text.size(), int32_t(std::string("ZLIB(-3): inflate; ").size()));
    EXPECT_GT(errors[0].location.line, 0);

    // A truncated stream is not an error: it stays open.
    out.clear();
    const std::string whole = deflate_all(sample(), 1);
    EXPECT_EQ(inflate_all(whole.substr(0, whole.size() / 2), out), zlib::inflater::open);
    // What came out before the cut must still be a true beginning of the text.
    EXPECT_EQ(out, sample().substr(0, out.size()));
}

// zlib takes a null result from its allocation hook as lack of memory and reports -4.
void* refuse(void*, unsigned, unsigned)
{
    return nullptr;
}

TEST(Zlib, AFailedInitialisationIsReportedOnlyThroughAppendErrors)
{
    const zlib::hidden::allocator previous = zlib::hidden::set_allocator({refuse, nullptr, nullptr});
    // Both objects must be constructed while the refusing allocator is installed. The previous one
    // is put back before the checks, so that later streams can allocate again.
    zlib::deflater d(zlib::deflate_parameters{1, 6});
    zlib::inflater i;
    zlib::hidden::set_allocator(previous);

    EXPECT_EQ(d.state(), zlib::deflater::failed);
    EXPECT_EQ(i.state(), zlib::inflater::failed);
    unsigned char buffer[16];
    array_ref<unsigned char> output(buffer, 16);
    EXPECT_EQ(d.finish(output), zlib::deflater::failed);
    array<error_stack::entry> errors;
    d.append_errors(errors);
    i.append_errors(errors);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(text_of(errors[0].text), "ZLIB(-4): deflateInit2");
    EXPECT_EQ(text_of(errors[1].text), "ZLIB(-4): inflateInit2");
}
} // namespace
