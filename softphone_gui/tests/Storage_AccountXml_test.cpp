// The account storage over a scripted registration interface: the document it starts from, reads and writes with
// their merge tags, reset and save, validation, and the passwords kept out of the debug log.
#include "Mergeable/Mergeable_Merge.h"
#include "Storage/AccountXmlStorage.h"
#include "qor_test_incidents.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Softphone::Instance;
namespace Mergeable = Softphone::Mergeable;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A parse failure is reported with the XML but does not stop the test, which goes on with whatever
// tree came out.
qor::xml::tree parsed(const char* xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(xml))) << xml;
    return out;
}

// The accounts it is given, with defaults for every type; it records what it is asked to save.
class ScriptedRegistration final : public Instance::Registration
{
public:
    std::vector<qor::xml::tree> accounts;
    // Empty means that no account is active; tests set it directly, because setActiveAccountId
    // below does nothing.
    qor::optional<qor::string> active;
    // Copies in the order of the save calls, so later changes to the storage do not alter them.
    std::vector<qor::xml::tree> saved;
    // Merged by applyAccountDefaults, every key allowed.
    qor::xml::tree defaults = parsed("<account><port>5060</port><transport>udp</transport></account>");

    // Answers "a1" whatever id the account carries.
    qor::optional<qor::string> saveAccount(const qor::xml::tree& account) override
    {
        saved.push_back(account);
        return qor::string("a1");
    }
    // Goes through saveAccount, so both ways of saving end up in the one list.
    qor::optional<qor::string> saveSoleAccount(const qor::xml::tree& account) override { return saveAccount(account); }
    // Accepts any account, so a validation that fails in these tests comes from the validators
    // handed to the storage.
    bool validateAccount(const qor::xml::tree&, Mergeable::Validator::Failure*) override { return true; }
    void rebuildAccountValidators() override {}
    void applyAccountDefaults(qor::xml::tree& account) override
    {
        Mergeable::mergeChildren(account, defaults, Mergeable::Filter::AllAllowed());
    }
    void applyCodecOrder(qor::xml::tree&) override {}
    // The type is ignored: an XMPP account would get the same port and transport as a SIP account.
    qor::xml::tree accountDefaults(Softphone::Account::Type) override { return defaults; }
    // Returns a reference to a member, so the filter is valid only as long as this object.
    const Mergeable::Filter::Base& accountFilter(Softphone::Account::Type) override { return mAll; }
    void registerAccountType(Softphone::Account::Type, const qor::xml::tree&, Mergeable::ValidatorList&&,
                             const Mergeable::Filter::Base&) override
    {
    }
    void updateAll() override {}
    void assignBlfSource(qor::array_const_ref<char>, qor::array_const_ref<char>, qor::array_const_ref<char>,
                         qor::array_const_ref<char>) override
    {
    }
    void removeBlfSource(qor::array_const_ref<char>, qor::array_const_ref<char>, qor::array_const_ref<char>,
                         qor::array_const_ref<char>) override
    {
    }
    ::Registrator::BlfQueryResult dialogInfo(qor::array_const_ref<char>, qor::array_const_ref<char>) override
    {
        return {};
    }
    qor::array<BlfUriOwner> blfUriOwners() override { return {}; }
    qor::array<qor::string> monitoredUris(qor::array_const_ref<char>) override { return {}; }
    qor::optional<qor::string> addSubscription(qor::array_const_ref<char>,
                                               const Softphone::Subscription::Request&) override
    {
        return {};
    }
    void removeSubscription(qor::array_const_ref<char>, qor::array_const_ref<char>) override {}
    qor::array<qor::string> subscriptions(qor::array_const_ref<char>) override { return {}; }
    qor::array<qor::string> localPushRegistrations() override { return {}; }
    qor::array<qor::string> localPushChecksums() override { return {}; }
    // The first match wins if an id occurs twice, and -1 stands for an unknown id. With accounts
    // "other" and "a1", "a1" gives 1.
    int32_t indexOfAccount(qor::array_const_ref<char> accountId) override
    {
        for (size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].attributes.get("id").value.view() == accountId)
                return int32_t(i);
        return -1;
    }
    int32_t accountCount() override { return int32_t(accounts.size()); }
    // The index must lie between 0 and accountCount() - 1; it is not checked here, unlike in
    // accountAt.
    qor::string accountIdAt(int32_t index) override
    {
        return qor::string(accounts[size_t(index)].attributes.get("id").value.view());
    }
    qor::array<int32_t> enabledAccountIndexes() override { return {}; }
    qor::array<int32_t> disabledAccountIndexes() override { return {}; }
    bool isAccountEnabled(int32_t) override { return true; }
    // An index out of range gives an empty tree, so the -1 of indexOfAccount can be passed
    // straight on.
    qor::xml::tree accountAt(int32_t index) override
    {
        return index >= 0 && size_t(index) < accounts.size() ? accounts[size_t(index)] : qor::xml::tree();
    }
    void deleteAccount(qor::array_const_ref<char>) override {}
    void setNonStandardHeader(qor::array_const_ref<char>, qor::array_const_ref<char>, qor::array_const_ref<char>,
                              qor::array_const_ref<char>, qor::array_const_ref<char>) override
    {
    }
    void removeNonStandardHeader(qor::array_const_ref<char>, qor::array_const_ref<char>, qor::array_const_ref<char>,
                                 qor::array_const_ref<char>) override
    {
    }
    int32_t registrationState(qor::array_const_ref<char>) override { return 0; }
    ::Balance::Record balance(qor::array_const_ref<char>) override { return {}; }
    void checkBalance(qor::array_const_ref<char>) override {}
    qor::auto_ptr<qor::handle> checkRate(qor::array_const_ref<char>, qor::array_const_ref<char>,
                                         qor::callback<void(const Rate::Record&)>) override
    {
        return {};
    }
    bool isDndActive(qor::array_const_ref<char>) override { return false; }
    qor::optional<qor::string> activeAccountId() override { return active; }
    void setActiveAccountId(const qor::optional<qor::string>&) override {}
    void moveAccount(int32_t, int32_t) override {}
    ::Voicemail::Record voicemail(qor::array_const_ref<char>) override { return {}; }
    bool isMessagingAvailable(qor::array_const_ref<char>) override { return false; }
    bool hasUsableCodecs(qor::array_const_ref<char>) override { return true; }
    bool checkGsmFunctions(qor::array_const_ref<char>) override { return false; }
    bool isWebCallbackAvailable(const qor::xml::tree&) override { return false; }
    bool gsmFunctionsState(qor::array_const_ref<char>) override { return false; }

