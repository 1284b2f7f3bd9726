// Fuzzes the account's dialogs: each input byte picks the next step among dialog-creating requests with chosen
// ids, tags and routes, requests sent in a dialog and their answers, the peer's requests with chosen CSeq texts,
// the handle's queue, dropped handles and tokens, raw messages, clock steps, and the agent's own dialog-creating
// requests with their answers (forks, reliable provisionals with chosen RSeq texts, refused servers), cancels and
// dropped early handles, over the tests' agent; the input's last byte picks the account's switches. After every
// step only live handles own states, every zombie still waits for a transaction or its INVITE, every pending
// request's early dialog is in the table and links back, and a pending request is cancelled exactly when its id
// let go.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_Dialog.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;
using qor::xml::tree;

// A few slots make steps hit the same handle often. The same index serves dialogs and creating, so
// a dialog made by a request in creating[2] lands in dialogs[2].
constexpr size_t slots = 4;
// "c1" and "C1" differ only in case, as do "t1" and "T1" below, so ids that are nearly equal meet
// in the dialog table. The empty entry yields an empty header or no tag.
const char* const callIds[] = {"c1", "C1", "c2", ""};
const char* const tags[] = {"t1", "T1", "t2", ""};
const char* const methods[] = {"INFO", "INVITE", "UPDATE", "BYE", "ACK", "MESSAGE", "SUBSCRIBE", "NOTIFY"};
// "2" is not a three-digit status code; the others cover provisional, success, authentication and
// failure answers.
const char* const codes[] = {"100", "180", "200", "202", "401", "407", "481", "500", "603", "2"};
// 4294967295 is the largest 32-bit value and 4294967296 is one past it; "1a", "" and "+7" are not
// plain digits. "5", "6" and "4" give a next number and a step backwards. The fork answers use
// this table for RSeq as well.
const char* const cseqs[] = {"5", "6", "4", "4294967295", "4294967296", "1a", "", "+7", "0"};
const char* const inviteCodes[] = {"100", "180", "183", "200", "486", "199"};
const char* const rseqs[] = {"1", "2", "3", "1a", "0", "4294967295", "", "4294967296"};

// Takes one byte modulo count, so a byte of 200 with the nine cseqs gives index 2, the text "4".
// The pointer carries no length, so count must not exceed the table's size; change both together.
const char* pick(qor_fuzz::input_cursor& input, const char* const* table, size_t count)
{
    return table[input.take_byte() % count];
}

// The last byte's bits: a required Server pattern, the legacy ACK, waiting for the registration, and early
// session updates behind a loose-routing outbound proxy.
qor::auto_ptr<Sip::Settings> settingsFor(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    // Early session updates are enabled together with the proxy route, never alone. A switch byte
    // of 13 (8 + 4 + 1) turns on this pair, the registration wait and the required server.
    if (switches & 8) {
        Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), "udp",
                              Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
        settings->optional.enableEarlySessionUpdates = true;
    }
    // The fork answers in step send "Good 1" or "Bad 1" as the Server text, one to fit this
    // pattern and one to miss it.
    if (switches & 1)
        settings->optional.requiredRemoteServer = "Good%";
    settings->optional.enableIncorrectLegacy2xxAckBehavior = (switches & 2) != 0;
    settings->optional.waitForRegistrationBeforeOtherRequests = (switches & 4) != 0;
    return settings;
}

// Holds one fuzz run. Members are destroyed in reverse order, so every handle and token goes while
// the agent still exists, the creating ids go before the dialogs their callbacks fill, and the
// invites before the outcomes. Keep this order when adding members.
struct Run
{
    explicit Run(uint8_t switches) : agent(settingsFor(switches)) {}

    Sip::Test::Agent agent;
    qor::auto_ptr<Sip::Dialog> dialogs[slots];
    qor::auto_ptr<Sip::CreateDialogRequestId> creating[slots];
    // Ids of requests sent inside dialogs, kept until a step erases one or the run ends. They can
    // outlive the handle that sent the request.
    std::vector<qor::auto_ptr<Sip::Shared::ClientRequestId>> tokens;
    // Our INVITEs: what their callbacks received, and their ids.
    Sip::Test::CreateOutcomes outcomes;
    std::vector<qor::auto_ptr<Sip::CreateDialogRequestId>> invites;
    // Raised for each request text, so no two share a Via branch and none is taken for a
    // retransmission of another.
    int32_t branch = 0;

