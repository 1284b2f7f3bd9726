/*
 * Tests the Fortuna generator by running it beside a second implementation, the reference model,
 * on equal inputs. A hand-moved clock and two separate but identical byte sources make both sides
 * predictable, so outputs, keys and counters can be compared. The two sources must be drawn from
 * equally often, or the pools drift apart and later keys differ. Other tests use the state and the
 * core on their own, for a failing source, unseeded use and counter carry. The last two use the
 * process-wide generator with real forks and can only check that outputs differ.
 */
#include "crypto/qor_random_fortuna.h"

#include "core/qor_exception.h"
#include "crypto/qor_random.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using qor::random::fortuna::prng;
using qor::random::fortuna::state;
using bytes = std::vector<unsigned char>;

// Ticks of 100 ns, as a typical performance counter has.
class fake_clock final : public qor::random::fortuna::clock
{
public:
    int64_t now() noexcept override { return ticks; }
    int64_t frequency() noexcept override { return 10000000; }
    void advance_ms(double ms) { ticks += int64_t(ms * 10000); }

    int64_t ticks = 123456789;
};

// Samples that differ from each other and are known to the reference model below.
class fake_source final : public qor::random::fortuna::entropy_source
{
public:
    // The bytes follow from the counter alone: 7, 138, then 269 - 256 = 13. Two sources that have
    // handed out equally many bytes therefore go on alike.
    void generate(array_ref<unsigned char> out) override
    {
        for (unsigned char& b : out)
            b = static_cast<unsigned char>(counter++ * 131 + 7);
        ++calls;
    }
    // Clears only the number of calls. The counter must run on, or this source would no longer
    // match the model's.
    void forget() { calls = 0; }

    uint32_t counter = 0;
    int calls = 0;
};