private:
    Mergeable::Filter::AllAllowed mAll;
};

// A missing attribute reads as "", the same as an empty one; a test that must tell them apart has
// to use find_index.
std::string attribute(const qor::xml::tree& node, const char* name)
{
    return text(node.attributes.get(name).value.view());
}

std::string read(AccountXmlStorage& storage, const char* key)
{
    return text(storage.readString(key));
}

// The Qt debug lines written while it lives.
class DebugLog
{
public:
    DebugLog()
    {
        // The list is static and keeps the lines of an earlier DebugLog, so it is emptied before
        // the handler goes in.
        lines().clear();
        // Qt takes a plain function pointer, so the lambda can capture nothing and the lines have
        // to be static. The handler does not pass messages on to the previous one, which therefore
        // stays silent until the destructor puts it back.
        mPrevious = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            lines().push_back(message.toStdString());
        });
    }
    ~DebugLog() { qInstallMessageHandler(mPrevious); }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    // Looks for a part of a line, so a value is found wherever it stands within a longer message.
    bool mentions(const std::string& part) const
    {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    QtMessageHandler mPrevious = nullptr;
};

// Covers three starting points: no accounts at all, accounts without an active one, and an active
// account. The first two begin a new SIP account filled from the defaults; the third copies the
// stored one.
TEST(AccountXmlStorage, StartsFromTheActiveAccountOrANewSipAccount)
{
    ScriptedRegistration registration;
    {
        AccountXmlStorage fresh(registration);
        EXPECT_EQ(text(fresh.document().name.view()), "account");
        EXPECT_EQ(attribute(fresh.document(), "type"), "sip");
        EXPECT_EQ(read(fresh, "port"), "5060");
        EXPECT_EQ(read(fresh, "transport"), "udp");
    }

    // The account that is not active comes first, so a storage that simply took index 0 would show
    // "eve" and fail.
    registration.accounts.push_back(parsed("<account id=\"other\"><username>eve</username></account>"));
    registration.accounts.push_back(parsed("<account id=\"a1\" type=\"xmpp\"><username>alice</username>"
                                           "<host source=\"provisioning\" priority=\"10\">pbx.example.com</host>"
                                           "</account>"));
    {
        AccountXmlStorage withoutActive(registration);
        EXPECT_EQ(read(withoutActive, "username"), "") << "no active id: a new account";
    }
    registration.active = qor::string("a1");
    AccountXmlStorage storage(registration);
    EXPECT_EQ(attribute(storage.document(), "id"), "a1");
    EXPECT_EQ(attribute(storage.document(), "type"), "xmpp");
    EXPECT_EQ(read(storage, "username"), "alice");
    // The stored account has no port and reading does not add the default 5060; only save
    // completes the document.
    EXPECT_EQ(read(storage, "port"), "") << "a copy of the stored document, not completed";
    const qor::xml::tree& username = storage.document().children.get("username");
    // Children stored without tags get source "default" and priority 0 on loading, so that any
    // tagged value with a higher priority can replace them in a merge.
    EXPECT_EQ(attribute(username, "source"), "default");
    EXPECT_EQ(attribute(username, "priority"), "0");
    const qor::xml::tree& host = storage.document().children.get("host");
    EXPECT_EQ(attribute(host, "source"), "provisioning") << "tagged children keep their tags";

    // Writes carry source "gui" and priority 40, which beats both the 0 of the user name and the
    // 10 of the provisioned host.
    storage.writeString("username", "bob");
    storage.writeString("host", "sip.example.com");
    EXPECT_EQ(read(storage, "username"), "bob");
    EXPECT_EQ(read(storage, "host"), "sip.example.com") << "the user's value wins over provisioning";
    // The child is fetched again after the write instead of using the reference taken before it.
    EXPECT_EQ(attribute(storage.document().children.get("host"), "source"), "gui");
    EXPECT_EQ(attribute(storage.document().children.get("host"), "priority"), "40");
    // Drops both writes and returns to the account as loaded, including the provisioned host.
    storage.reset();
    EXPECT_EQ(read(storage, "username"), "alice");
    EXPECT_EQ(read(storage, "host"), "pbx.example.com");
    EXPECT_TRUE(registration.saved.empty()) << "nothing reaches the engine before save";
}

