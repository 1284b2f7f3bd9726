/*
 * Checks the key classes themselves: how a typed key writes its text to the container, what its
 * validator refuses, how a read-only key differs, and how keys are registered and found. A write
 * goes through the validator first, then is compared with the stored text, and only a real
 * difference is stored, marks the key and reaches the observer. The container's counters and its
 * failure switches make each of these stages visible. Failures must carry one note that names the
 * key and the step.
 */
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::Key;
using PreferenceKeys::ROKey;
using PreferenceKeys::test::failureOf;
using PreferenceKeys::test::TestContainer;
using PreferenceKeys::test::text;

// Raises from its isValid, as a validator over a failing service would.
class ThrowingValidator final : public PreferenceKeys::KeyValidator
{
public:
    // Raises whatever the text is, so a failure noted as validation comes from here and not from a
    // refusal.
    bool isValid(qor::array_const_ref<char>) const override
    {
        qor::throw_general_exception("Validator broke", QOR_LOCATION);
    }
};

TEST(PrefKeyWrite, StoredTextAgainWritesNothing)
{
    TestContainer container;
    Key<int32_t> key(container, "volume", 5);
    // The default 5 belongs to the key and isn't a write, so the key starts unmarked.
    EXPECT_FALSE(key.isChanged());
    key.set(7);
    EXPECT_EQ(text(container.getValue("volume")), "7");
    EXPECT_TRUE(key.isChanged());
    EXPECT_EQ(container.changes, std::vector<std::string>{"volume"});
    // Clears the mark but leaves the stored "7", so the next set(7) finds the same text: the write
    // count stays at 1 and the mark stays off.
    key.resetChanged();
    key.set(7);
    EXPECT_EQ(container.writes, 1);
    EXPECT_EQ(container.changes.size(), 1u);
    EXPECT_FALSE(key.isChanged());
    // A changed flag already set stays set through a write of the same text.
    key.set(8);
    key.set(8);
    EXPECT_TRUE(key.isChanged());
    EXPECT_EQ(container.writes, 2);
}

TEST(PrefKeyWrite, WritableKeyReadsOnlyWhatIsStored)
{
    TestContainer container;
    const Key<qor::string> key(container, "name", qor::string("default"));
    // The default isn't used as a fallback: with nothing stored, a writable key reads as an empty
    // text.
    EXPECT_EQ(text(key.getString()), "");
    EXPECT_EQ(text(key.getDefault()), "default");
    // Stored past the key. The next get() sees it, so the key reads from the container each time
    // and keeps no copy.
    container.store("name", "stored");
    EXPECT_EQ(text(key.get()), "stored");
}

TEST(PrefKeyWrite, SetValidatorRefusalKeepsTheOldValueSilently)
{
    TestContainer container;
    Key<qor::string> key(container, "mode", qor::string("a"), PreferenceKeys::makeSetValidator({"a", "b", "c"}));
    key.setString("b");
    key.resetChanged();
    // Values must match a member exactly. Another letter case, a trailing space, the empty text
    // and two members run together are all refused.
    for (const char* refused : {"d", "B", "", "b ", "ab"}) {
        EXPECT_FALSE(key.isValid(refused)) << refused;
        key.setString(refused);
        EXPECT_EQ(text(key.getString()), "b") << refused;
    }
    EXPECT_FALSE(key.isChanged());
    // The single write and the single change are those of the accepted "b".
    EXPECT_EQ(container.writes, 1);
    EXPECT_EQ(container.changes.size(), 1u);
    // A refused default is dropped as well; an accepted one changes nothing stored.
    key.setDefault("x");
    EXPECT_EQ(text(key.getDefault()), "a");
    key.setDefault("c");
    EXPECT_EQ(text(key.getDefault()), "c");
    EXPECT_EQ(text(key.getString()), "b");
    EXPECT_EQ(container.changes.size(), 1u);
}

TEST(PrefKeyWrite, CollectionValidator)
{
    // The pieces between commas are trimmed and may repeat, so " b ,a ,a" passes. The first flag
    // concerns the whole text and the second a piece: with only the first set, "" passes and ","
    // doesn't, and with only the second it is the other way round.
    const struct
    {
        bool emptyAllowed;
        bool emptyPieceAllowed;
        const char* text;
        bool valid;
    } cases[] = {
        {false, false, "a, b", true}, {false, false, "a", true},     {false, false, " b ,a ,a", true},
        {false, false, "a,c", false}, {false, false, "a,,b", false}, {false, true, "a,,b", true},
        {false, false, "", false},    {true, false, "", true},       {false, true, "", false},
        {true, false, ",", false},    {false, true, ",", true},      {false, false, "A", false},
    };
    for (const auto& c : cases) {
        TestContainer container;
        // An empty piece is allowed by listing "" among the values. The other list is unsorted and
        // names "b" twice, which must make no difference.
        const auto validator = c.emptyPieceAllowed
                                   ? PreferenceKeys::makeCollectionValidator(c.emptyAllowed, {"a", "b", ""})
                                   : PreferenceKeys::makeCollectionValidator(c.emptyAllowed, {"b", "a", "b"});
        EXPECT_EQ(validator->isValid(c.text), c.valid) << c.text << " " << c.emptyAllowed << c.emptyPieceAllowed;
    }
}

