// Fuzzes the busy-lamp NOTIFY reader: the input's first byte picks a list subscription (odd) or separate ones
// (even) for an account monitoring three entities, its first line is the NOTIFY's Content-Type value as the SIP
// layer parses it, and the rest is the body. Whatever the sender writes, the records stay within their bounds:
// only monitored entities in separate mode, at most twice the list and 500 more in list mode, at most 64
// dialogs each, in id order, unique, none terminated.
#include "qor_fuzz_support.h"

#include "Context_TestParts.h"

#include "Account/Registrator_Account.h"
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithDialogInfo.h"
#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>
#include <string>

namespace
{
// An agent with the dialog-info feature and nothing else; it never registers.
class FuzzDialogAgent final : public Registrator::AgentBase, public Registrator::AgentWithDialogInfo
{
public:
    // Bases are constructed in declaration order, so AgentBase is complete when its reference goes
    // to AgentWithDialogInfo. Swapping the two bases would hand over an object that is not yet
    // constructed.
    FuzzDialogAgent(Softphone::Engine& context, const Registrator::Account& account)
        : AgentBase(kindRegular, account.id, context, nullptr, account),
          AgentWithDialogInfo(static_cast<AgentBase&>(*this))
    {
    }

    qor::auto_ptr<Call::Base> makeCall(CallEventPointer, const Call::DesiredMedia&) override { return {}; }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return {}; }
    Registrator::AgentState getCurrentState() const override { return Registrator::AgentState::NotRegistered; }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return false; }
};

// Wraps the value in a minimal NOTIFY and runs it through the SIP reader, so the agent gets the
// header as a parsed tree and not as raw text. The value comes from the input's first line and so
// holds no line feed, though it may hold a carriage return. The body goes to the agent separately,
// hence the zero Content-Length.
qor::auto_ptr<qor::xml::tree> contentTypeOf(qor::array_const_ref<char> value)
{
    std::string message = "NOTIFY sip:alice@example.com SIP/2.0\r\nContent-Type: ";
    message.append(value.data(), size_t(value.size()));
    message += "\r\nContent-Length: 0\r\n\r\n";
    namespace layer = qor::network::sip::layer::message;
    layer::reader reader(layer::reader::framing::datagram);
    layer::raw_message_queue queue;
    qor::array_const_ref<char> input(message.data(), int32_t(message.size()));
    reader.feed(queue, input);
    while (!queue.empty()) {
        qor::auto_ptr<layer::raw_message> received = queue.take();
        if (received->tree) {
            const qor::xml::tree& headers = received->tree->children.get("Headers");
            // The search starts from -1 so that the first child counts too. The node is copied
            // because the tree it sits in goes away with the received message.
            const int32_t at = headers.children.find_next("Content-Type", -1);
            if (at >= 0)
                return qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(headers.children[at]));
        }
    }
    // When the reader yields no message with this header, the caller still gets an empty tree
    // instead of a null pointer.
    return qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
}

// Both modes monitor the same three entries; list mode differs only by the added
// blfMonitoredListUri. The number of entries is repeated in the record bound of the entry point,
// so change both together.
Softphone::Account::Xml accountElement(bool list)
{
    qor::xml::tree element(qor::stable_string::intern("account"));
    element.attributes["id"] = qor::array_const_ref<char>("a1");
    element.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    element.children.add(qor::stable_string::intern("host"), qor::stable_string::intern("example.com"));
    if (list)
        element.children.add(qor::stable_string::intern("blfMonitoredListUri"),
                             qor::stable_string::intern("sip:blf-list@example.com"));
    qor::xml::tree& blf = element.children.add(qor::stable_string::intern("blf"));
    // Three shapes of entry: a bare number, a sip URI on the account's own host and a sips URI on
    // another host.
    for (const char* uri : {"1001", "sip:bob@example.com", "sips:carol@other.example"})
        blf.children.add(qor::stable_string::intern("entry"))
            .children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
    return Softphone::Account::Xml(element);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Only the lowest bit counts: 0x61 selects list mode, 0x60 separate mode.
    const bool list = (data[0] & 1) != 0;
    qor::array_const_ref<char> rest = qor_fuzz::as_text(data + 1, size - 1);
    int32_t end = 0;
    while (end < rest.size() && rest[end] != '\n')
        ++end;
    const qor::array_const_ref<char> type = rest.slice(0, end);
    const qor::array_const_ref<char> body = rest.slice(end + 1);

    PreferenceKeys::test::TestContainer keys;
    // Shared by all inputs, while the keys, context, account and agent are made per input, so the
    // agent starts without records from an earlier one. They are destroyed in reverse order, the
    // agent before what it was built from.
    static Registrator::test::EngineGround ground;
    Softphone::Context context(qor::stable_string::intern("fuzz.app"), ground.parts());
    const Registrator::Account account(accountElement(list), keys);
    FuzzDialogAgent agent(context, account);
    agent.onDialogNotify(contentTypeOf(type), qor::string(body));

    // The 3 is the number of entries in accountElement. Separate mode allows one record per entry,
    // list mode 6 plus extraListRecords.
    const int32_t bound = list ? 2 * 3 + Registrator::AgentWithDialogInfo::extraListRecords : 3;
    QOR_FUZZ_CHECK(agent.records().size() <= bound);
    for (const Registrator::AgentWithDialogInfo::EntityRecord& record : agent.records()) {
        // An Unknown state here would mean a record kept for an entity that the agent does not
        // answer for. List mode is exempt, as the list may bring in entities beyond the configured
        // three.
        if (!list)
            QOR_FUZZ_CHECK(agent.get(record.entity).state != Registrator::BlfState::Unknown);
        QOR_FUZZ_CHECK(record.dialogs.size() <= Registrator::AgentWithDialogInfo::maxDialogsPerRecord);
        for (int32_t i = 0; i < record.dialogs.size(); ++i) {
            QOR_FUZZ_CHECK(record.dialogs[i].state != Registrator::DialogState::Terminated);
            QOR_FUZZ_CHECK(!record.dialogs[i].id.empty());
            // A strict comparison of neighbours proves order and uniqueness together: ids a, b
            // give a negative result, while a, a give 0 and fail. The first dialog has no
            // predecessor to compare with.
            if (i > 0)
                QOR_FUZZ_CHECK(qor::array_const_ref<char>::compare(record.dialogs[i - 1].id, record.dialogs[i].id) < 0);
        }
    }
    return 0;
}
