// The badge counters: counting each id once, the JSON and XML badges of pushes, setting and resetting, the totals,
// the observers' order, and "badges.bson" as it is written, read back, refused and failed.
#include "PreferenceKeys_TestSettings.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include "PushNotification/PushNotification_Resolver.h"
#include "PushNotificationProcessor/Softphone_BadgeManager.h"
#include "text/qor_bson.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
using Softphone::BadgeKey;
using Softphone::BadgeValue;
using Softphone::StoredBadgeManager;
using text = qor::array_const_ref<char>;

std::string str(text view)
{
    return std::string(view.data(), size_t(view.size()));
}

// The length is passed along, so a text with a zero byte inside keeps all its characters. The test
// of a key that the file cannot name depends on this.
qor::string qs(const std::string& value)
{
    return qor::string(text(value.data(), int32_t(value.size())));
}

BadgeKey key(const std::string& channel, const std::string& subchannel)
{
    return {qs(channel), qs(subchannel)};
}

BadgeValue value(int32_t count, std::vector<std::string> ids = {})
{
    BadgeValue out;
    out.count = count;
    for (const std::string& id : ids)
        out.ids.push_back(qs(id));
    return out;
}

// The badge of a custom push message whose "badge" member is the JSON text given.
Softphone::PushNotification::Badge jsonBadge(const std::string& badge)
{
    using namespace Softphone::PushNotification::Resolver;
    PushMessageResolver resolver;
    resolver.registerParser("CustomTextMessage", {{1, 0, 0}, {1, 0, 1}},
                            qor::auto_ptr<PushMessageResolver::PushMessageParser>(new CustomTextMessageParserV1));
    resolver.setValueTransformers({});
    // The badge text is pasted in as it is, so it must be valid JSON. The rest of the message is
    // fixed and names the type that the parser above is registered for.
    const std::string message =
        R"({"type":"CustomTextMessage","version":1,"notification":{"from":"x"},"badge":)" + badge + "}";
    qor::json::value parsed;
    EXPECT_TRUE(parsed.parse(text(message.data(), int32_t(message.size()))));
    const auto resolved = resolver.resolve(parsed);
    // std::get throws if the message resolved to another kind, so a wrong parser cannot go
    // unnoticed.
    const auto& custom = std::get<Softphone::PushNotification::CustomTextMessage>(*resolved);
    EXPECT_TRUE(custom.badge.has_value()) << badge;
    // A missing badge has already failed the check above. The empty badge only avoids reading an
    // optional that holds nothing.
    return custom.badge ? *custom.badge : Softphone::PushNotification::Badge();
}

qor::xml::tree xml(const std::string& source)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(text(source.data(), int32_t(source.size())))) << source;
    return out;
}

// The manager over a file in its own folder, counting its observer's calls.
struct Badges
{
    // file() is used while the manager is being built, so folder has to be declared before
    // manager. The observer keeps this object's address, so a Badges must stay where it was made.
    Badges() : manager(PreferenceKeys::test::pathOf(file()))
    {
        manager.addObserver(this, [this] { ++told; });
    }
    std::filesystem::path file() const { return folder.root() / "badges.bson"; }
    // The ids as the file keeps them; "<none>" without an entry.
    std::string ids(const std::string& channel, const std::string& subchannel)
    {
        // save() writes nothing and returns false when the store is unmodified, so the flag is
        // forced on. The call overwrites the file and clears the flag: check isModified() before
        // asking for the ids.
        manager.setModified(true);
        EXPECT_TRUE(manager.save());
        return idsIn(file(), channel, subchannel);
    }
    static std::string idsIn(const std::filesystem::path& file, const std::string& channel,
                             const std::string& subchannel)
    {
        qor::json::value document;
        EXPECT_TRUE(qor::bson::load_file(PreferenceKeys::test::pathOf(file), document));
        const qor::json::value& stored = document.get_dict()
                                             .get("channels")
                                             .get_dict()
                                             .get(qs(channel))
                                             .get_dict()
                                             .get("subchannels")
                                             .get_dict()
                                             .get(qs(subchannel));
        // A key missing anywhere on the path ends in a value that is not a dict. This keeps "no
        // entry" apart from an entry without ids, which gives the empty text.
        if (stored.kind() != qor::json::value_kind::dict)
            return "<none>";
        std::string out;
        const qor::json::array& ids = stored.get_dict().get("ids").get_array();
        // An empty id still takes its place between the commas: the ids "" and "c1" give ",c1".
        for (int32_t i = 0; i < ids.size(); ++i)
            out += (i == 0 ? "" : ",") + str(ids[i].get_string());
        return out;
    }