TEST(AccountXmlStorage, ReadsAndWritesTextOnly)
{
    ScriptedRegistration registration;
    AccountXmlStorage storage(registration);
    EXPECT_TRUE(storage.supportsString("username"));
    // Only text is offered as a native type; the bool and int calls below still work, by
    // converting to and from text.
    EXPECT_FALSE(storage.supportsBool("enabled"));
    EXPECT_FALSE(storage.supportsInt("port"));

    storage.writeBool("flag", true);
    EXPECT_EQ(read(storage, "flag"), "1");
    EXPECT_TRUE(storage.readBool("flag"));
    storage.writeBool("flag", false);
    EXPECT_EQ(read(storage, "flag"), "0");
    storage.writeInt("expires", -300);
    EXPECT_EQ(storage.readInt("expires"), -300);
    // The generic read gives the stored text, so the variant holds the string "-300" and not a
    // number.
    EXPECT_EQ(storage.readValue("expires"), QVariant(QStringLiteral("-300")));

    // Only the exact text "1" is true, so "true" and "12" both read false. A number must take up
    // the whole text: "12" gives 12, but "12x" gives 0 and not 12.
    const struct
    {
        const char* text;
        bool boolean;
        int number;
    } cases[] = {{"true", false, 0}, {"1", true, 1}, {"12x", false, 0}, {"12", false, 12}, {"", false, 0}};
    for (const auto& c : cases) {
        storage.writeString("value", c.text);
        EXPECT_EQ(storage.readBool("value"), c.boolean) << c.text;
        EXPECT_EQ(storage.readInt("value"), c.number) << c.text;
    }
    // A key that was never written reads just like an empty text: "", false and 0.
    EXPECT_EQ(read(storage, "missing"), "");
    EXPECT_FALSE(storage.readBool("missing"));
    EXPECT_EQ(storage.readInt("missing"), 0);
}

