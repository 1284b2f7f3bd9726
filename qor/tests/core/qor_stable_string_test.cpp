#include "core/qor_block_cache.h"
#include "core/qor_exception.h"
#include "core/qor_hash_lookup3.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::stable_string;
using qor::stable_wstring;
using qor::string;

array_const_ref<char> view_of(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

int32_t bucket_of(const std::string& text)
{
    return int32_t(qor::hash::lookup3(array_const_ref<unsigned char>(
                                          reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size())),
                                      0) &
                   0x1FF);
}

// A bucket that no earlier test of this process has put a text into.
int32_t unused_bucket()
{
    for (int32_t b = 0; b < 512; ++b)
        if (qor::hidden::interned_bucket_size(b) == 0)
            return b;
    ADD_FAILURE() << "every bucket holds texts";
    return 0;
}

// `count` texts "<prefix>0", "<prefix>1", ... that all fall into the given bucket.
std::vector<std::string> texts_in_bucket(const std::string& prefix, int32_t bucket, int32_t count)
{
    std::vector<std::string> found;
    for (int i = 0; int32_t(found.size()) < count; ++i) {
        std::string text = prefix + std::to_string(i);
        if (bucket_of(text) == bucket)
            found.push_back(text);
    }
    return found;
}

TEST(StableString, EmptyTextIsTheOneSharedBlock)
{
    const stable_string none;
    const stable_string interned = stable_string::intern("");
    const stable_string from_string{string()};
    string heap_empty;
    heap_empty.reserve(100);
    const stable_string moved = stable_string::intern_moved(std::move(heap_empty));
    for (const stable_string* s : {&interned, &from_string, &moved}) {
        EXPECT_EQ(s->data(), none.data());
        EXPECT_EQ(s->size(), 0);
        EXPECT_TRUE(s->empty());
        EXPECT_EQ(s->c_str()[0], '\0');
    }
    // Copies, moves and releases of the empty text touch nothing.
    for (int i = 0; i < 1000; ++i) {
        stable_string copy(none);
        stable_string other = std::move(copy);
        copy = other;
        other = stable_string();
    }
    EXPECT_EQ(stable_string().data(), none.data());
    EXPECT_EQ(stable_wstring::intern(u"").data(), stable_wstring().data());
}

TEST(StableString, InterningTwiceSharesTheBlockAndComparesByContent)
{
    const stable_string via = stable_string::intern("Via");
    const stable_string again = stable_string::intern("Via");
    EXPECT_EQ(again.data(), via.data());
    EXPECT_EQ(via.view(), array_const_ref<char>("Via"));
    EXPECT_EQ(via.c_str()[3], '\0');
    EXPECT_TRUE(via == again);
    EXPECT_TRUE(via == array_const_ref<char>("Via"));
    EXPECT_TRUE(via != array_const_ref<char>("via"));
    EXPECT_TRUE(via != stable_string::intern("Vi"));

    const stable_string from_string{string("Via")};
    EXPECT_EQ(from_string.data(), via.data());

    // Zero bytes are content like any other.
    const stable_string with_nul = stable_string::intern(array_const_ref<char>("a\0b", 3));
    EXPECT_EQ(with_nul.size(), 3);
    EXPECT_TRUE(with_nul == array_const_ref<char>("a\0b", 3));
    EXPECT_TRUE(with_nul != stable_string::intern("a"));
}