    // Builds the text of a peer request. Five bytes are read whatever the shape: shape, Call-ID,
    // From tag, To tag and CSeq. The choice of optional headers therefore never shifts the meaning
    // of later input bytes.
    std::string requestText(qor_fuzz::input_cursor& input, const std::string& method, bool inDialog)
    {
        const uint8_t shape = input.take_byte();
        const std::string callId = pick(input, callIds, 4);
        const std::string fromTag = pick(input, tags, 4);
        const std::string toTag = pick(input, tags, 4);
        std::string text = method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-" +
                           std::to_string(++branch) + "\r\nFrom: <sip:bob@example.org>" +
                           (fromTag.empty() ? "" : ";tag=" + fromTag) + "\r\nTo: <sip:alice@example.com>";
        // Only an in-dialog request gets a To tag; an initial one must lack it to be able to
        // create a dialog.
        if (inDialog && !toTag.empty())
            text += ";tag=" + toTag;
        // Outside a dialog the chosen tag can travel in this parameter instead, possibly with an
        // empty value.
        if (!inDialog && (shape & 1))
            text += ";nuvel-tag=" + toTag;
        text += "\r\nCall-ID: " + callId + "\r\nCSeq: " + pick(input, cseqs, 9) + " " + method + "\r\n";
        // Bit 4 matters only with bit 2, and bit 16 only with bit 8. A shape of 10 (8 + 2) gives
        // the sip Contact and the single route without lr; 26 gives the list of a loose and a
        // strict router.
        if (shape & 2)
            text += (shape & 4) ? "Contact: <sips:bob@192.0.2.6:5061>\r\n" : "Contact: <sip:bob@192.0.2.6:5070>\r\n";
        if (shape & 8)
            text += (shape & 16) ? "Record-Route: <sip:192.0.2.7;lr>, <sip:192.0.2.8>\r\n"
                                 : "Record-Route: <sip:192.0.2.7>\r\n";
        // The lower-case "info" tests how method names in Allow are compared.
        if (shape & 32)
            text += "Allow: INVITE, ACK, BYE, info\r\n";
        return text + "Content-Length: 0\r\n\r\n";
    }