TEST(AccountXmlStorage, SavesTheCompletedDocumentWithoutItsImportMark)
{
    ScriptedRegistration registration;
    // The account lacks a port and carries the import mark, so the save has one thing to add and
    // one to remove.
    registration.accounts.push_back(parsed("<account id=\"a1\" import=\"1\"><username>alice</username></account>"));
    registration.active = qor::string("a1");
    AccountXmlStorage storage(registration);
    storage.writeString("password", "secret");
    storage.save();
    // Stops the test if nothing was saved, since the next line takes the first element.
    ASSERT_EQ(registration.saved.size(), 1u);
    const qor::xml::tree& saved = registration.saved[0];
    EXPECT_EQ(attribute(saved, "import"), "");
    // find_index gives the size of the list for an absent name. The empty value above would also
    // fit an attribute that was kept but blanked.
    EXPECT_EQ(saved.attributes.find_index("import"), saved.attributes.size()) << "the mark is removed";
    EXPECT_EQ(text(saved.children.get("port").text.view()), "5060");
    EXPECT_EQ(text(saved.children.get("password").text.view()), "secret");
    EXPECT_EQ(attribute(saved, "id"), "a1");
}

TEST(AccountXmlStorage, ValidatesWithTheGivenValidatorsAndLogsTheFailure)
{
    ScriptedRegistration registration;
    AccountXmlStorage storage(registration);
    Mergeable::ValidatorList validators;
    // The new account has no user name, so this validator fails until one is written below.
    validators.push_back(
        {qor::string("username"), Mergeable::Validator::create(parsed("<validator type=\"required\"/>"))});
    // Stops here if no validator was made from the XML, as the test would otherwise check nothing.
    ASSERT_TRUE(validators[0].validator);
    storage.writeString("password", "hunter2");
    // Created after the setup, so it holds only what is logged from the validation on.
    qor_test::incident_recorder recorder;
    // The result is 0 for a failed validation and 1 for a passed one.
    EXPECT_EQ(storage.validate(validators, true), 0);
    std::string line;
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.message.rfind("FAILED validation for account field username, message: ", 0) == 0)
            line = entry.message;
    EXPECT_FALSE(line.empty());
    // The document holds a password while another field fails, and the logged failure must not
    // carry it along.
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    storage.writeString("username", "alice");
    // Emptied so that the count below covers the second validation alone, which passes and must
    // log nothing.
    recorder.clear();
    EXPECT_EQ(storage.validate(validators, false), 1);
    EXPECT_EQ(recorder.entries().size(), 0u);

    // The root is named "values" and not "account": the merge takes over the children, and adds a
    // title that the document did not have.
    storage.merge(parsed("<values><username>carol</username><title>Work</title></values>"));
    EXPECT_EQ(read(storage, "title"), "Work");
}

TEST(AccountXmlStorage, ReadsLogTheirValuesButNeverAPassword)
{
    ScriptedRegistration registration;
    AccountXmlStorage storage(registration);
    // Written before the log is opened, so that the lines checked below come from the reads alone.
    storage.writeString("username", "alice");
    storage.writeString("password", "hunter2");
    storage.writeString("cloud_password", "s3cret");
    storage.writeString("cloud_PASSWORD", "Upper");
    DebugLog log;
    // The reads go through readString, readValue and readBool, because each of these paths must
    // mask a password.
    EXPECT_EQ(read(storage, "username"), "alice");
    EXPECT_EQ(read(storage, "password"), "hunter2");
    EXPECT_EQ(storage.readValue("cloud_password"), QVariant(QStringLiteral("s3cret")));
    // Called only for its log line. The key shows that "password" is recognised inside a longer
    // name and in capitals.
    storage.readBool("cloud_PASSWORD");
    EXPECT_TRUE(log.mentions("alice"));
    // The mask itself must appear: a password read is logged with its value replaced, not left out
    // of the log.
    EXPECT_TRUE(log.mentions("*****"));
    EXPECT_FALSE(log.mentions("hunter2"));
    EXPECT_FALSE(log.mentions("s3cret"));
    EXPECT_FALSE(log.mentions("Upper"));
}
} // namespace