bytes sha256(const bytes& data)
{
    bytes out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

// The generator as its design describes it, over OpenSSL's SHA-256 and AES-256: pools keep their
// raw input, the counter is a little-endian number and every request ends with a fresh key.
class reference_model
{
public:
    // Samples are events of source 0 and go round the 32 pools in turn, so pool 0 gets one in 32.
    void sample(fake_source& source)
    {
        bytes s(32);
        source.generate(array_ref<unsigned char>(s.data(), 32));
        event(0, pool_index, s);
        pool_index = (pool_index + 1) % 32;
    }
    // Two header bytes, source and length, go before the data and count toward pool 0 as well: a
    // 32-byte sample adds 34.
    void event(int source, int pool, const bytes& data)
    {
        pools[pool].push_back(static_cast<unsigned char>(source));
        pools[pool].push_back(static_cast<unsigned char>(data.size()));
        pools[pool].insert(pools[pool].end(), data.begin(), data.end());
        if (pool == 0)
            pool0 += int(data.size()) + 2;
    }
    bool seeded() const { return reseeds != 0 || pool0 >= 64 || counter != bytes(16, 0); }
    // Sampling comes first, then a possible reseed, then output, and the generator has to keep the
    // same order for the comparison to hold. On the first fill pool 0 gets samples 1 and 33, which
    // make 68 bytes, so the loop runs 33 times.
    bytes fill(fake_source& source, int64_t now, size_t n)
    {
        do
            sample(source);
        while (!seeded());
        if (pool0 >= 64 && (reseeds == 0 || (now - last_reseed) / 10000 > 100)) {
            ++reseeds;
            pool0 = 0;
            bytes seed = key;
            // Pool i takes part when 2^i divides the reseed number, and the loop stops at the
            // first pool that does not. Reseed 4 uses pools 0, 1 and 2, reseed 5 only pool 0.
            for (int i = 0; i < 32 && reseeds % (1 << i) == 0; ++i) {
                const bytes d = sha256(pools[i]);
                seed.insert(seed.end(), d.begin(), d.end());
                pools[i].clear();
                used_pools = i + 1;
            }
            key = sha256(seed);
            increment();
            last_reseed = now;
        }
        bytes out;
        for (size_t done = 0; done < n;) {
            const size_t chunk = std::min<size_t>(n - done, 1 << 20);
            const bytes part = blocks(chunk);
            out.insert(out.end(), part.begin(), part.end());
            // The right side still runs under the old key and uses two counter blocks. Replacing
            // the key afterwards means the output just given cannot be worked out again from the
            // new state.
            key = blocks(32);
            done += chunk;
        }
        return out;
    }

    bytes pools[32];
    int pool0 = 0;
    int reseeds = 0;
    int used_pools = 0;
    int pool_index = 0;
    int64_t last_reseed = 0;
    bytes key = bytes(32, 0);
    bytes counter = bytes(16, 0);

private:
    void increment()
    {
        // Goes on to the next byte only when one wraps to 0: ff 00 becomes 00 01.
        for (unsigned char& b : counter)
            if (++b != 0)
                break;
    }
    // Encrypting successive counter values in ECB mode gives a counter-mode key stream. A part
    // block costs a whole counter step: 17 bytes use two blocks and the last 15 bytes are dropped.
    bytes blocks(size_t n)
    {
        bytes plain;
        for (size_t i = 0; i < (n + 15) / 16; ++i) {
            plain.insert(plain.end(), counter.begin(), counter.end());
            increment();
        }
        bytes out(plain.size() + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), int(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        out.resize(n);
        return out;
    }
};

bytes draw(state& s, size_t n)
{
    bytes out(n);
    s.fill(array_ref<unsigned char>(out.data(), int32_t(n)));
    return out;
}

bytes as_bytes(array_const_ref<unsigned char> view)
{
    return bytes(view.begin(), view.end());
}

// Holds generator and model side by side. The clock and source are declared before the generator
// because members are constructed in order and it is given both.
struct FortunaGenerator : ::testing::Test
{
    fake_clock clock;
    fake_source source;
    state generator{clock, source};
    fake_source model_source;
    reference_model model;

    // One request through both; the outputs and the reseed counts must agree.
    void both(size_t n, const char* what)
    {
        // Both sides see the same clock value. Comparing key and counter as well shows a drift at
        // the request that causes it.
        const bytes expected = model.fill(model_source, clock.ticks, n);
        EXPECT_EQ(draw(generator, n), expected) << what;
        EXPECT_EQ(generator.core().reseed_count(), model.reseeds) << what;
        EXPECT_EQ(as_bytes(generator.core().key()), model.key) << what;
        EXPECT_EQ(as_bytes(generator.core().counter()), model.counter) << what;
    }

    void setup_model() { model.last_reseed = clock.ticks; }
};

TEST_F(FortunaGenerator, FirstFillSamples33TimesAndReseedsFromPoolZeroOnly)
{
    setup_model();
    both(16, "first fill");
    EXPECT_EQ(source.calls, 33);
    EXPECT_EQ(generator.core().reseed_count(), 1);
    EXPECT_EQ(model.used_pools, 1);
    EXPECT_EQ(generator.core().pool0_bytes(), 0);
    // Reseed made the counter 1; the output block and the two key blocks took it to 4.
    bytes four(16, 0);
    four[0] = 4;
    EXPECT_EQ(as_bytes(generator.core().counter()), four);

    source.forget();
    both(5, "second fill");
    EXPECT_EQ(source.calls, 1);
}

TEST_F(FortunaGenerator, ReseedsOnlyMoreThan100msApartAndDrawsFromTheScheduledPools)
{
    setup_model();
    both(32, "first");
    // Pool 0 gets a sample every 32 fills; two samples make 68 bytes, enough to reseed.
    auto fill_until_pool0_is_full = [&] {
        while (generator.core().pool0_bytes() < 64)
            both(1, "filling");
    };
    fill_until_pool0_is_full();
    both(8, "full pool 0, no time passed");
    EXPECT_EQ(generator.core().reseed_count(), 1);
    // 100.9 ms is 1009000 ticks, which divide to 100 whole milliseconds. The further 0.1 ms makes
    // 1010000 and thus 101, the first value above the limit.
    clock.advance_ms(100.9);
    both(8, "100.9 ms: whole milliseconds are not above 100");
    EXPECT_EQ(generator.core().reseed_count(), 1);
    clock.advance_ms(0.1);
    both(8, "101 ms");
    EXPECT_EQ(generator.core().reseed_count(), 2);
    EXPECT_EQ(model.used_pools, 2);

    for (int reseed = 3; reseed <= 8; ++reseed) {
        fill_until_pool0_is_full();
        clock.advance_ms(250);
        both(40, "next reseed");
        EXPECT_EQ(generator.core().reseed_count(), reseed);
        EXPECT_EQ(model.used_pools, reseed == 4 ? 3 : reseed == 8 ? 4 : reseed % 2 == 0 ? 2 : 1) << reseed;
    }

    // However long the pause, a reseed needs a full pool 0.
    clock.advance_ms(1e9);
    // Reseed 8 emptied pool 0, and the one sample taken here adds at most 34 bytes.
    both(3, "long pause, pool 0 not full");
    EXPECT_EQ(generator.core().reseed_count(), 8);
}

TEST_F(FortunaGenerator, TimingEventsFeedThePoolsAndBadEventsAreDropped)
{
    setup_model();
    both(1, "first");
    const unsigned char timing[3] = {1, 2, 3};
    EXPECT_EQ(generator.add_event(1, 31, timing), 0);
    model.event(1, 31, bytes(timing, timing + 3));
    EXPECT_EQ(generator.add_event(2, 0, timing), 1);
    model.event(2, 0, bytes(timing, timing + 3));
    EXPECT_EQ(generator.core().pool0_bytes(), model.pool0);

    // Dropped: a source of 256, a pool outside 0-31, no data, more than 32 bytes.
    const unsigned char long_event[33] = {};
    const int32_t pool0_before = generator.core().pool0_bytes();
    generator.add_event(256, 0, timing);
    generator.add_event(-1, 0, timing);
    generator.add_event(1, 0, array_const_ref<unsigned char>());
    generator.add_event(1, 0, long_event);
    generator.add_event(1, 32, timing);
    EXPECT_EQ(generator.core().pool0_bytes(), pool0_before);

    // The model holds exactly the accepted events, so later reseeds agree.
    for (int i = 0; i < 70; ++i)
        both(2, "events");
    // Until now time stood still, so the pools filled without a reseed. The pause lets the next
    // request reseed, and the event put in pool 0 enters the key there.
    clock.advance_ms(500);
    for (int i = 0; i < 40; ++i)
        both(2, "events after pause");
    EXPECT_GE(generator.core().reseed_count(), 2);
}

TEST_F(FortunaGenerator, KeyIsReplacedAfterEveryMebibyteAndEveryRequest)
{
    setup_model();
    both(1 << 20, "exactly 1 MiB: one chunk");
    // Reseed, 65536 output blocks and two key blocks: 0x010003.
    EXPECT_EQ(generator.core().counter()[0], 0x03);
    EXPECT_EQ(generator.core().counter()[2], 0x01);
    both((1 << 20) + 1, "1 MiB and a byte: two chunks, two keys");
    // 65536 + 2 + 1 + 2 more blocks: 0x020008.
    EXPECT_EQ(generator.core().counter()[0], 0x08);
    EXPECT_EQ(generator.core().counter()[2], 0x02);
    const bytes before = as_bytes(generator.core().key());
    generator.fill(array_ref<unsigned char>());
    EXPECT_EQ(as_bytes(generator.core().key()), before) << "an empty request replaces no key";
    // An empty request still takes a sample in the generator, so the model takes one by hand to
    // keep the pools equal.
    model.sample(model_source);
    both(17, "after the empty request");
}

TEST_F(FortunaGenerator, ForkHandlersReseedOnlyTheChildFromAFreshSample)
{
    setup_model();
    both(8, "before the fork");
    // The handlers are called directly, with no real fork, so one generator plays first the parent
    // and then the child. Each before_fork is matched by one of the two after calls.
    generator.before_fork();
    generator.after_fork_in_parent();
    both(8, "the parent goes on unchanged");

    generator.before_fork();
    generator.after_fork_in_child();
    // The child's next draw reseeds the key from one extra sample before the usual one.
    source.forget();
    const bytes child = draw(generator, 8);
    EXPECT_EQ(source.calls, 2);
    // The model is told nothing of the fork and stands for the parent. From here on the generator
    // has left it, so both() can no longer be used.
    const bytes parent = model.fill(model_source, clock.ticks, 8);
    EXPECT_NE(child, parent);
    EXPECT_NE(as_bytes(generator.core().key()), model.key);
    source.forget();
    draw(generator, 8);
    EXPECT_EQ(source.calls, 1) << "one reseed per fork";
}

// A platform source that fails once, as a failing system call would.
class failing_source final : public qor::random::fortuna::entropy_source
{
public:
    void generate(array_ref<unsigned char> out) override
    {
        // The flag is cleared before the throw, so the next call succeeds.
        if (fail_next) {
            fail_next = false;
            qor::throw_general_exception("getrandom()", QOR_LOCATION);
        }
        for (unsigned char& b : out)
            b = static_cast<unsigned char>(++counter);
    }

    bool fail_next = true;
    unsigned char counter = 0;
};

TEST(FortunaState, AFailingSourceRaisesAndReleasesTheLock)
{
    fake_clock clock;
    failing_source source;
    state generator(clock, source);
    unsigned char out[8];
    EXPECT_THROW(generator.fill(out), qor::general_exception);
    EXPECT_FALSE(generator.core().is_seeded());
    // The lock is free again and the next draw seeds as usual.
    generator.fill(out);
    EXPECT_EQ(generator.core().reseed_count(), 1);
}

TEST(FortunaPrng, UnseededGeneratorRefusesAndCounterCarries)
{
    fake_clock clock;
    prng core(clock);
    EXPECT_FALSE(core.is_seeded());
    unsigned char out[16];
    try {
        core.generate_blocks(out);
        ADD_FAILURE() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(std::string(e.message().data(), size_t(e.message().size())),
                  "Attempt to use unseeded Fortuna PRNG generator");
    }
    // An empty seed is accepted as well: it moves the counter to 1, and the generator then counts
    // as seeded.
    core.reseed(array_const_ref<unsigned char>());
    EXPECT_TRUE(core.is_seeded());
    EXPECT_EQ(core.counter()[0], 1);
    // 254 blocks take the counter from 1 to 255, just before the carry. The 3 bytes that follow
    // use up a whole block and bring it to 256, which is 00 01. generate_blocks replaces no key
    // here, or its two extra blocks would show.
    std::vector<unsigned char> blocks(254 * 16);
    core.generate_blocks(array_ref<unsigned char>(blocks.data(), int32_t(blocks.size())));
    EXPECT_EQ(core.counter()[0], 0xFF);
    EXPECT_EQ(core.counter()[1], 0);
    core.generate_blocks(array_ref<unsigned char>(out, 3));
    EXPECT_EQ(core.counter()[0], 0);
    EXPECT_EQ(core.counter()[1], 1);
}

TEST(Fortuna, ProcessGeneratorFillsAndForkedChildrenDrawTheirOwnBytes)
{
    bytes first(64);
    bytes second(64);
    qor::random::fortuna::fill(array_ref<unsigned char>(first.data(), 64));
    qor::random::generate(array_ref<unsigned char>(second.data(), 64));
    EXPECT_NE(first, second);

    // Another thread draws all the time, so forks happen while the lock is in use.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        unsigned char b[256];
        while (!stop.load())
            qor::random::fortuna::fill(b);
    });
    for (int round = 0; round < 20; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // Only the forking thread exists in the child. If the busy thread held the lock at the
        // fork, nothing here could release it and this fill would hang, unless forking is
        // coordinated with the lock. _exit skips the test program's exit handlers and its copied
        // output buffers.
        if (child == 0) {
            unsigned char b[32];
            qor::random::fortuna::fill(b);
            const bool written = write(pipe_ends[1], b, sizeof b) == ssize_t(sizeof b);
            _exit(written ? 0 : 1);
        }
        // With the parent's write end closed, a child that dies early makes read return 0 instead
        // of blocking for ever.
        close(pipe_ends[1]);
        bytes ours(32);
        qor::random::fortuna::fill(array_ref<unsigned char>(ours.data(), 32));
        bytes theirs(32);
        ASSERT_EQ(read(pipe_ends[0], theirs.data(), 32), 32);
        close(pipe_ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(ours, theirs) << round;
    }
    // The thread has to see stop and be joined before it goes out of scope, since destroying a
    // joinable std::thread ends the program.
    stop = true;
    busy.join();
}

TEST(Fortuna, ForkedChildDiffersFromTheParentsNextDraw)
{
    // Without the child's reseed both would continue from the same key and counter.
    unsigned char warm[8];
    // Seeds the process generator first, so the child inherits a ready key and counter. An
    // unseeded one would be seeded separately on each side and differ anyway.
    qor::random::fortuna::fill(warm);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char b[32];
        qor::random::fortuna::fill(b);
        _exit(write(pipe_ends[1], b, sizeof b) == ssize_t(sizeof b) ? 0 : 1);
    }
    close(pipe_ends[1]);
    bytes theirs(32);
    ASSERT_EQ(read(pipe_ends[0], theirs.data(), 32), 32);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    bytes ours(32);
    qor::random::fortuna::fill(array_ref<unsigned char>(ours.data(), 32));
    EXPECT_NE(ours, theirs);
}
} // namespace