TEST(StableString, CopyMoveAndAssignKeepTheTextAlive)
{
    stable_string a = stable_string::intern("copy-move-assign");
    const char* block = a.data();
    {
        stable_string copy(a);
        EXPECT_EQ(copy.data(), block);
        stable_string moved(std::move(copy));
        EXPECT_EQ(moved.data(), block);
        EXPECT_TRUE(copy.empty());
        stable_string target = stable_string::intern("replaced");
        target = std::move(moved);
        EXPECT_EQ(target.data(), block);
        EXPECT_TRUE(moved.empty());
    }
    a = a;
    a = std::move(a);
    EXPECT_EQ(a.data(), block);
    EXPECT_TRUE(a == array_const_ref<char>("copy-move-assign"));

    // Assigning a view of its own text interns before it lets go.
    a = a.view();
    EXPECT_TRUE(a == array_const_ref<char>("copy-move-assign"));
    a = a.view().slice(5, 4);
    EXPECT_TRUE(a == array_const_ref<char>("move"));

    stable_string b = stable_string::intern("swap");
    a.swap(b);
    EXPECT_TRUE(a == array_const_ref<char>("swap"));
    EXPECT_TRUE(b == array_const_ref<char>("move"));
}

TEST(StableString, PermanentTextsKeepTheirCountAndStayOutsideThePool)
{
    const int32_t bucket = unused_bucket();
    const std::string name = texts_in_bucket("permanent-", bucket, 1)[0];
    stable_string outliving;
    {
        const stable_string original = stable_string::permanent(view_of(name));
        EXPECT_EQ(qor::hidden::interned_bucket_size(bucket), 0);
        EXPECT_EQ(qor::hidden::interned_header_of(original.data())->count, qor::hidden::permanent_count);
        const stable_string copy(original);
        outliving = original;
        EXPECT_EQ(copy.data(), original.data());
        EXPECT_EQ(outliving.data(), original.data());
        EXPECT_EQ(qor::hidden::interned_header_of(original.data())->count, qor::hidden::permanent_count);
        // Equal by content to the pool's copy, which is a block of its own.
        const stable_string interned = stable_string::intern(view_of(name));
        EXPECT_TRUE(interned == original);
        EXPECT_NE(interned.data(), original.data());
    }
    // Every other holder has ended; the copy still reads the text.
    EXPECT_TRUE(outliving == view_of(name));
    EXPECT_EQ(qor::hidden::interned_header_of(outliving.data())->count, qor::hidden::permanent_count);
    EXPECT_EQ(stable_string::permanent("").data(), stable_string().data());
}

// Permanent texts are packed side by side, and long ones go apart: however many are made, each keeps its own
// bytes, its terminator and its count, at an address no other one shares.
TEST(StableString, PermanentTextsOfEveryLengthKeepTheirBytesApart)
{
    std::vector<std::string> texts;
    std::vector<stable_string> made;
    for (int32_t round = 0; round < 3; ++round)
        for (int32_t length = 1; length <= 600; length += 7) {
            texts.push_back(std::string(size_t(length), char('a' + (length + round) % 26)) + std::to_string(round));
            made.push_back(stable_string::permanent(view_of(texts.back())));
        }
    std::set<const char*> addresses;
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(made[i] == view_of(texts[i]));
        EXPECT_EQ(made[i].data()[made[i].size()], '\0');
        EXPECT_EQ(qor::hidden::interned_header_of(made[i].data())->count, qor::hidden::permanent_count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(made[i].data()) % alignof(qor::hidden::interned_header), 0u);
        EXPECT_TRUE(addresses.insert(made[i].data()).second);
#ifdef __SANITIZE_ADDRESS__
        // A block ends on a whole word: the padding after the terminator stays unreadable, short text or long.
        if (reinterpret_cast<uintptr_t>(made[i].data() + made[i].size() + 1) % 8 != 0) {
            EXPECT_TRUE(__asan_address_is_poisoned(made[i].data() + made[i].size() + 1)) << made[i].size();
        }
#endif
    }
    // The same text again is a block of its own.
    EXPECT_NE(stable_string::permanent(view_of(texts[0])).data(), made[0].data());
}