    // Runs one step: two bytes pick the operation and the slot, and each case reads what more it
    // needs. Then the agent runs its queued work, early dialogs move into the slots, and check
    // tests the tables. Adding a case means changing the modulus 19, which remaps existing inputs.
    void step(qor_fuzz::input_cursor& input)
    {
        const uint8_t op = input.take_byte();
        const size_t slot = input.take_byte() % slots;
        switch (op % 19) {
        case 0: {
            qor::auto_ptr<tree> request = Sip::Test::parseMessage(requestText(input, "INVITE", false));
            // Assigning over a filled slot drops the old handle, so this step also exercises
            // replacing a live dialog.
            if (request)
                dialogs[slot] = agent->createDialogFromRequest(std::move(request));
            break;
        }
        case 1:
            // The byte is read only when the slot is filled. A close request has to be set before
            // the reset, while the handle still exists.
            if (dialogs[slot] && (input.take_byte() & 1))
                dialogs[slot]->setCloseRequest(newRequest("BYE"));
            dialogs[slot].reset();
            break;
        case 2:
            // The callbacks ignore their results, since only the state left in the agent's tables
            // is of interest here.
            if (dialogs[slot])
                tokens.push_back(dialogs[slot]->writeClientRequest(
                    newRequest(pick(input, methods, 8)),
                    Sip::Shared::ResponseCallback([](qor::auto_ptr<tree>, qor::auto_ptr<tree>) {}),
                    Sip::Shared::ErrorCallback([](qor::shared_ptr<const qor::error_stack>) {})));
            break;
        case 3:
            // Testing for an empty list first keeps the modulo from dividing by zero.
            if (!tokens.empty())
                tokens.erase(tokens.begin() + long(input.take_byte() % tokens.size()));
            break;
        case 4: {
            if (agent.sent().empty())
                break;
            const tree& sent = *agent.sent()[input.take_byte() % agent.sent().size()].tree;
            // The agent's own responses are in the sent list too, and only a request can be
            // answered.
            if (sent.name != qor::array_const_ref<char>("Request"))
                break;
            qor::auto_ptr<tree> response = message::create_response(pick(input, codes, 10), "Phrase", sent);
            if (input.take_byte() & 1) {
                tree& uri = (*response)["Headers"]["Contact-List"]["Contact"]["Uri"];
                uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
                uri.attributes["host"] = qor::array_const_ref<char>("192.0.2.9");
            }
            agent.deliverResponse(std::move(response));
            break;
        }
        case 5:
            // The ids and tags are drawn independently of the slots, so the request may match a
            // live dialog, one without a handle, or none.
            if (qor::auto_ptr<tree> request =
                    Sip::Test::parseMessage(requestText(input, pick(input, methods, 8), true)))
                agent.deliverRequest(std::move(request));
            break;
        case 6:
            if (dialogs[slot])
                dialogs[slot]->notifyServerRequest(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})));
            break;
        case 7:
            if (dialogs[slot]) {
                Sip::Dialog::ServerRequest next = dialogs[slot]->readServerRequest();
                // A null request means the handle's queue is empty. Otherwise the request read is
                // finished in one of two ways, by an answer or by a cancel under its id.
                if (!next.request)
                    break;
                if (input.take_byte() & 1)
                    dialogs[slot]->writeServerResponse(
                        next.id, message::create_response(pick(input, codes, 10), "Phrase", *next.request));
                else
                    dialogs[slot]->cancelServerRequest(next.id);
            }
            break;
        case 8:
            // Spans run from 0 to 51 seconds (255 * 200 ms), which passes the 32 seconds of SIP's
            // transaction timeouts at the default T1 of 500 ms.
            agent.advance(std::chrono::milliseconds(int64_t(input.take_byte()) * 200));
            break;
        case 9:
            if (dialogs[slot]) {
                tree uri(qor::stable_string::intern("From"));
                uri["Uri"].attributes["user"] = qor::array_const_ref<char>("alice2");
                dialogs[slot]->setLocalUri(uri);
            }
            break;
        case 10: {
            // Takes the input's own text up to a NUL byte, at most 4096 characters. Text that does
            // not parse is dropped.
            const qor::array_const_ref<char> text = input.take_until('\0', 4096);
            if (qor::auto_ptr<tree> raw = Sip::Test::parseMessage(std::string(text.data(), size_t(text.size())))) {
                if (raw->name == qor::array_const_ref<char>("Request"))
                    dialogs[slot] = agent->createDialogFromRequest(std::move(raw));
                else
                    agent.deliverResponse(std::move(raw));
            }
            break;
        }
        case 11: {
            const uint8_t shape = input.take_byte();
            qor::auto_ptr<tree> request = Sip::Test::dialogRequest(*agent, (shape & 1) ? "SUBSCRIBE" : "INVITE");
            tree& headers = (*request)["Headers"];
            // Forcing a Call-ID or From tag from the small tables lets our request collide with
            // dialogs and requests already present. Without these bits the values from
            // dialogRequest stay.
            if (shape & 2)
                headers["Call-ID"].text = qor::array_const_ref<char>(pick(input, callIds, 4));
            if (shape & 4)
                headers["From"]["Params"].attributes["tag"] = qor::array_const_ref<char>(pick(input, tags, 4));
            // Storing the new id drops any id the slot held, which cancels that request if it is
            // still pending. The callback captures the slot by value, so a dialog that arrives
            // many steps later still goes to the slot of its own request.
            creating[slot] = agent->createDialog(
                std::move(request), (shape & 8) ? newRequest("BYE") : qor::auto_ptr<tree>(),
                Sip::Shared::CreateDialogResponseCallback(
                    [this, slot](qor::auto_ptr<Sip::Dialog> dialog, qor::auto_ptr<tree>, qor::auto_ptr<tree>) {
                        // The callback can be called without a dialog; the slot then keeps the
                        // handle it has.
                        if (dialog)
                            dialogs[slot] = std::move(dialog);
                    }),
                Sip::Shared::ErrorCallback([](qor::shared_ptr<const qor::error_stack>) {}));
            break;
        }
        case 12:
            if (creating[slot]) {
                const uint8_t shape = input.take_byte();
                // Reason and warning are fields of the id, so they must be filled in before the
                // reset that lets the request go. A shape of 3 sets both.
                if (shape & 1)
                    creating[slot]->cancelReason = Sip::Reason{"SIP", "200", "Call completed elsewhere"};
                if (shape & 2)
                    creating[slot]->cancelWarning = Sip::Warning::fromCode(int32_t(shape));
                creating[slot].reset();
            }
            break;
        case 13:
        case 14: {
            // An answer to a dialog-creating request: a chosen fork, reliable or not, from a chosen server; the
            // second form hands it to the agent under a chosen transaction, as a layer that kept it longer would.
            const tree* sent = nullptr;
            // Walks from the newest message back and stops at the first INVITE or SUBSCRIBE. The
            // index is tested before it is decremented, so an empty list ends the loop at once and
            // the first one read is size - 1.
            for (size_t at = agent.sent().size(); at-- > 0 && !sent;) {
                const tree& candidate = *agent.sent()[at].tree;
                const qor::array_const_ref<char> method = candidate.attributes.get("method").value;
                if (method == qor::array_const_ref<char>("INVITE") || method == qor::array_const_ref<char>("SUBSCRIBE"))
                    sent = &candidate;
            }
            if (!sent)
                break;
            const uint8_t shape = input.take_byte();
            qor::auto_ptr<tree> response = message::create_response(pick(input, codes, 10), "Phrase", *sent);
            tree& headers = (*response)["Headers"];
            // Different To tags on answers to one request make them look like forks, each with an
            // early dialog of its own.
            if (shape & 1)
                headers["To"]["Params"].attributes["tag"] = qor::array_const_ref<char>(pick(input, tags, 4));
            if (shape & 2) {
                tree& uri = headers["Contact-List"]["Contact"]["Uri"];
                uri.attributes["scheme"] = qor::array_const_ref<char>((shape & 4) ? "sips" : "sip");
                uri.attributes["host"] = qor::array_const_ref<char>("192.0.2.9");
            }
            // Here the 100rel requirement and RSeq go together, while answerInvite sets them
            // separately.
            if (shape & 8) {
                headers["Require-List"]["100rel"];
                headers["RSeq"].text = qor::array_const_ref<char>(pick(input, cseqs, 9));
            }
            if (shape & 16)
                headers["Server"].text = qor::array_const_ref<char>((shape & 32) ? "Good 1" : "Bad 1");
            if (shape & 64)
                headers["Record-Route-List"]["Record-Route"]["Uri"].attributes["host"] =
                    qor::array_const_ref<char>("192.0.2.7");
            if (op % 16 == 13) {
                agent.deliverResponse(std::move(response));
                break;
            }
            const Sip::Shared::CreateDialogRequests& pending = agent->createDialogRequests();
            const int32_t choice = input.take_byte();
            // An odd choice, or any choice when nothing is pending, is used as the key itself and
            // may match no request. An even one picks a pending request: with three pending, 4
            // gives index 1. The empty test comes first to keep the modulo from dividing by zero.
            agent->responseHandler(pending.empty() || (choice & 1) ? choice : pending.at(choice % pending.size()).key,
                                   std::move(response));
            break;
        }
        case 15:
            // Can change the registration state while requests are held back by
            // waitForRegistrationBeforeOtherRequests, or drop it again later.
            agent->setRegistered(input.take_byte() & 1);
            break;
        case 16:
            // At most three ids are held at once; erasing one in step 18 makes room for another.
            if (invites.size() < 3)
                invites.push_back(Sip::Test::startDialogRequest(
                    *agent, outcomes, (input.take_byte() & 1) ? newRequest("BYE") : qor::auto_ptr<tree>()));
            break;
        case 17:
            answerInvite(input);
            break;
        case 18:
            // Erasing an id lets go of its request, which check then expects to be marked as
            // cancelled if it is still pending.
            if (!invites.empty())
                invites.erase(invites.begin() + long(input.take_byte() % invites.size()));
            break;
        default:
            break;
        }
        agent.run();
        // The early handles join the slots, where later steps use and drop them.
        for (Sip::Test::CreateOutcomes::Response& response : outcomes.responses) {
            // Several answers in one step share the slot, so the last dialog stays and the earlier
            // ones are dropped.
            if (response.dialog)
                dialogs[slot] = std::move(response.dialog);
        }
        // All handles must have left the outcomes before check, which looks for owners only in the
        // slots and would otherwise fail on a live dialog.
        outcomes.responses.clear();
        check();
    }

    // The peer answers one of our INVITEs: a code, 100rel required or not, an RSeq text or none, a To tag.
    void answerInvite(qor_fuzz::input_cursor& input)
    {
        std::vector<const tree*> sent = agent.sentWith("INVITE");
        if (sent.empty())
            return;
        // Any INVITE sent so far may be answered, including one already answered or cancelled,
        // which produces late and repeated answers.
        const tree& invite = *sent[input.take_byte() % sent.size()];
        const uint8_t shape = input.take_byte();
        qor::auto_ptr<tree> response = message::create_response(pick(input, inviteCodes, 6), "Phrase", invite);
        tree& headers = (*response)["Headers"];
        const char* tag = pick(input, tags, 4);
        // With the empty tag, To stays as create_response made it.
        if (*tag)
            headers["To"]["Params"].attributes["tag"] = qor::array_const_ref<char>(tag);
        // The two bits are independent, so a provisional may require 100rel without an RSeq or
        // carry an RSeq nobody requires.
        if (shape & 1)
            headers["Require-List"]["100rel"];
        if (shape & 2)
            headers["RSeq"].text = qor::array_const_ref<char>(pick(input, rseqs, 8));
        if (shape & 4) {
            tree& uri = headers["Contact-List"]["Contact"]["Uri"];
            uri.attributes["scheme"] = qor::array_const_ref<char>((shape & 8) ? "sips" : "sip");
            uri.attributes["host"] = qor::array_const_ref<char>("192.0.2.9");
        }
        if (shape & 16)
            headers["Record-Route-List"]["Record-Route"]["Uri"].attributes["host"] =
                qor::array_const_ref<char>("192.0.2.7");
        // Removes the address from From, so code that reads the local URI back from an answer
        // meets a header without one.
        if (shape & 32)
            headers["From"].children.erase_by_name("Uri");
        agent.deliverResponse(std::move(response));
    }

    // Makes a bare request with a method, a version and an empty Via. It has no addresses, tags,
    // Call-ID or CSeq, and serves both as a request to send in a dialog and as a close request.
    static qor::auto_ptr<tree> newRequest(const char* method)
    {
        qor::auto_ptr<tree> request(new tree(qor::stable_string::intern("Request")));
        request->attributes["method"] = qor::array_const_ref<char>(method);
        request->attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
        (*request)["Headers"]["Via-List"]["Via"];
        return request;
    }

    // Only live handles own states, and a state without owner waits for a transaction.
    void check()
    {
        for (const Sip::Shared::DialogTable::entry& entry : agent->dialogs()) {
            const Sip::Shared::DialogData& state = *entry.value;
            bool owned = false;
            // A state counts as owned only if its owner is a handle in the slots and that handle's
            // id equals the table key, so a state filed under a stale key fails as well.
            for (const qor::auto_ptr<Sip::Dialog>& dialog : dialogs)
                owned = owned || (dialog && state.owner == dialog.get() && dialog->id() == entry.key);
            // With no owner, something must still keep the state alive. If step 1 drops a handle
            // while its INFO is unanswered, the owner is null but activeRequests is not empty, and
            // the check holds.
            QOR_FUZZ_CHECK(owned || (!state.owner && (!state.activeRequests.empty() || !state.delayedRequests.empty() ||
                                                      state.createRequest)));
            if (state.createRequest)
                QOR_FUZZ_CHECK(state.createRequest->earlyDialog == &state);
        }
        for (const Sip::Shared::CreateDialogRequests::entry& entry : agent->createDialogRequests()) {
            const Sip::Shared::CreateDialogRequest& record = *entry.value;
            bool held = false;
            // The record and the id must agree: the record points to this very id object, and the
            // id still reports itself attached.
            for (const qor::auto_ptr<Sip::CreateDialogRequestId>& id : creating)
                held = held || (id && record.id == id.get() && id->attached());
            for (const qor::auto_ptr<Sip::CreateDialogRequestId>& id : invites)
                held = held || (id && record.id == id.get() && id->attached());
            // Checked in both directions: a held id whose record is cancelled fails, and so does a
            // record left uncancelled after its id is gone.
            QOR_FUZZ_CHECK(held == (record.cancelState == Sip::Shared::CancelState::None));
            if (const Sip::Shared::DialogData* early = record.earlyDialog) {
                bool present = false;
                // The early dialog is searched for by address alone. It is dereferenced below only
                // once it is found in the table, so a dangling pointer fails the check instead of
                // being read.
                for (const Sip::Shared::DialogTable::entry& dialog : agent->dialogs())
                    present = present || dialog.value.get() == early;
                QOR_FUZZ_CHECK(present && early->createRequest == &record);
            }
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    // The last byte sets the switches and is also left in the input, where a step may read it
    // again. Empty input gives 0, with all switches off.
    Run run(size > 0 ? data[size - 1] : 0);
    qor_fuzz::input_cursor input(data, size);
    // The cap bounds the time per input, as every step walks both tables in check. Each step reads
    // at least the operation and slot bytes, so short inputs end sooner.
    for (int32_t steps = 0; steps < 200 && !input.rest_bytes().empty(); ++steps)
        run.step(input);
    return 0;
}