    qor::test::temp_folder folder;
    StoredBadgeManager manager;
    int told = 0;
};

TEST(BadgeManager, EachOperationCountsChangesAndTellsAsItShould)
{
    using Operation = std::function<bool(StoredBadgeManager&)>;
    // It returns true because the loop below asserts that the preparation succeeded.
    const Operation none = [](StoredBadgeManager&) { return true; };
    // The badge of a custom push message, and an XML push under its selector.
    const auto jsonPush = [](const char* badge) -> Operation {
        // The pointer is captured, not the text, so the badge must be a string literal or
        // something else that outlives the row.
        return [badge](StoredBadgeManager& m) { return m.handleBadgeRequest(jsonBadge(badge)); };
    };
    const auto pushed = [](std::string payload, const char* selector) -> Operation {
        return [payload, selector](StoredBadgeManager& m) {
            return m.handleXmlPush(xml(payload), qor::stable_string::intern(selector));
        };
    };
    // Each row prepares a fresh store, forgets what the preparation changed, runs one operation
    // and looks at the counter of "vm" and "a1".
    const struct
    {
        const char* name;
        Operation before;
        Operation operation;
        // Counts stay within 0 and 2147483647: 2147483646 plus 5 stops at the top, as does a
        // pushed 4294967295, and a pushed -4 or -3 gives 0.
        int32_t count;
        const char* ids;
        // increment() and set() return whether the counter changed. The two push handlers return
        // true even when nothing was counted, as for a push without a badge or an id already
        // known.
        bool returned;
        // Observers are told once for each id counted. The JSON increment of 5 with the ids "x",
        // "y" and the number 3 skips the number, adds 5 twice to reach 10, and tells them twice.
        int told;
        bool modified;
    } rows[] = {
        {"the same id twice counts once",
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), qs("c1"), {}); },
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), qs("c1"), {}); }, 1, "c1", false, 0, false},
        {"a new id counts after the others",
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), qs("c1"), {}); },
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), qs("c2"), 3); }, 4, "c1,c2", true, 1, true},
        {"the empty id counts every time", [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), {}, {}); },
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), {}, {}); }, 2, "", true, 1, true},
        {"a JSON increment of 5 adds 5 per id", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","increment":true,"count":5,"ids":["x","y",3]})"), 10, "x,y",
         true, 2, true},
        {"a JSON increment of 0 adds 1", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","increment":true,"count":0})"), 1, "", true, 1, true},
        {"a JSON increment of 1 adds 1", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","increment":true,"count":1})"), 1, "", true, 1, true},
        {"a JSON increment without count adds 1", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","increment":true})"), 1, "", true, 1, true},
        {"a JSON increment with an empty id list counts nothing", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","increment":true,"ids":[]})"), 0, "<none>", true, 0, false},
        {"a JSON set of 7 keeps no ids", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","count":7,"ids":["x","y","z"]})"), 7, "", true, 1, true},
        {"a JSON count of 4294967295 stays at the top", none,
         jsonPush(R"({"channel":"vm","subChannel":"a1","count":4294967295})"), 2147483647, "", true, 1, true},
        {"a JSON negative count sets 0", [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(3)); },
         jsonPush(R"({"channel":"vm","subChannel":"a1","count":-4})"), 0, "", true, 1, true},
        {"a set of an equal value changes nothing",
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(7, {"x"})); },
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(7, {"x"})); }, 7, "x", false, 0, false},
        {"a set of other ids is a change",
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(7, {"x"})); },
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(7, {"y"})); }, 7, "y", true, 1, true},
        {"a set of zero for an absent key makes an unmodified entry", none,
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(0)); }, 0, "", false, 0, false},
        {"an increment past the top stays there",
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(2147483646)); },
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), {}, 5); }, 2147483647, "", true, 1, true},
        {"an XML count of 4294967295 stays at the top", none,
         pushed("<p><badge><channel>vm</channel><subchannel>a1</subchannel><count>4294967295</count></badge></p>",
                "sel"),
         2147483647, "", true, 1, true},
        {"an XML set takes the ids' texts whatever the children are named", none,
         pushed("<p><badge><channel>vm</channel><subchannel>a1</subchannel><count>3</count>"
                "<ids><id>x</id><other>y</other></ids></badge></p>",
                "sel"),
         3, "x,y", true, 1, true},
        {"an XML count that is no number sets 0",
         [](StoredBadgeManager& m) { return m.set(key("vm", "a1"), value(3)); },
         pushed("<p><badge><channel>vm</channel><subchannel>a1</subchannel><count>-3</count></badge></p>", "sel"), 0,
         "", true, 1, true},
        {"an XML increment counts its id once",
         [](StoredBadgeManager& m) { return m.increment(key("vm", "a1"), qs("v1"), {}); },
         pushed("<p><badge><channel>vm</channel><subchannel>a1</subchannel>"
                "<increment>1</increment><id>v1</id></badge></p>",
                "sel"),
         1, "v1", true, 0, false},
        {"an XML badge without subchannel counts under the push's selector", none,
         pushed("<p><badge><channel>vm</channel><increment>1</increment></badge></p>", "a1"), 1, "", true, 1, true},
        {"an XML push without badge changes nothing", none, pushed("<p><s>a1</s><count>4</count></p>", "a1"), 0,
         "<none>", true, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Badges badges;
        ASSERT_TRUE(row.before(badges.manager));
        // The preparation may have set the flag and told the observer. Both are cleared so that
        // the checks see the row's operation alone.
        badges.manager.setModified(false);
        badges.told = 0;
        EXPECT_EQ(row.operation(badges.manager), row.returned);
        EXPECT_EQ(badges.told, row.told);
        // This has to come before ids(), which sets the flag and saves.
        EXPECT_EQ(badges.manager.isModified(), row.modified);
        EXPECT_EQ(badges.manager.count("vm", "a1"), row.count);
        EXPECT_EQ(badges.ids("vm", "a1"), row.ids);
    }
}