// Copies and ends tell counted texts by their address alone: every kind of counted block, heap, carved, pooled
// or adopted from a string, must start its text on a whole word, and the never-counted ones 4 bytes past one.
TEST(StableString, OnlyNeverCountedTextsStartPastAWholeWord)
{
    const auto counted = [](const void* text) { return qor::hidden::is_counted(static_cast<const char*>(text)); };
    string heap_string;
    heap_string.reserve(100);
    heap_string.append("adopted from a string's own block");
    std::vector<stable_string> held;
    held.push_back(stable_string::intern("counted-pooled"));
    held.push_back(stable_string::unshared("counted-heap"));
    held.push_back(stable_string::intern_moved(std::move(heap_string)));
    {
        qor::block_carver carver;
        const qor::carving_scope scope(carver);
        // Carved blocks of every short length, so that each offset in the slab is met.
        for (int32_t n = 1; n <= 24; ++n)
            held.push_back(stable_string::unshared(view_of(std::string(size_t(n), 'c'))));
    }
    for (const stable_string& text : held) {
        EXPECT_TRUE(counted(text.data())) << text.data();
        const int32_t before = qor::hidden::interned_header_of(text.data())->count & ~qor::hidden::carved_count_flag;
        {
            const stable_string copy(text);
            EXPECT_EQ(qor::hidden::interned_header_of(text.data())->count & ~qor::hidden::carved_count_flag,
                      before + 1);
        }
        EXPECT_EQ(qor::hidden::interned_header_of(text.data())->count & ~qor::hidden::carved_count_flag, before);
    }
    const stable_wstring wide = stable_wstring::intern(u"counted-wide");
    EXPECT_TRUE(qor::hidden::is_counted(wide.data()));
    EXPECT_FALSE(counted(stable_string().data()));
    EXPECT_FALSE(qor::hidden::is_counted(stable_wstring().data()));
    for (int32_t n = 1; n <= 300; n += 13)
        EXPECT_FALSE(counted(stable_string::permanent(view_of(std::string(size_t(n), 'p'))).data())) << n;
}

TEST(StableString, UnsharedTextsStayOutsideThePoolAndGoWithTheirLastHolder)
{
    const int32_t bucket = unused_bucket();
    const std::string body = texts_in_bucket("unshared-", bucket, 1)[0];
    stable_string outliving;
    {
        const stable_string original = stable_string::unshared(view_of(body));
        EXPECT_TRUE(original == view_of(body));
        EXPECT_EQ(qor::hidden::interned_bucket_size(bucket), 0);
        EXPECT_EQ(qor::hidden::interned_header_of(original.data())->count, 1);
        outliving = original;
        EXPECT_EQ(outliving.data(), original.data());
        EXPECT_EQ(qor::hidden::interned_header_of(original.data())->count, 2);
        // Interning the same text neither finds nor takes the unshared block.
        const stable_string interned = stable_string::intern(view_of(body));
        EXPECT_TRUE(interned == original);
        EXPECT_NE(interned.data(), original.data());
        EXPECT_NE(stable_string::unshared(view_of(body)).data(), original.data());
    }
    EXPECT_TRUE(outliving == view_of(body));
    EXPECT_EQ(qor::hidden::interned_header_of(outliving.data())->count, 1);
    EXPECT_EQ(stable_string::unshared("").data(), stable_string().data());
}

// Under a carving scope a short unshared text is carved: copies count as usual, the text outlives the carver
// and the scope, and its last holder, on another thread, gives the block back; a long one is a block of its own.
TEST(StableString, UnsharedTextsInACarvingScopeAreCarvedAndGoWithTheirLastHolder)
{
    const std::string long_text(2000, 'x');
    stable_string carved;
    stable_string outliving;
    stable_string heap;
    {
        qor::block_carver carver;
        const qor::carving_scope scope(carver);
        carved = stable_string::unshared("response=\"245f23415f11432b\"");
        heap = stable_string::unshared(view_of(long_text));
        outliving = carved;
        EXPECT_EQ(stable_string::unshared("").data(), stable_string().data());
    }
    EXPECT_EQ(qor::hidden::interned_header_of(carved.data())->count, qor::hidden::carved_count_flag | 2);
    EXPECT_EQ(qor::hidden::interned_header_of(heap.data())->count, 1);
    EXPECT_EQ(outliving.data(), carved.data());
    EXPECT_TRUE(heap == view_of(long_text));
    carved = stable_string();
    EXPECT_EQ(qor::hidden::interned_header_of(outliving.data())->count, qor::hidden::carved_count_flag | 1);
    std::thread([last = std::move(outliving)] { EXPECT_TRUE(last == "response=\"245f23415f11432b\""); }).join();
    EXPECT_TRUE(outliving.empty());
}