TEST(PrefKeyWrite, ReadOnlyKeys)
{
    TestContainer container;
    ROKey<int32_t> key(container, "maxCalls", 4);
    // On a read-only key the write is dropped without an error: the value stays 4 and nothing is
    // stored under the name.
    key.setString("9");
    EXPECT_EQ(key.get(), 4);
    EXPECT_FALSE(container.has("maxCalls"));
    EXPECT_TRUE(key.isReadOnly());
    // The same default announces nothing; a new one reaches the observer.
    key.setDefault("4");
    EXPECT_TRUE(container.changes.empty());
    // For a read-only key the default is the value, so a new one has to mark the key and be
    // announced just as a write would be.
    key.setDefault("6");
    EXPECT_EQ(key.get(), 6);
    EXPECT_TRUE(key.isChanged());
    EXPECT_EQ(container.changes, std::vector<std::string>{"maxCalls"});

    Key<int32_t> writable(container, "calls", 4);
    EXPECT_FALSE(writable.isReadOnly());
    // On a writable key only the default itself moves: no mark, no second change and no write.
    writable.setDefault("6");
    EXPECT_EQ(text(writable.getDefault()), "6");
    EXPECT_FALSE(writable.isChanged());
    EXPECT_EQ(container.changes.size(), 1u);
    EXPECT_EQ(container.writes, 0);
}

TEST(PrefKeyWrite, NotesTravelWithExceptions)
{
    TestContainer container;
    Key<qor::string> checked(container, "checked", qor::string(),
                             qor::auto_ptr<PreferenceKeys::KeyValidator>(new ThrowingValidator));
    Key<qor::string> plain(container, "plain", qor::string());
    // The lambdas run while this array is initialised, in the order written, and that order
    // matters: the fourth one switches failing writes on, and the fifth switches them off again
    // before it makes reads fail.
    const struct
    {
        std::string failure;
        const char* message;
        const char* note;
    } cases[] = {
        {failureOf([&] { checked.setString("x"); }), "Validator broke", "validating new value of key checked"},
        {failureOf([&] { checked.setDefault("x"); }), "Validator broke", "validating new value of key checked"},
        {failureOf([&] { (void)checked.isValid("x"); }), "Validator broke", "validating new value of key checked"},
        {failureOf([&] {
             container.failWrites = true;
             plain.setString("x");
         }),
         "Storage full", "setting value of key plain"},
        {failureOf([&] {
             container.failWrites = false;
             container.failReads = true;
             (void)plain.get();
         }),
         "Storage unreadable", "getting value of key plain"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.failure.starts_with(c.message)) << c.failure;
        EXPECT_NE(c.failure.find(std::string("\n.. while ") + c.note), std::string::npos) << c.failure;
        EXPECT_EQ(c.failure.find("\n.. while "), c.failure.rfind("\n.. while ")) << "one note only: " << c.failure;
    }
    // A write that failed must not have been announced to the observer, nor one that its validator
    // broke off.
    EXPECT_TRUE(container.changes.empty());
}

TEST(PrefKeyRing, LaterKeyOfOneNameWinsAndOrderIsByName)
{
    TestContainer container;
    Key<int32_t> first(container, "b", 1);
    // Both keys named "b" are alive at once. The lookup gives the later one, and the walk over the
    // keys shows the name only once.
    Key<int32_t> second(container, "b", 2);
    Key<int32_t> longer(container, "ba", 3);
    Key<int32_t> shorter(container, "B", 4);
    EXPECT_EQ(container.findKey("b"), &second);
    EXPECT_EQ(container.findKey("c"), nullptr);
    std::vector<std::string> names;
    container.forEachKey([&names](PreferenceKeys::BasicKey& key) { names.push_back(text(key.getName())); });
    // Names are ordered by their characters, so the capital "B" comes before "b", and "b" before
    // the longer "ba".
    EXPECT_EQ(names, (std::vector<std::string>{"B", "b", "ba"}));
    longer.set(9);
    shorter.set(9);
    container.resetChanged();
    EXPECT_FALSE(longer.isChanged());
    EXPECT_FALSE(shorter.isChanged());
}

TEST(PrefKeyRing, RefusedRegistrationEndsTheKey)
{
    TestContainer container;
    // The second registration is the one to fail, so "kept" still gets in and "refused" doesn't.
    container.failingRegistration = 2;
    Key<int32_t> kept(container, "kept", 1);
    const std::string failure = failureOf([&] { Key<double> refused(container, "refused", 0.5); });
    EXPECT_TRUE(failure.starts_with("Registration refused")) << failure;
    EXPECT_NE(failure.find("while creating key refused"), std::string::npos) << failure;
    // The constructor ended with an exception, so the container must not go on holding a pointer
    // to a key that never came to be.
    EXPECT_EQ(container.findKey("refused"), nullptr);
    // A default of 1e30 ends the construction too, and the failure carries the same kind of note
    // with the key's name.
    const std::string overflow = failureOf([&] { Key<double> huge(container, "huge", 1e30); });
    EXPECT_NE(overflow.find("while creating key huge"), std::string::npos) << overflow;
}
} // namespace