TEST(BadgeManager, AResetRemovesTheChannelOfEveryAccountAndTheTotalsAddUp)
{
    Badges badges;
    StoredBadgeManager& m = badges.manager;
    m.set(key("calls", "a1"), value(3));
    m.set(key("calls", "a2"), value(4));
    // "callsX" begins like "calls", so matching by prefix would give a total of 12 instead of 7,
    // and the reset below would wipe this counter too.
    m.set(key("callsX", ""), value(5));
    m.set(key("msgs", ""), value(2));
    EXPECT_EQ(m.channelTotal("calls"), 7u);
    // A mere beginning of a channel's name matches nothing.
    EXPECT_EQ(m.channelTotal("call"), 0u);
    EXPECT_EQ(m.count("calls", "a2"), 4);
    EXPECT_EQ(m.count("calls", "a3"), 0);

    m.setModified(false);
    badges.told = 0;
    m.resetChannel("calls");
    // Two accounts had counters in the channel, yet the reset tells the observers once.
    EXPECT_EQ(badges.told, 1);
    EXPECT_TRUE(m.isModified());
    EXPECT_EQ(m.channelTotal("calls"), 0u);
    EXPECT_EQ(m.count("callsX", ""), 5);
    EXPECT_EQ(m.count("msgs", ""), 2);

    m.setModified(false);
    m.resetChannel("calls");
    EXPECT_EQ(badges.told, 1) << "an empty channel tells nobody";
    EXPECT_FALSE(m.isModified());

    // Three times 2147483647 is 6442450941, more than 32 bits hold. A sum that wrapped round would
    // come out as 2147483645.
    for (const char* account : {"a1", "a2", "a3"})
        m.set(key("calls", account), value(2147483647));
    EXPECT_EQ(m.channelTotal("calls"), 4294967295u) << "the total stays at the top";
}