// The longest text that a carved block holds, with its link, header and terminator, is carved; one byte more
// takes a heap block. Texts of every short length are copied whole.
TEST(StableString, UnsharedTextsAreCarvedUpToTheLargestCarvedBlock)
{
    const size_t carved_limit = qor::block_carver::largest_carved_block - 17;
    const std::string longest(carved_limit, 'c');
    const std::string over(carved_limit + 1, 'h');
    std::vector<std::string> short_texts;
    for (size_t n = 1; n <= 40; ++n)
        short_texts.push_back(std::string(n, 'x') + std::string(1, char('A' + n % 26)));
    qor::block_carver carver;
    const qor::carving_scope scope(carver);
    const stable_string carved = stable_string::unshared(view_of(longest));
    const stable_string heap = stable_string::unshared(view_of(over));
    EXPECT_TRUE(carved == view_of(longest));
    EXPECT_TRUE(heap == view_of(over));
    EXPECT_EQ(qor::hidden::interned_header_of(carved.data())->count, qor::hidden::carved_count_flag | 1);
    EXPECT_EQ(qor::hidden::interned_header_of(heap.data())->count, 1);
    for (const std::string& text : short_texts) {
        const stable_string made = stable_string::unshared(view_of(text));
        EXPECT_TRUE(made == view_of(text)) << text;
        EXPECT_EQ(made.data()[made.size()], '\0');
    }
}

TEST(StableString, NinthTextInABucketEvictsTheLastSlot)
{
    const std::vector<std::string> texts = texts_in_bucket("evict-", unused_bucket(), 9);
    std::vector<stable_string> held;
    for (const std::string& t : texts)
        held.push_back(stable_string::intern(view_of(t)));
    // The ninth took slot 7 from the eighth; the holder of the eighth still reads it.
    EXPECT_TRUE(held[7] == view_of(texts[7]));
    const stable_string eighth_again = stable_string::intern(view_of(texts[7]));
    EXPECT_NE(eighth_again.data(), held[7].data());
    EXPECT_TRUE(eighth_again == held[7]);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(stable_string::intern(view_of(texts[i])).data(), held[i].data()) << texts[i];
}

TEST(StableString, HitsMoveHalfwayToTheFrontAndMissesReplaceTheLastSlot)
{
    // The bucket's expected slot order, checked through block identity: a text that the model
    // keeps must come back as the block handed out last for it, any other as a new block.
    const std::vector<std::string> texts = texts_in_bucket("order-", unused_bucket(), 12);
    std::vector<std::string> model;
    std::vector<stable_string> latest(texts.size());
    std::vector<stable_string> kept; // holds every block, so that no address can be reused
    int hits = 0;
    auto intern = [&](size_t k) {
        const std::string& t = texts[k];
        stable_string s = stable_string::intern(view_of(t));
        auto at = std::find(model.begin(), model.end(), t);
        if (at != model.end()) {
            ++hits;
            EXPECT_EQ(s.data(), latest[k].data()) << "expected a hit on " << t;
            const ptrdiff_t i = at - model.begin();
            model.erase(at);
            model.insert(model.begin() + i / 2, t);
        } else {
            EXPECT_NE(s.data(), latest[k].data()) << "expected a miss on " << t;
            if (model.size() == 8)
                model.pop_back();
            model.push_back(t);
        }
        kept.push_back(latest[k]);
        latest[k] = s;
    };
    for (size_t k = 0; k < 8; ++k)
        intern(k);
    // Slot 6 moves to 3, slots 3 to 5 to 4 to 6; then the miss on a ninth text evicts slot 7
    // and the next hits show where everything went.
    intern(6);
    intern(8);
    for (size_t k : {size_t(8), size_t(5), size_t(7), size_t(0), size_t(4), size_t(3)})
        intern(k);
    std::mt19937 random(12345);
    for (int step = 0; step < 3000; ++step)
        intern(random() % texts.size());
    EXPECT_GT(hits, 1000);
}