TEST(BadgeManager, ObserversAreToldInTheOrderOfTheirOwners)
{
    StoredBadgeManager m(PreferenceKeys::test::pathOf("/nonexistent/badges.bson"));
    // The observers are ordered by the addresses of their owners. Elements of one array have
    // rising addresses, which separate variables would not promise.
    const char owners[3] = {};
    std::string told;
    m.addObserver(&owners[2], [&] { told += "2"; });
    m.addObserver(&owners[0], [&] { told += "first"; });
    m.addObserver(&owners[1], [&] { told += "1"; });
    // A second observer of the same owner replaces the first, so "first" never shows up in the
    // text.
    m.addObserver(&owners[0], [&] { told += "0"; });
    m.increment(key("calls", "a1"), {}, {});
    EXPECT_EQ(told, "012");
    m.removeObserver(&owners[1]);
    // Owner 0 comes before owner 2, so its callback removes an observer whose turn is still to
    // come in the same round.
    m.addObserver(&owners[0], [&] {
        m.removeObserver(&owners[2]);
        told += "0";
    });
    told.clear();
    m.increment(key("calls", "a1"), {}, {});
    // The second round shows that the removal lasts and that owner 0 is still told.
    m.increment(key("calls", "a1"), {}, {});
    EXPECT_EQ(told, "00") << "an observer removed while they are told is not called";
}

// BSON elements and documents written out by hand, as the published format lays them.
std::string le32(uint32_t number)
{
    // The lowest byte comes first, whatever the byte order of the machine: 5 gives 05 00 00 00.
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(char((number >> (8 * i)) & 0xFF));
    return out;
}

std::string le64(uint64_t number)
{
    // The low half comes first, so 2^32 + 5 gives 05 00 00 00 01 00 00 00.
    return le32(uint32_t(number)) + le32(uint32_t(number >> 32));
}

std::string element(char type, const std::string& name, const std::string& body)
{
    // The name ends at its zero byte and has no length of its own, so a name with a zero byte
    // inside cannot be written.
    return std::string(1, type) + name + std::string(1, '\0') + body;
}

std::string document(const std::string& elements)
{
    // The length counts its own 4 bytes, the elements and the closing zero byte. An empty document
    // is therefore 5 bytes long: 05 00 00 00 00.
    return le32(uint32_t(4 + elements.size() + 1)) + elements + std::string(1, '\0');
}

std::string int32Element(const std::string& name, int32_t number)
{
    // The conversion to unsigned keeps the bits of a negative number, so -1 becomes four FF bytes.
    return element(0x10, name, le32(uint32_t(number)));
}

std::string stringElement(const std::string& name, const std::string& content)
{
    // Unlike a document's length, a string's length leaves out its own 4 bytes but counts the
    // closing zero byte: "c1" has the length 3.
    return element(0x02, name, le32(uint32_t(content.size() + 1)) + content + std::string(1, '\0'));
}

std::string documentElement(const std::string& name, const std::string& elements)
{
    return element(0x03, name, document(elements));
}

std::string arrayElement(const std::string& name, const std::string& elements)
{
    // An array is laid out as a document whose element names are the indexes "0", "1" and so on.
    // The caller has to supply those names.
    return element(0x04, name, document(elements));
}

// The store file of one channel's subchannels, each given as its elements.
std::string storeFile(const std::string& channel, const std::string& subchannels)
{
    return document(documentElement("channels", documentElement(channel, documentElement("subchannels", subchannels))));
}

TEST(BadgeStore, TheFileIsTheDocumentThePublishedFormatGives)
{
    Badges badges;
    StoredBadgeManager& m = badges.manager;
    m.increment(key("calls", "a1"), qs("c1"), {});
    m.increment(key("calls", "a1"), qs("c2"), {});
    // The empty subchannel is set after "a1" but expected before it in the file, since the entries
    // are written in the order of their keys and not of their making.
    m.set(key("calls", ""), value(4));
    m.set(key("msgs", ""), value(2));
    ASSERT_TRUE(m.save());
    EXPECT_FALSE(m.isModified());
    // Every entry has its count first and then its ids, and the array is there even when it is
    // empty. The counts are 32-bit integers.
    const std::string expected = document(documentElement(
        "channels",
        documentElement(
            "calls",
            documentElement("subchannels",
                            documentElement("", int32Element("count", 4) + arrayElement("ids", "")) +
                                documentElement("a1", int32Element("count", 2) +
                                                          arrayElement("ids", stringElement("0", "c1") +
                                                                                  stringElement("1", "c2"))))) +
            documentElement("msgs", documentElement("subchannels", documentElement("", int32Element("count", 2) +
                                                                                           arrayElement("ids", ""))))));
    // The comparison is byte for byte, so a change in the order of the fields or in a number's
    // type fails here even if the file could still be read back.
    EXPECT_EQ(qor::test::read_file(badges.file()), expected);
    struct stat status = {};
    ASSERT_EQ(::stat(badges.file().c_str(), &status), 0);
    // The mask drops the file type bits. What remains lets the owner read and write and gives
    // nobody else access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    StoredBadgeManager again(PreferenceKeys::test::pathOf(badges.file()));
    EXPECT_TRUE(again.load());
    EXPECT_FALSE(again.isModified());
    EXPECT_EQ(again.count("calls", ""), 4);
    EXPECT_EQ(again.count("calls", "a1"), 2);
    EXPECT_EQ(again.count("msgs", ""), 2);
    // "c2" is refused because its id was read from the file. A refused increment leaves the store
    // unmodified, which the save below depends on.
    EXPECT_FALSE(again.increment(key("calls", "a1"), qs("c2"), {})) << "the ids came back";
    EXPECT_FALSE(again.save()) << "nothing changed since the load";
}