TEST(StableString, InternMovedAdoptsAHeapStringsBlock)
{
    string heap("a heap string moved into the pool");
    heap.reserve(200);
    const char* block = heap.data();
    const stable_string adopted = stable_string::intern_moved(std::move(heap));
    EXPECT_EQ(adopted.data(), block);
    EXPECT_TRUE(adopted == array_const_ref<char>("a heap string moved into the pool"));
    EXPECT_TRUE(heap.empty());
    EXPECT_TRUE(heap.is_inline());
    EXPECT_EQ(stable_string::intern("a heap string moved into the pool").data(), block);

    // A text the pool already has comes from the pool; the string keeps its block.
    string same("a heap string moved into the pool");
    const stable_string found = stable_string::intern_moved(std::move(same));
    EXPECT_EQ(found.data(), block);

    // An inline string is copied.
    string small("ab");
    const stable_string copied = stable_string::intern_moved(std::move(small));
    EXPECT_TRUE(copied == array_const_ref<char>("ab"));
    EXPECT_NE(copied.data(), small.data());
}

// A carved block belongs to its slab, so the pool copies the text and the string keeps its block.
TEST(StableString, InternMovedCopiesACarvedString)
{
    string carved;
    {
        qor::block_carver carver;
        carved.assign_carved("a carved string moved into the pool", carver);
    }
    const char* block = carved.data();
    const stable_string interned = stable_string::intern_moved(std::move(carved));
    EXPECT_NE(interned.data(), block);
    EXPECT_TRUE(interned == array_const_ref<char>("a carved string moved into the pool"));
    EXPECT_TRUE(carved == array_const_ref<char>("a carved string moved into the pool"));
}

TEST(StableString, InternMovedClearsTheSpareRoomOfTheAdoptedBlock)
{
    // Interned blocks are freed without wiping, so earlier content behind the text goes first.
    string heap("an earlier and longer text that must not linger");
    heap.assign(array_const_ref<char>("short-lived"));
    const int32_t capacity = heap.capacity();
    ASSERT_FALSE(heap.is_inline());
    const stable_string adopted = stable_string::intern_moved(std::move(heap));
    ASSERT_TRUE(adopted == array_const_ref<char>("short-lived"));
    for (int32_t i = adopted.size(); i <= capacity; ++i)
        EXPECT_EQ(adopted.data()[i], '\0') << i;
}

TEST(StableString, InternMovedBlockOutlivesItsEvictionFromThePool)
{
    const std::vector<std::string> texts = texts_in_bucket("moved-", 0x1F0, 9);
    string heap(view_of(texts[0]));
    heap.reserve(64);
    stable_string adopted = stable_string::intern_moved(std::move(heap));
    std::vector<stable_string> others;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 1; k < texts.size(); ++k)
            others.push_back(stable_string::intern(view_of(texts[k])));
    EXPECT_TRUE(adopted == view_of(texts[0]));
    stable_string copy = adopted;
    adopted = stable_string();
    EXPECT_TRUE(copy == view_of(texts[0]));
}