TEST(BadgeStore, AFileIsReadAsFarAsItHoldsCounters)
{
    // An empty file text means that no file is written for the row. The second subchannel in some
    // rows shows that one unreadable counter does not cost the others.
    const struct
    {
        const char* name;
        std::string file;
        // load() returns false when there is no file. Bytes that cannot be read still give true,
        // and the store is empty afterwards.
        bool loaded;
        // Of a 64-bit count the low half is taken and then read as signed: 2^32 + 5 gives 5, while
        // 0xFFFFFFFF gives -1 and so 0.
        int32_t count;
        uint32_t total;
    } rows[] = {
        {"a 64-bit count is read as its low 32 bits",
         storeFile("calls", documentElement("a1", element(0x12, "count", le64((uint64_t(1) << 32) + 5)))), true, 5, 5},
        {"a count whose low 32 bits are negative reads as 0",
         storeFile("calls", documentElement("a1", element(0x12, "count", le64(0xFFFFFFFFu)))), true, 0, 0},
        {"a negative 32-bit count reads as 0", storeFile("calls", documentElement("a1", int32Element("count", -1))),
         true, 0, 0},
        {"a count that is no integer reads as 0",
         storeFile("calls", documentElement("a1", stringElement("count", "5")) +
                                documentElement("a2", int32Element("count", 3))),
         true, 0, 3},
        {"a subchannel that is no document gives 0",
         storeFile("calls", stringElement("a1", "7") + documentElement("a2", int32Element("count", 2))), true, 0, 2},
        {"a channel without subchannels adds nothing",
         document(documentElement("channels", documentElement("calls", int32Element("count", 3)))), true, 0, 0},
        {"bytes that are no BSON leave the store empty", "not a document", true, 0, 0},
        {"no file leaves the store as it was", "", false, 9, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Badges badges;
        // The counter starts at 9 so that a load which failed to replace the old contents would be
        // seen.
        badges.manager.set(key("calls", "a1"), value(9));
        if (!row.file.empty())
            qor::test::write_file(badges.file(), row.file);
        EXPECT_EQ(badges.manager.load(), row.loaded);
        EXPECT_EQ(badges.manager.count("calls", "a1"), row.count);
        EXPECT_EQ(badges.manager.channelTotal("calls"), row.total);
        // The set above left the store modified. A load clears the flag, but a missing file leaves
        // both the flag and the 9 alone.
        EXPECT_EQ(badges.manager.isModified(), !row.loaded);
    }

    Badges badges;
    // The first id is a number and the second a string, to show that an odd id does not stop the
    // ones after it from being read.
    qor::test::write_file(
        badges.file(),
        storeFile("calls",
                  documentElement("a1", int32Element("count", 1) +
                                            arrayElement("ids", int32Element("0", 4) + stringElement("1", "c1")))));
    ASSERT_TRUE(badges.manager.load());
    // "c1" is already known from the file, so it is not counted again.
    EXPECT_FALSE(badges.manager.increment(key("calls", "a1"), qs("c1"), {}));
    EXPECT_EQ(badges.ids("calls", "a1"), ",c1") << "an id that is no string reads as the empty text";
}

TEST(BadgeStore, AKeyTheFileCannotNameStaysOutAndTheOthersAreWritten)
{
    Badges badges;
    // The length 3 is needed, because without it the text would end at the zero byte and become
    // the ordinary key "a".
    badges.manager.set(key("calls", std::string("a\0b", 3)), value(2));
    badges.manager.set(key("calls", "a1"), value(3));
    // Leaving a key out does not make the save fail.
    ASSERT_TRUE(badges.manager.save());
    StoredBadgeManager again(PreferenceKeys::test::pathOf(badges.file()));
    ASSERT_TRUE(again.load());
    // The total is 3 and not 5: the counter of 2 under the unusable key was not written.
    EXPECT_EQ(again.channelTotal("calls"), 3u);
}

TEST(BadgeStore, AFailedWriteKeepsTheChangesForTheNextSave)
{
    Badges badges;
    badges.manager.set(key("calls", "a1"), value(3));
    // The limit and the save are confined to a child process, which works on its own copy of the
    // store. Its result comes back as a status: 1 for a save that succeeded plus 2 for a store
    // still modified.
    const int status = qor::test::in_child_with_file_size_limit(0, [&] {
        const bool saved = badges.manager.save();
        return (saved ? 1 : 0) + (badges.manager.isModified() ? 2 : 0);
    });
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot limit the file size here";
    // A status of 0 would mean that the save failed and the changes were forgotten as well, so no
    // later save would write them.
    EXPECT_EQ(status, 2) << "the save failed and the store stays modified";
    // The child shares the folder, so a partly written file left behind by the failed save would
    // be found here.
    EXPECT_FALSE(std::filesystem::exists(badges.file()));
    // This store was never saved in the parent and is still modified from the set above, so the
    // save now writes the 3.
    EXPECT_TRUE(badges.manager.save());
    StoredBadgeManager again(PreferenceKeys::test::pathOf(badges.file()));
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.count("calls", "a1"), 3);
}
} // namespace