TEST(StableString, NumbersAreStoredAsDecimalText)
{
    const struct
    {
        void (*assign)(stable_string&);
        const char* text;
    } cases[] = {
        {[](stable_string& s) { s.assign(-5); }, "-5"},
        {[](stable_string& s) { s.assign(0); }, "0"},
        {[](stable_string& s) { s.assign(INT_MIN); }, "-2147483648"},
        {[](stable_string& s) { s.assign(UINT_MAX); }, "4294967295"},
        {[](stable_string& s) { s.assign(uint16_t(0xFFFF)); }, "65535"},
        {[](stable_string& s) { s.assign(static_cast<uint16_t>(0x12345)); }, "9029"},
        {[](stable_string& s) { s.assign(int64_t(INT64_MIN)); }, "-9223372036854775808"},
        {[](stable_string& s) { s.assign(int64_t(INT64_MAX)); }, "9223372036854775807"},
        {[](stable_string& s) { s.assign(0.5f); }, "0.500000"},
        {[](stable_string& s) { s.assign(-1.0f); }, "-1.000000"},
        {[](stable_string& s) { s.assign(0.1f); }, "0.100000"},
        {[](stable_string& s) { s.assign(1e20f); }, "100000002004087734272.000000"},
    };
    for (const auto& c : cases) {
        stable_string s = stable_string::intern("previous");
        c.assign(s);
        EXPECT_EQ(s.view(), array_const_ref<char>(c.text));
        EXPECT_EQ(s.data(), stable_string::intern(c.text).data());
    }
    // A float whose "%f" text needs more than 31 characters raises and keeps the old text.
    stable_string s = stable_string::intern("kept");
    EXPECT_THROW(s.assign(FLT_MAX), qor::general_exception);
    EXPECT_TRUE(s == array_const_ref<char>("kept"));
}

TEST(StableWstring, InternsUtf16TextInItsOwnPool)
{
    const std::u16string path = u"/etc/hosts \u00E9\U0001F600";
    const array_const_ref<char16_t> text(path.data(), int32_t(path.size()));
    const stable_wstring a = stable_wstring::intern(text);
    const stable_wstring b = stable_wstring::intern(text);
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.view(), text);
    EXPECT_EQ(a.c_str()[a.size()], u'\0');
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != array_const_ref<char16_t>(u"/etc/hosts"));

    stable_wstring c(qor::wstring(u"other"));
    c = a;
    EXPECT_EQ(c.data(), a.data());
    stable_wstring d(std::move(c));
    EXPECT_TRUE(c.empty());
    d = array_const_ref<char16_t>(u"x");
    EXPECT_TRUE(d == array_const_ref<char16_t>(u"x"));
    d = std::move(d);
    EXPECT_TRUE(d == array_const_ref<char16_t>(u"x"));
}

// Constructed before the pool exists, so it is destroyed after the pool's teardown.
struct late_user
{
    stable_string held;

    ~late_user()
    {
        if (held != array_const_ref<char>("held across teardown"))
            std::_Exit(3);
        const stable_string late = stable_string::intern("interned after teardown");
        const stable_string again = stable_string::intern("interned after teardown");
        const stable_string copy = late;
        string heap("moved after teardown, on the heap");
        const stable_string moved = stable_string::intern_moved(std::move(heap));
        // Nothing is pooled any more: equal texts get blocks of their own.
        if (copy != array_const_ref<char>("interned after teardown") || again != late || again.data() == late.data() ||
            moved != array_const_ref<char>("moved after teardown, on the heap"))
            std::_Exit(4);
    }
};

TEST(StableStringDeathTest, TextsOutliveThePoolAndInterningStillWorksAfterIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static late_user user;
            user.held = stable_string::intern("held across teardown");
            const std::vector<std::string> texts = texts_in_bucket("exit-", 0x2C, 20);
            static std::vector<stable_string> statics;
            for (const std::string& t : texts)
                statics.push_back(stable_string::intern(view_of(t)));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
