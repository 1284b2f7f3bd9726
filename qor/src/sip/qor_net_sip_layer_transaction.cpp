/*
 * Keeps SIP client and server transactions between a transport, which hands in parsed messages,
 * and an owner, which gets responses, requests and errors through observers. A client request gets
 * a branch and a transport, from the request itself, a DNS NAPTR answer or a default list, and is
 * then driven by responses, timers and fail-over to further targets. An incoming request is
 * matched to a stored transaction or opens a new one, whose state is a pair of handlers for
 * repeated requests and for the owner's responses. Transactions sit in arrays sorted by id, and
 * timers carry the id, so a position is looked up again when a timer fires. Observers are told
 * through posted messages, while the pre-send hook runs directly. The checked entry points must be
 * called on the owner's loop thread.
 */
#include "sip/qor_net_sip_layer_transaction.h"

#include "core/qor_exception.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "crypto/qor_random.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"
#include "sip/qor_net_sip_layer_message_names.h"
#include "text/qor_xml_tree_carving.h"

#include <cstdint>
#include <new>
#include <utility>

namespace qor::network::sip::layer
{
namespace
{
using view = array_const_ref<char>;
namespace names = message::names;

// RFC 3261 prefixes branches with this text to mark them as unique per transaction, which lets a
// message be matched by branch instead of by comparing many headers.
constexpr view magic_cookie = "z9hG4bK";
constexpr view branch_alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Seven characters of cookie plus 16 random ones. With 62 possible characters each, that gives
// about 95 bits of randomness.
constexpr int32_t branch_length = 23;

// Fixed timer values, in milliseconds.
constexpr int32_t first_retransmit_ms = 2000;
// Caps the doubling for non-INVITE requests and for repeated final responses. A client INVITE is
// not capped: its interval doubles until a response or the timeout stops it.
constexpr int32_t max_retransmit_ms = 4000;
// Counted from the latest send to a target, so a request that fails over gets the full 32 seconds
// again on the next target.
constexpr int32_t transaction_timeout_ms = 32000;
// How long a rejected INVITE over UDP is remembered, so that a repeated final response can still
// be answered with the stored ACK.
constexpr int32_t invite_completed_ms = 40000;
// How long a finished non-INVITE client transaction over UDP stays to swallow repeated final
// responses.
constexpr int32_t non_invite_completed_ms = 5000;
// How long a server INVITE over UDP stays after its ACK, to swallow further copies of that ACK.
constexpr int32_t confirmed_ms = 5000;

// The RFC 3261 form; any other branch, a shorter one or one in another case, is matched the RFC 2543 way.
bool has_magic_cookie(view branch) noexcept
{
    // The size is tested first, because the view built from the prefix length would otherwise
    // reach past the end of a short branch.
    return branch.size() >= magic_cookie.size() && view(branch.data(), magic_cookie.size()) == magic_cookie;
}

// Returns a reference into the tree, so the result must not be used once the element is changed,
// moved or destroyed. Callers test the result for being empty to detect a missing attribute.
const stable_string& attribute(const xml::tree& element, const stable_string& key) noexcept
{
    return element.attributes.get(key).value;
}

// The comparison is exact and in lower case. A message without a transport counts as not UDP, and
// the callers use the answer to decide whether repeats and waiting states are needed.
bool is_udp(const xml::tree& message) noexcept
{
    return attribute(message, names::get().transport).view() == view("udp");
}

// '1' provisional, '2' success, anything else a final non-2xx response.
char response_class(const xml::tree& response) noexcept
{
    // A code such as "486" gives '4'. A response without a code gives '\0', which the handlers
    // treat like a final non-2xx response, because they test for '1' and '2' and take everything
    // else as final.
    const stable_string& code = attribute(response, names::get().code);
    return code.empty() ? '\0' : code.view()[0];
}

// Gives callers a tree they can go on reading from when there is no Via, so that lookups need no
// null test of their own.
const xml::tree& top_via_or_empty(const xml::tree& message) noexcept
{
    const xml::tree* via = names::top_via(message);
    return via ? *via : xml::tree::empty_tree();
}

// The branch of the top Via, the one that identifies the transaction. It is a reference into the
// message, so it must be copied or used before the message is moved away or erased.
const stable_string& via_branch(const xml::tree& message) noexcept
{
    const names::table& n = names::get();
    return attribute(top_via_or_empty(message).children.get(n.params), n.branch);
}

// Lookups chain without null tests: a missing header reads as an element without text, attributes
// or children. Use has_header where absent and empty must be told apart.
const xml::tree& header(const xml::tree& message, const stable_string& name) noexcept
{
    return message.children.get(names::get().headers).children.get(name);
}

// The "tag" parameter of the To or From header.
const stable_string& header_tag(const xml::tree& message, const stable_string& name) noexcept
{
    const names::table& n = names::get();
    return attribute(header(message, name).children.get(n.params), n.tag);
}

// Writes into the top Via, replacing a branch that is already there. Call it before the message is
// authenticated or copied, so that those steps see the final branch.
void set_branch(xml::tree& request, view branch)
{
    const names::table& n = names::get();
    xml::tree& via = names::child(names::child(names::child(request, n.headers), n.via_list), n.via);
    // Each branch is new: the interning pool would only hash and keep it.
    names::child(via, n.params).attributes[n.branch] = stable_string::unshared(branch);
}

// A header that was missing, for the 400: a display name and a URI that say so.
void add_missing_address(xml::tree& headers, const stable_string& name, const stable_string& scheme)
{
    const names::table& n = names::get();
    xml::tree& address = headers.children.add(name);
    address.attributes[n.display_name] = view("This field was missing");
    xml::tree& uri = address.children.add(n.uri_element);
    uri.attributes[n.scheme] = scheme;
    uri.attributes[n.user] = n.missing;
    uri.attributes[n.host] = n.missing;
}

// The search starts after position -1, that is at the first child, and gives a negative index when
// nothing is found. A header that is present but empty counts as present.
bool has_header(const xml::tree& message, const stable_string& name) noexcept
{
    return message.children.get(names::get().headers).children.find_next(name, -1) >= 0;
}

// Calls the observer with the owned value when it runs.
template <typename T>
class owned_message final : public qor::message
{
public:
    owned_message(qor::location where, callback<void(auto_ptr<T>)> observer, auto_ptr<T> value)
        : qor::message(where), m_observer(std::move(observer)), m_value(std::move(value))
    {
    }
    // Hands the value over by moving it, so the message can deliver it just once.
    void run() override { m_observer(std::move(m_value)); }

private:
    callback<void(auto_ptr<T>)> m_observer;
    auto_ptr<T> m_value;
};

// Carries one message to an observer together with the id of its transaction. It holds its own
// copy of the observer, so delivery does not depend on the transaction, which may have been erased
// by the time this runs.
class report_message final : public qor::message
{
public:
    report_message(transaction::message_observer observer, int32_t id, auto_ptr<xml::tree> tree)
        : qor::message(QOR_LOCATION), m_observer(std::move(observer)), m_id(id), m_tree(std::move(tree))
    {
    }
    void run() override { m_observer(m_id, std::move(m_tree)); }

private:
    transaction::message_observer m_observer;
    int32_t m_id;
    auto_ptr<xml::tree> m_tree;
};

// The names of the client states, for the handlers' log entries.
constexpr view client_state_names[] = {
    "CtransInviteCalling", "CtransInviteProceeding", "CtransInviteCompleted", "CtransInviteAccepted",
    "CtransTrying",        "CtransProceeding",       "CtransCompleted",
};

// Removes the id from the list of the branch, and the branch when nothing is left.
void forget_branch(rb_tree_map<string, array<int32_t>>& branches, view branch, int32_t id) noexcept
{
    // A branch can have more than one id: a CANCEL carries the branch of the INVITE it cancels and
    // still has a transaction of its own. So the id is taken out first and the entry goes when its
    // list is empty.
    array<int32_t>* ids = branches.find(branch);
    if (!ids)
        return;
    for (int32_t position = 0; position < ids->size(); ++position) {
        if ((*ids)[position] == id) {
            ids->erase(position);
            break;
        }
    }
    if (ids->empty())
        branches.erase(branch);
}

// The index of the id among `count` ids in rising order, read by `id_at`, or -1: each table of transactions
// keeps the order in which its ids were handed out.
template <typename IdAt>
int32_t index_of_id(int32_t count, int32_t id, IdAt id_at) noexcept
{
    // Finds the first id that is not below the wanted one, then checks for equality. With ids 3,
    // 5, 9 and wanted 5: middle 1 holds 5, so high becomes 1; middle 0 holds 3, so low becomes 1;
    // position 1 holds 5 and is returned. Wanted 6 ends at position 2, holds 9, and gives -1. An
    // empty table gives -1 without calling `id_at`.
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (id_at(middle) < id)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count && id_at(low) == id ? low : -1;
}
} // namespace

// One request sent by the owner, with what is needed to repeat it, acknowledge it and report on
// it. The object is held by pointer in m_clients, so a reference to it survives growth of the
// array but not CtransTerminate.
struct transaction::client_transaction
{
    client_transaction(client_state initial, int32_t number, xml::tree&& sent, message_observer observer,
                       error_observer on_error)
        : state(initial),
          id(number),
          request(std::move(sent)),
          response_observer(std::move(observer)),
          error(new error_message(std::move(on_error), number))
    {
    }

    // Selects the branch taken in on_client_response. Its numeric value also indexes
    // client_state_names, so the names there must stay in the order of the enumerators.
    client_state state;
    int32_t id;
    xml::tree request;
    // The request's top Via branch and CSeq method, read once: every response and the end look them up.
    stable_string branch;
    // A CANCEL shares the branch of its INVITE, so the branch alone would not tell their responses
    // apart. The CSeq method does.
    stable_string cseq_method;
    // Filled by on_invite_final, and sent again for each repeated final response while the
    // transaction is in invite_completed.
    xml::tree ack;
    message_observer response_observer;
    // Made in advance with the observer and the id. Posting it empties the pointer, so a
    // transaction reports at most one error.
    auto_ptr<error_message> error;
    int32_t retransmit_interval = 0;
    // The ids of the pending timers, 0 for none: cancelled by id, a timer costs no owner's bookkeeping.
    uint32_t retransmit_timer = 0;
    uint32_t timeout_timer = 0;
    // Not owned: it points into m_target_lists. It stays null when the request named its transport
    // or its host is an IP address, and such a transaction has nothing to fail over to.
    naptr_targets* targets = nullptr;
    // Fail-overs so far; one pass over the targets at most, so that a list whose index went back to its
    // first target cannot keep a transaction cycling.
    int32_t failovers = 0;
};

// A state is a constant pair of handlers, and a transition is the assignment of another pair's
// address. Both handlers get the position in m_servers, which is valid only until a transaction is
// erased.
struct transaction::server_state
{
    void (transaction::*on_request)(int32_t index, auto_ptr<xml::tree> request);
    void (transaction::*on_send_response)(int32_t index, auto_ptr<xml::tree> response);
};

// One received request with the last response that repeats of it are answered with. The request is
// copied, since the received tree itself goes on to the owner's observer.
struct transaction::server_transaction
{
    server_transaction(const server_state& initial, int32_t number, const xml::tree& received, error_observer on_error,
                       const shared_ptr<qor::message::dispatcher>& dispatcher)
        : state(&initial),
          id(number),
          request(received),
          error(new error_message(std::move(on_error), number)),
          retransmit_timer(dispatcher),
          timeout_timer(dispatcher)
    {
    }

    const server_state* state;
    int32_t id;
    xml::tree request;
    // Empty until a response is stored. In matching by the older rules its To tag is also compared
    // with that of an ACK.
    xml::tree last_response;
    auto_ptr<error_message> error;
    int32_t retransmit_interval = 0;
    qor::message::sender retransmit_timer;
    qor::message::sender timeout_timer;
};

// Finds its transaction by id when it fires, so a timer of a removed transaction finds nothing. A client's
// timer first clears its slot, as it is no longer pending.
template <bool server>
class transaction::timer_message final : public qor::message
{
public:
    // The slot is meant for client timers, whose pending ids are kept in the transaction. Server
    // timers leave it null, and `run` does not read it for them.
    timer_message(transaction& layer, int32_t id, void (transaction::*handler)(int32_t index),
                  client_timer slot = nullptr) noexcept
        : qor::message(QOR_LOCATION), m_layer(layer), m_id(id), m_handler(handler), m_slot(slot)
    {
    }
    void run() override
    {
        // The position is looked up now, not when the timer was set, because transactions erased
        // in the meantime shift those behind them.
        const int32_t index = server ? m_layer.find_server(m_id) : m_layer.find_client(m_id);
        if (index < 0)
            return;
        // Must come before the handler: a retransmit handler starts its next timer and stores the
        // new id in this same slot. Clearing it afterwards would lose that id, and the timer could
        // no longer be cancelled.
        if constexpr (!server)
            (*m_layer.m_clients[index]).*m_slot = 0;
        (m_layer.*m_handler)(index);
    }

private:
    transaction& m_layer;
    int32_t m_id;
    void (transaction::*m_handler)(int32_t index);
    client_timer m_slot;
};

// An INVITE that has been answered with provisional responses at most. Repeats get the last one
// again, and the owner's next response decides the following state.
const transaction::server_state transaction::StransInviteProceeding{&transaction::invite_proceeding_request,
                                                                    &transaction::invite_proceeding_response};
// An INVITE that got a 2xx. The owner may send further 2xx responses through the transaction, and
// an ACK that matches it is passed up.
const transaction::server_state transaction::StransInviteAccepted{&transaction::invite_accepted_request,
                                                                  &transaction::invite_accepted_response};
// An INVITE that got a final non-2xx response and waits for the ACK. A further response from the
// owner now throws.
const transaction::server_state transaction::StransInviteCompleted{&transaction::invite_completed_request,
                                                                   &transaction::unexpected_response};
// The ACK has arrived. Requests that still match are repeats, so they are dropped.
const transaction::server_state transaction::StransInviteConfirmed{&transaction::discard_request,
                                                                   &transaction::unexpected_response};
// A non-INVITE request without a response so far. There is nothing to send again, so repeats are
// dropped.
const transaction::server_state transaction::StransTrying{&transaction::discard_request, &transaction::trying_response};
// A non-INVITE request with a provisional response stored: a repeat gets that response, and the
// owner may still send more.
const transaction::server_state transaction::StransProceeding{&transaction::resend_request,
                                                              &transaction::trying_response};
// A non-INVITE request with its final response stored. Repeats get it again, and a second final
// response from the owner throws.
const transaction::server_state transaction::StransCompleted{&transaction::resend_request,
                                                             &transaction::unexpected_response};

transaction::error_message::error_message(error_observer observer, int32_t id) noexcept
    : qor::message(QOR_LOCATION), m_observer(std::move(observer)), m_id(id)
{
}

void transaction::error_message::run()
{
    // m_errors was put in by `msg` just before posting. The stack is shared and const, since the
    // same one may go to many transactions.
    m_observer(m_id, std::move(m_errors));
}

void transaction::error_message::msg(auto_ptr<error_message>& slot, qor::message::sender& sender,
                                     const shared_ptr<const error_stack>& errors)
{
    // An empty slot means the error of this transaction was already posted, so further errors are
    // dropped.
    if (!slot)
        return;
    // The stack has to be set before the post, because posting gives the message away and leaves
    // the slot empty.
    slot->m_errors = errors;
    sender.post(std::move(slot));
}

void transaction::naptr_targets::apply_current_target(xml::tree& request) const
{
    const names::table& n = names::get();
    // `current` must be a valid position, so the list may not be empty. Callers fill it with
    // default targets first when DNS gave none.
    const naptr_target& target = targets[current];
    request.attributes[n.transport] = view(target.transport);
    // The request may still carry the SRV name of the target that failed. A target without one has
    // to remove it, or the new transport would be combined with the old name.
    if (target.srv_name.empty())
        request.attributes.remove(n.dns_srv_name);
    else
        request.attributes[n.dns_srv_name] = view(target.srv_name);
}

// The dispatcher is read from m_transport because the parameter has been moved from by then. This
// needs m_transport to be declared before m_dispatcher, and m_dispatcher before m_sender, in the
// class.
transaction::transaction(communicator2& communicator, shared_ptr<abstract_transport> transport, view tag)
    : m_communicator(communicator),
      m_tag(tag),
      m_transport(std::move(transport)),
      m_dispatcher(m_transport->dispatcher()),
      m_sender(m_dispatcher)
{
    append_name_and_address(m_tag, "SipTransaction", this);
    connect_transport();
}

transaction::~transaction()
{
    // Runs from the end, so that erasing a transaction does not move those still to be visited.
    // Terminating also cancels the clients' pending timers, which hold a reference to this layer.
    for (int32_t index = m_clients.size() - 1; index >= 0; --index)
        CtransTerminate(index);
    for (int32_t index = m_servers.size() - 1; index >= 0; --index)
        StransTerminate(index);
    // Drops reports that were posted and not yet delivered, so observers are not called for them
    // after the layer is gone.
    m_sender.cancel_all();
    // The transport may outlive the layer: it must not call into it any more.
    m_transport->on_response = nullptr;
    m_transport->on_request = nullptr;
    m_transport->on_error = nullptr;
    m_transport->on_outgoing = nullptr;
    m_transport->on_channel_addresses = nullptr;
}

void transaction::connect_transport()
{
    // Each callback is bound to this object, so the destructor has to clear the same five members.
    m_transport->on_response = callback<void(auto_ptr<xml::tree>)>(this, &transaction::on_transport_response);
    m_transport->on_request = callback<void(auto_ptr<xml::tree>)>(this, &transaction::on_transport_request);
    m_transport->on_error =
        callback<void(auto_ptr<abstract_transport::error_info>)>(this, &transaction::on_transport_error);
    m_transport->on_outgoing = callback<void(xml::tree&)>(this, &transaction::on_transport_pre_send);
    m_transport->on_channel_addresses = callback<void(auto_ptr<abstract_transport::channel_addresses_info>)>(
        this, &transaction::on_transport_channel_addresses);
    // Built once and shared by every transaction that times out, client or server, so a timeout
    // needs no stack of its own.
    auto_ptr<error_stack> timeout(new error_stack);
    timeout->entries.push_back(
        error_stack::entry{error_code(error::transaction_timed_out, error::get_domain()), QOR_LOCATION, string()});
    m_timeout_error = shared_ptr<const error_stack>(std::move(timeout));
}

// Posts the report instead of calling the observer. The handlers rely on this: they go on using
// the position and references to the transaction after reporting, which an observer that
// terminates transactions would otherwise invalidate. An id of 0 marks an ACK that is passed up
// without a transaction.
void transaction::report_to_observer(const message_observer& observer, int32_t id, auto_ptr<xml::tree> message)
{
    m_sender.post(auto_ptr<qor::message>(new report_message(observer, id, std::move(message))));
}

void transaction::send(const xml::tree& message)
{
    // Sends a copy, since the transport takes ownership and the stored request, ACK or response
    // must stay for the next repeat.
    m_transport->send(copy_message(message));
}

namespace
{
// Copies the tree while a carving for the given carver is in scope. The non-throwing `new` turns a
// failed allocation of the root into the library's own exception instead of std::bad_alloc.
auto_ptr<xml::tree> copy_carved(block_carver& carver, const xml::tree& message)
{
    const xml::tree_carving carving(&carver);
    xml::tree* copy = new (std::nothrow) xml::tree(message);
    if (!copy)
        throw_out_of_memory_exception(QOR_LOCATION);
    return auto_ptr<xml::tree>(copy);
}
} // namespace

auto_ptr<xml::tree> transaction::copy_message(const xml::tree& message)
{
    check_thread("qor::network::sip::layer::transaction::copy_message");
    return copy_carved(m_copies, message);
}

// Differs from copy_message only in the carver it uses, m_kept instead of m_copies. Both are plain
// members without a lock, hence the thread check.
auto_ptr<xml::tree> transaction::keep_message(const xml::tree& message)
{
    check_thread("qor::network::sip::layer::transaction::keep_message");
    return copy_carved(m_kept, message);
}

void transaction::log_handler(view name, const xml::tree& request, int32_t id) const
{
    // The text is put together only when the entry is wanted, so a handler costs little when debug
    // logging is off. A name such as CtransTimeout is logged as
    // "qor::network::sip::transaction::CtransTimeout".
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry) {
        log.scratch.assign("qor::network::sip::transaction::");
        log.scratch.append(name);
        log.message(log.scratch).attribute("Method", attribute(request, names::get().method)).attribute("Id", id);
    }
}

void transaction::check_thread([[maybe_unused]] const char* call) const noexcept
{
    QOR_THREAD_CHECK(m_owner_thread.here(), call, "the owner's loop thread");
}

// Writes the cookie first and then fills the remaining 16 places from random bytes, so
// has_magic_cookie holds for every branch made here.
string transaction::new_branch()
{
    check_thread("qor::network::sip::layer::transaction::new_branch");
    string branch;
    branch.resize(branch_length);
    array_ref<char> characters(branch.data(), branch.size());
    for (int32_t index = 0; index < magic_cookie.size(); ++index)
        characters[index] = magic_cookie[index];
    // From the strong generator, so that an observer cannot foresee and cancel a transaction. A byte at or
    // above the last whole run of the alphabet is drawn again, so no character is favoured.
    constexpr int32_t radix = branch_alphabet.size();
    // With 62 characters, 256 / 62 * 62 is 248. Bytes 0 to 247 cover the alphabet four times
    // evenly, and 248 to 255 are drawn again. Without that, the first eight characters would come
    // up more often than the rest.
    constexpr int32_t usable = 256 / radix * radix;
    unsigned char bytes[32];
    // Starting at the full size makes the first round of the loop fetch the bytes. One block of 32
    // is normally enough for 16 characters, and a run of rejected bytes just fetches another.
    int32_t used = int32_t(sizeof bytes);
    for (int32_t index = magic_cookie.size(); index < branch_length;) {
        if (used == int32_t(sizeof bytes)) {
            m_branch_bytes.take(bytes);
            used = 0;
        }
        // The byte is used up whether or not it is accepted, while `index` advances only on an
        // accepted one. So the loop ends with every place filled.
        const int32_t byte = bytes[used++];
        if (byte < usable)
            characters[index++] = branch_alphabet[byte % radix];
    }
    return branch;
}

// Client transactions.

int32_t transaction::start_client_transaction(auto_ptr<xml::tree> request, message_observer on_response,
                                              error_observer on_error)
{
    check_thread("qor::network::sip::layer::transaction::start_client_transaction");
    // Checked before anything is stored, so a throw here leaves the layer unchanged.
    throw_general_exception_if(!on_response || !on_error,
                               "sip::layer::transaction::start_client_transaction: Missing callback", QOR_LOCATION);
    const names::table& n = names::get();
    // The request itself moves into the transaction.
    const stable_string method = attribute(*request, n.method);
    // A CANCEL must keep the branch it came with, which create_cancel copied from the INVITE. With
    // a new one the receiver could not tell which request it cancels.
    const bool cancel = method.view() == view("CANCEL");
    if (!cancel)
        set_branch(*request, new_branch());
    // Runs after the branch is set, so the hook sees the request with its final branch.
    authenticate_hook(*request);
    // INVITE has its own path because its final response must be acknowledged and because no time
    // limit runs once it got a provisional response. All other methods share the simpler path.
    const client_state initial = method.view() == view("INVITE") ? client_state::invite_calling : client_state::trying;
    auto_ptr<client_transaction> created(new client_transaction(initial, m_next_client_id, std::move(*request),
                                                                std::move(on_response), std::move(on_error)));
    xml::tree& stored = created->request;
    // Read from the stored request, after the hook. Responses are looked up by this copy, so the
    // branch in the request must not change from here on, and fail-over leaves it alone too.
    created->branch = via_branch(stored);
    created->cseq_method = attribute(header(stored, n.cseq), n.method);
    if (attribute(stored, n.transport).empty()) {
        // The transport has to be chosen only when the caller set none. A request that names one
        // goes out as it is and has no fail-over targets.
        const view host = attribute(stored, n.host);
        const network::address parsed = network::address::parse(host);
        // No host text left after parsing and an address that is not unspecified means a literal
        // IP address. There is no domain to query for it, so UDP is taken directly.
        if (parsed.host.empty() && !parsed.unspecified()) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry)
                log.message("qor::network::sip::transaction::start_client_transaction"
                            "\nUnspecified transport and host is an IP address."
                            "\nSkipping DNS NAPTR query and using default transport UDP.")
                    .attribute("Method", attribute(stored, n.method))
                    .attribute("Host", host);
            // A permanent text: the copies sent cost no count for it.
            static const stable_string udp = stable_string::permanent("udp");
            stored.attributes[n.transport] = udp;
        } else {
            // Gives the list for this domain, new or shared with earlier requests. While its query
            // runs the request keeps an empty transport, and DnsNaptrDone sends it later.
            naptr_targets& targets = find_targets(stored);
            created->targets = &targets;
            if (!targets.pending_query) {
                // No query is pending and the list is still empty, so the query could not be
                // started. Defaults go in, because applying a target needs at least one.
                if (targets.targets.empty())
                    add_best_effort_targets(targets, attribute(stored, n.uri));
                targets.apply_current_target(stored);
            }
        }
    }
    const int32_t id = m_next_client_id;
    // The transaction must be in the table and indexed by branch before it is sent:
    // send_client_request takes a position, and a response is found through the branch.
    client_transaction& added = *m_clients.push_back(std::move(created));
    m_client_branches.add(added.branch, id);
    m_sent_requests.count(method, transport2::process_clock_ms());
    try {
        // The stored request stays for repeats and fail-over, so a copy is sent. The new
        // transaction is the last one in the table.
        send_client_request(m_clients.size() - 1, copy_message(added.request));
    } catch (...) {
        // A failed send must not leave a transaction whose id the caller never receives. The
        // exception goes on to the caller, and no error is posted to the observer.
        CtransTerminate(m_clients.size() - 1);
        throw;
    }
    // Counted up only after success, so after a failed send the next transaction takes the same
    // number. The ids still rise along the table, which the binary search in find_client needs.
    ++m_next_client_id;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry)
        log.message("qor::network::sip::transaction::start_client_transaction")
            .attribute("Method", method)
            .attribute("Id", id);
    return id;
}

// Ends the transaction without telling its observers. An unknown id is ignored, so the owner may
// call this for one that has already ended.
void transaction::terminate_client_transaction(int32_t id)
{
    check_thread("qor::network::sip::layer::transaction::terminate_client_transaction");
    const int32_t index = find_client(id);
    if (index >= 0)
        CtransTerminate(index);
}

// Builds the CANCEL from the stored request without sending it. It carries the branch of that
// request, which start_client_transaction keeps. The result is null when the transaction is gone.
auto_ptr<xml::tree> transaction::create_cancel_request(int32_t id) const
{
    check_thread("qor::network::sip::layer::transaction::create_cancel_request");
    const int32_t index = find_client(id);
    return index >= 0 ? create_cancel(m_clients[index]->request) : auto_ptr<xml::tree>();
}

int32_t transaction::find_client(int32_t id) const noexcept
{
    // A call rate leaves thousands of transactions waiting out their timers.
    return index_of_id(m_clients.size(), id, [this](int32_t index) { return m_clients[index]->id; });
}

void transaction::start_timer(client_transaction& client, client_timer timer, client_handler handler, int32_t delay)
{
    // A slot holds one timer. Cancelling first keeps an older one from firing as well when the
    // slot is set again, for instance from the transaction timeout to the wait in a completed
    // state.
    cancel_timer(client, timer);
    client.*timer = qor::message::dispatcher::post_on(
        m_dispatcher.get(), auto_ptr<qor::message>(new timer_message<false>(*this, client.id, handler, timer)), delay,
        qor::message::dispatcher::once, nullptr, nullptr);
}

void transaction::cancel_timer(client_transaction& client, client_timer timer)
{
    // 0 means nothing is pending. A timer that has fired cleared its slot itself, so its old id is
    // not cancelled later.
    if (client.*timer == 0)
        return;
    qor::message::dispatcher::cancel_on(m_dispatcher.get(), client.*timer);
    client.*timer = 0;
}

// Used for the first send, for the late send after a DNS answer and for each fail-over.
// Retransmission starts over with the first interval, because the new target has not seen the
// request.
void transaction::send_client_request(int32_t index, auto_ptr<xml::tree> request)
{
    client_transaction& client = *m_clients[index];
    // A reference into the request, so it must be read for the last time before the request is
    // moved into the transport below.
    const stable_string& transport = attribute(*request, names::get().transport);
    // Only UDP may lose the request on the way, so only there is it repeated. The other transports
    // deliver reliably, and just the timeout runs.
    if (transport.view() == view("udp")) {
        client.retransmit_interval = first_retransmit_ms;
        start_timer(client, &client_transaction::retransmit_timer,
                    client.state == client_state::invite_calling ? &transaction::CtransInviteRetransmit
                                                                 : &transaction::CtransRetransmit,
                    first_retransmit_ms);
    }
    // Without a transport the NAPTR answer is still awaited; it sends the request.
    if (transport.empty())
        return;
    m_transport->send(std::move(request));
    // Started after the send, so the time spent waiting for a DNS answer does not count towards
    // the 32 seconds.
    start_timer(client, &client_transaction::timeout_timer, &transaction::CtransTimeout, transaction_timeout_ms);
}

void transaction::on_transport_response(auto_ptr<xml::tree> response)
{
    check_thread("qor::network::sip::layer::transaction::on_transport_response");
    // The oldest transaction that matches: the client list keeps them in the order they were made.
    int32_t matched = -1;
    const names::table& n = names::get();
    const stable_string& branch = via_branch(*response);
    const stable_string& method = attribute(header(*response, n.cseq), n.method);
    // One branch can lead to several ids, such as those of an INVITE and its CANCEL, so each
    // candidate is compared by method as well. The lowest position wins, whatever the order of the
    // visit.
    m_client_branches.visit(branch, [&](int32_t id) {
        const int32_t index = find_client(id);
        if (index >= 0 && (matched < 0 || index < matched) &&
            matches_client_transaction(branch, method, m_clients[index]->branch, m_clients[index]->cseq_method))
            matched = index;
    });
    // A response that matches nothing is dropped here, for instance a late one whose transaction
    // has already ended.
    if (matched >= 0)
        on_client_response(matched, std::move(response));
}

void transaction::on_client_response(int32_t index, auto_ptr<xml::tree> response)
{
    client_transaction& client = *m_clients[index];
    log_handler(client_state_names[int32_t(client.state)], client.request, client.id);
    // Read before the response is moved to the observer, after which it can no longer be examined.
    const char kind = response_class(*response);
    switch (client.state) {
    case client_state::invite_calling:
        // The first response of any kind lifts the time limit: an INVITE may ring for as long as
        // the callee takes. In invite_proceeding no timer runs, and the owner has to end the wait
        // if it wants to.
        cancel_timer(client, &client_transaction::timeout_timer);
        // For a final non-2xx the repeat timer is left to on_invite_final, which cancels it or
        // terminates the transaction.
        if (kind == '1' || kind == '2')
            cancel_timer(client, &client_transaction::retransmit_timer);
        [[fallthrough]];
    case client_state::invite_proceeding:
        if (kind == '1') {
            client.state = client_state::invite_proceeding;
            report_to_observer(client.response_observer, client.id, std::move(response));
        } else if (kind == '2') {
            // The layer sends no ACK for a 2xx, so that is left to the owner. The transaction
            // stays for 32 seconds to pass up further 2xx responses, which may come from other
            // endpoints when the INVITE was forked.
            client.state = client_state::invite_accepted;
            report_to_observer(client.response_observer, client.id, std::move(response));
            start_timer(client, &client_transaction::timeout_timer, &transaction::CtransTimeout,
                        transaction_timeout_ms);
        } else {
            on_invite_final(index, std::move(response));
        }
        return;
    case client_state::invite_completed:
        // The peer repeats its final response when the ACK was lost. The stored ACK answers it,
        // and the owner is not told a second time.
        if (kind != '1' && kind != '2')
            send(client.ack);
        return;
    case client_state::invite_accepted:
        // Each further 2xx is reported, repeats included, since the owner has to acknowledge it.
        // Other responses are dropped in this state.
        if (kind == '2')
            report_to_observer(client.response_observer, client.id, std::move(response));
        return;
    case client_state::trying:
    case client_state::proceeding:
        // Neither timer is cancelled for a provisional response, unlike with INVITE: the request
        // is still repeated over UDP and still times out.
        if (kind == '1') {
            client.state = client_state::proceeding;
            report_to_observer(client.response_observer, client.id, std::move(response));
        } else {
            on_non_invite_final(index, std::move(response));
        }
        return;
    // The result was reported when this state was entered, so repeated final responses are
    // swallowed until the timer ends the transaction.
    case client_state::completed:
        return;
    }
}

void transaction::on_invite_final(int32_t index, auto_ptr<xml::tree> response)
{
    client_transaction& client = *m_clients[index];
    // The ACK needs the To header of the response, so it must be built before the response is
    // moved to the observer.
    client.ack = std::move(*message::create_ack(client.request, *response));
    // The ACK is authenticated before it is stored for good and copied, so that each repeat is the
    // same message.
    authenticate_hook(client.ack);
    send(client.ack);
    report_to_observer(client.response_observer, client.id, std::move(response));
    // On a reliable transport the response is not repeated and nothing is left to wait for.
    // `client` refers to a destroyed object after the call, hence the immediate return.
    if (!is_udp(client.request)) {
        CtransTerminate(index);
        return;
    }
    cancel_timer(client, &client_transaction::retransmit_timer);
    client.state = client_state::invite_completed;
    // CtransTerminate serves as the timer handler directly, so the wait ends without an error
    // report.
    start_timer(client, &client_transaction::timeout_timer, &transaction::CtransTerminate, invite_completed_ms);
}

void transaction::on_non_invite_final(int32_t index, auto_ptr<xml::tree> response)
{
    client_transaction& client = *m_clients[index];
    // Both timers stop before the wait starts. Otherwise the request would be sent again after its
    // answer, and the timeout would report an error for a finished transaction.
    cancel_timer(client, &client_transaction::timeout_timer);
    cancel_timer(client, &client_transaction::retransmit_timer);
    report_to_observer(client.response_observer, client.id, std::move(response));
    if (!is_udp(client.request)) {
        CtransTerminate(index);
        return;
    }
    client.state = client_state::completed;
    start_timer(client, &client_transaction::timeout_timer, &transaction::CtransTerminate, non_invite_completed_ms);
}

void transaction::report_error(auto_ptr<error_message>& slot, const shared_ptr<const error_stack>& errors)
{
    error_message::msg(slot, m_sender, errors);
}

void transaction::CtransInviteRetransmit(int32_t index)
{
    client_transaction& client = *m_clients[index];
    log_handler("CtransInviteRetransmit", client.request, client.id);
    send(client.request);
    // Doubles without a cap: the request is repeated 2, 6, 14 and 30 seconds after the first send.
    // The next repeat would be due at 62 seconds, but the timeout at 32 comes first.
    client.retransmit_interval *= 2;
    start_timer(client, &client_transaction::retransmit_timer, &transaction::CtransInviteRetransmit,
                client.retransmit_interval);
}

void transaction::CtransRetransmit(int32_t index)
{
    client_transaction& client = *m_clients[index];
    log_handler("CtransRetransmit", client.request, client.id);
    send(client.request);
    // From 2000 the next interval is 4000, and there it stays, so repeats go out at 2, 6, 10 and
    // so on up to 30 seconds. Once a provisional response came, the interval is the maximum at
    // once.
    client.retransmit_interval = client.state == client_state::trying
                                     ? std::min(client.retransmit_interval * 2, max_retransmit_ms)
                                     : max_retransmit_ms;
    start_timer(client, &client_transaction::retransmit_timer, &transaction::CtransRetransmit,
                client.retransmit_interval);
}

void transaction::CtransTimeout(int32_t index)
{
    client_transaction& client = *m_clients[index];
    log_handler("CtransTimeout", client.request, client.id);
    // Over UDP silence can mean that the target does not take UDP at all, so the next target is
    // tried first. On success the transaction goes on with fresh timers and nothing is reported.
    if (is_udp(client.request) && try_next_target(index))
        return;
    // Timer M ends an accepted INVITE silently.
    if (client.state != client_state::invite_accepted)
        report_error(client.error, m_timeout_error);
    // Comes after the report, because it destroys the slot that holds the error message.
    CtransTerminate(index);
}

// Removes the transaction with its timers and its branch entry, without a report. Positions behind
// it move down by one, and references to it are invalid afterwards.
void transaction::CtransTerminate(int32_t index)
{
    log_handler("CtransTerminate", m_clients[index]->request, m_clients[index]->id);
    cancel_timer(*m_clients[index], &client_transaction::retransmit_timer);
    cancel_timer(*m_clients[index], &client_transaction::timeout_timer);
    // Must come before the erase, since both arguments are read from the transaction.
    m_client_branches.remove(m_clients[index]->branch, m_clients[index]->id);
    m_clients.erase(index);
}

// Transport notices.

void transaction::on_transport_error(auto_ptr<abstract_transport::error_info> info)
{
    check_thread("qor::network::sip::layer::transaction::on_transport_error");
    const names::table& n = names::get();
    // Reads `info`, which is given away at the end of this method, so the loops that use it have
    // to be finished by then.
    auto concerned = [&](const xml::tree& request) {
        return info->concerns(attribute(request, n.host), attribute(request, n.port), attribute(request, n.transport));
    };
    shared_ptr<const error_stack> errors;
    auto shared_errors = [&]() -> const shared_ptr<const error_stack>& {
        // The stack is copied for the first transaction that needs it and then shared. Whether
        // `errors` is set also tells the end of the method that someone was told.
        if (!errors)
            errors = shared_ptr<const error_stack>(auto_ptr<error_stack>(new error_stack(info->errors)));
        return errors;
    };
    bool server_concerned = false;
    // Server transactions are told but not removed: their own timers or the owner end them. One
    // that is concerned also rules out fail-over for the clients below.
    for (int32_t index = m_servers.size() - 1; index >= 0; --index) {
        if (!concerned(m_servers[index]->request))
            continue;
        server_concerned = true;
        report_error(m_servers[index]->error, shared_errors());
    }
    bool may_fail_over = false;
    // Only a dead channel or a refused connection is a reason to try another target. Other errors
    // go straight to the observers.
    for (const error_stack::entry& entry : info->errors) {
        if (entry.error == error_code(error::transport_dead_channel, error::get_domain()) ||
            entry.error == socket_error::make(socket_error::cannot_connect))
            may_fail_over = true;
    }
    bool failed_over = false;
    // Backwards again, because CtransTerminate erases the current entry while the loop runs.
    for (int32_t index = m_clients.size() - 1; index >= 0; --index) {
        if (!concerned(m_clients[index]->request))
            continue;
        if (!server_concerned && may_fail_over && try_next_target(index)) {
            failed_over = true;
            continue;
        }
        report_error(m_clients[index]->error, shared_errors());
        CtransTerminate(index);
    }
    // The layer's own observer hears of the error unless it was fully handled by fail-over. If one
    // client moved on and another had to be told, `errors` is set and the observer is called. If
    // no transaction was concerned, it is called too.
    if (transport_error_observer && (errors || !failed_over))
        m_sender.post(auto_ptr<qor::message>(new owned_message<abstract_transport::error_info>(
            QOR_LOCATION, transport_error_observer, std::move(info))));
}

void transaction::on_transport_pre_send(xml::tree& message)
{
    check_thread("qor::network::sip::layer::transaction::on_transport_pre_send");
    // Called directly and not posted, because the hook may change the message and has to do so
    // before the transport sends it.
    if (pre_send_hook)
        pre_send_hook(message);
}

void transaction::on_transport_channel_addresses(auto_ptr<abstract_transport::channel_addresses_info> info)
{
    check_thread("qor::network::sip::layer::transaction::on_transport_channel_addresses");
    // Without an observer the notice is dropped and its data is freed with `info`.
    if (channel_addresses_observer)
        m_sender.post(auto_ptr<qor::message>(new owned_message<abstract_transport::channel_addresses_info>(
            QOR_LOCATION, channel_addresses_observer, std::move(info))));
}

// Next-hop targets.

transaction::naptr_targets& transaction::find_targets(const xml::tree& request)
{
    const names::table& n = names::get();
    string domain(attribute(request, n.host));
    for (int32_t index = 0; index < domain.size(); ++index) {
        char& c = domain.data()[index];
        // Domain names ignore case, so "Example.COM" and "example.com" must lead to the same list
        // and the same single query.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    // Requests to sips: URIs have a list of their own, since they may go only to TLS targets.
    const bool sips = view::begins_with_nocase(attribute(request, n.uri), "sips:");
    for (const auto_ptr<naptr_targets>& list : m_target_lists) {
        if (list->sips == sips && view(list->domain) == view(domain))
            return *list;
    }
    naptr_targets& list = *m_target_lists.emplace_back(new naptr_targets);
    list.domain = domain;
    list.sips = sips;
    auto_ptr<dns::request> query(new dns::request);
    query->name = domain;
    // The address of the list serves as its identity when the answer arrives. It lives on the
    // heap, so growth of m_target_lists does not move it.
    query->context = uint64_t(reinterpret_cast<uintptr_t>(&list));
    // A null handle means the query could not be started. Callers see that as an answer without
    // records and use the defaults.
    list.pending_query =
        m_communicator.dns_query_naptr(std::move(query), dns::naptr::callback(this, &transaction::DnsNaptrDone));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry) {
        log.scratch.assign("qor::network::sip::transaction::start_client_transaction");
        if (list.pending_query)
            format_append(log.scratch, "\nQuerying DNS NAPTR record for '%{}'.", domain);
        else
            format_append(log.scratch, "\nCannot initiate DNS SRV query for '%{}'. Using best effort transport(s).",
                          domain);
        log.message(log.scratch).attribute("Method", attribute(request, n.method));
    }
    return list;
}

void transaction::DnsNaptrDone(auto_ptr<dns::request> query, auto_ptr<array<dns::naptr::record>> records)
{
    naptr_targets* list = nullptr;
    for (const auto_ptr<naptr_targets>& candidate : m_target_lists) {
        if (uint64_t(reinterpret_cast<uintptr_t>(candidate.get())) == query->context)
            list = candidate.get();
    }
    // The address from the query is only compared, and not followed until it is found among the
    // existing lists.
    if (!list)
        return;
    // Taking the handle out marks the query as finished, so requests started from now on use the
    // targets at once instead of waiting.
    const auto_ptr<handle> finished = std::move(list->pending_query);
    if (records) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry) {
            log.scratch.assign("qor::network::sip::layer::transaction::DnsNaptrDone"
                               "\nDNS NAPTR query provided the following records:");
            log.scratch.append(format_naptr_records(*records));
            log.message(log.scratch);
        }
        for (const dns::naptr::record& record : *records) {
            // A record with a regular expression names no plain replacement, so it cannot be used
            // as an SRV name and is skipped.
            if (!record.regexp.empty())
                continue;
            const bool sip = view::equals_nocase(record.service, "SIP");
            const bool sips = view::equals_nocase(record.service, "SIPS");
            // A sips request takes only TLS targets.
            if (sip && !list->sips && naptr_has_service(record, "D2U"))
                list->targets.push_back(naptr_target{string("udp"), record.replacement});
            else if (sip && !list->sips && naptr_has_service(record, "D2T"))
                list->targets.push_back(naptr_target{string("tcp"), record.replacement});
            else if (sips && naptr_has_service(record, "D2T"))
                list->targets.push_back(naptr_target{string("tls"), record.replacement});
        }
    }
    const names::table& n = names::get();
    // Sends every request that waited for this list. They were stored with an empty transport and
    // without timers, so both begin here.
    for (int32_t index = 0; index < m_clients.size(); ++index) {
        client_transaction& client = *m_clients[index];
        if (client.targets != list)
            continue;
        // No usable record was found, or there was no answer. The defaults are added for the first
        // waiting request, and the others then find the list filled.
        if (list->targets.empty()) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, m_tag); log.entry) {
                log.scratch.assign("qor::network::sip::layer::transaction::DnsNaptrDone");
                format_append(log.scratch,
                              "\nDNS NAPTR record for '%{}' is unusable or not available.\nUsing best effort "
                              "transport(s).",
                              list->domain);
                log.message(log.scratch);
            }
            add_best_effort_targets(*list, attribute(client.request, n.uri));
        }
        list->apply_current_target(client.request);
        send_client_request(index, copy_message(client.request));
    }
}

// Moves the transaction to another target and sends it again. It returns false when it must not or
// cannot, and the caller then reports the failure and terminates it.
bool transaction::try_next_target(int32_t index)
{
    client_transaction& client = *m_clients[index];
    naptr_targets* list = client.targets;
    // Once a response has arrived the target is known to work, and the request must not go to a
    // second one. So fail-over is limited to the two states before any response.
    if ((client.state != client_state::invite_calling && client.state != client_state::trying) || !list ||
        list->targets.empty())
        return false;
    const names::table& n = names::get();
    const int32_t last = list->targets.size() - 1;
    // Advances the shared position only if this request used the current target. Say the targets
    // are udp, tcp and two requests fail on udp: the first moves the list on to tcp, the second
    // sees that udp is no longer current and takes tcp without skipping it.
    if (attribute(client.request, n.transport).view() == view(list->targets[list->current].transport)) {
        // The last target failed too: the next request starts over, so that the domain can recover.
        if (list->current == last) {
            list->current = 0;
            return false;
        }
        ++list->current;
    }
    // `last` is also the number of fail-overs allowed: two for three targets, none for a single
    // one.
    if (client.failovers >= last)
        return false;
    ++client.failovers;
    list->apply_current_target(client.request);
    // The old timers belong to the failed target. The repeat timer above all must go, because
    // send_client_request sets a new one only for UDP.
    cancel_timer(client, &client_transaction::retransmit_timer);
    cancel_timer(client, &client_transaction::timeout_timer);
    send_client_request(index, copy_message(client.request));
    return true;
}

// A service field "SIP+D2U" arrives as service "SIP" with "D2U" among the further services, which
// are searched here without regard to case.
bool transaction::naptr_has_service(const dns::naptr::record& record, view service) noexcept
{
    for (const string& candidate : record.more_services) {
        if (view::equals_nocase(candidate, service))
            return true;
    }
    return false;
}

// Fills the list when DNS gives no help. The SRV name stays empty, so apply_current_target removes
// that attribute from the request. The order is the order in which the targets are tried.
void transaction::add_best_effort_targets(naptr_targets& list, view request_uri)
{
    if (view::begins_with_nocase(request_uri, "sips:")) {
        list.targets.push_back(naptr_target{string("tls"), string()});
        return;
    }
    for (const view& transport : {view("udp"), view("tcp"), view("tls+sip:")})
        list.targets.push_back(naptr_target{string(transport), string()});
}

// For the debug log, one line per record, such as "SIP+D2U: _sip._udp.example.com".
string transaction::format_naptr_records(const array<dns::naptr::record>& records)
{
    string out;
    for (const dns::naptr::record& record : records) {
        out.append("\n");
        out.append(record.service);
        for (const string& service : record.more_services) {
            out.append("+");
            out.append(service);
        }
        out.append(": ");
        out.append(record.replacement);
    }
    return out;
}

// Server transactions.

int32_t transaction::find_server(int32_t id) const noexcept
{
    // Their own array keeps the search in a few cache lines.
    return index_of_id(m_server_ids.size(), id, [this](int32_t index) { return m_server_ids[index]; });
}

// Returns the position of the transaction the request belongs to, or -1 for a new request. A
// branch with the cookie narrows the search to the ids filed under it.
int32_t transaction::match_server(const xml::tree& request) const
{
    const stable_string& branch = via_branch(request);
    if (has_magic_cookie(branch)) {
        // Only a transaction whose request has this branch can match, and its ids are in table order.
        const array<int32_t>* ids = m_server_branches.find(view(branch));
        if (!ids)
            return -1;
        // The branch alone is not enough: an INVITE and its CANCEL are filed under the same one,
        // and the method and the sender in the top Via decide.
        for (const int32_t id : *ids) {
            const int32_t index = find_server(id);
            if (index >= 0 &&
                matches_server_transaction(request, m_servers[index]->request, m_servers[index]->last_response))
                return index;
        }
        return -1;
    }
    // Such a branch may be missing or not unique, so each stored request has to be compared.
    for (int32_t index = 0; index < m_servers.size(); ++index) {
        if (matches_server_transaction(request, m_servers[index]->request, m_servers[index]->last_response))
            return index;
    }
    return -1;
}

void transaction::on_transport_request(auto_ptr<xml::tree> request)
{
    check_thread("qor::network::sip::layer::transaction::on_transport_request");
    // Must come first, since matching and the automatic response build on these headers. The 400
    // is sent without creating a transaction.
    if (!has_transaction_headers(*request)) {
        m_transport->send(create_bad_request("Bad Request", *request));
        return;
    }
    const int32_t index = match_server(*request);
    if (index >= 0) {
        (this->*m_servers[index]->state->on_request)(index, std::move(request));
        return;
    }
    const names::table& n = names::get();
    const view method = attribute(*request, n.method);
    // An ACK gets no response, so it must not open a transaction. One that matches none, as the
    // ACK for a 2xx with its own branch does, goes to the owner with id 0.
    if (method == view("ACK")) {
        report_to_observer(request_observer, 0, std::move(request));
        return;
    }
    const bool invite = method == view("INVITE");
    const int32_t id = m_next_server_id;
    // Copies the request into the transaction, because the received tree is passed to the observer
    // at the end.
    server_transaction& server = *m_servers.push_back(auto_ptr<server_transaction>(new server_transaction(
        invite ? StransInviteProceeding : StransTrying, id, *request, request_error_observer, m_dispatcher)));
    // Has to follow the insertion into m_servers, so that equal positions in both arrays mean the
    // same transaction.
    m_server_ids.push_back(id);
    m_server_branches[view(via_branch(*request))].push_back(id);
    if (invite) {
        // The INVITE is answered at once, before the owner decides, which stops the sender from
        // repeating it. It also makes sure that a last response exists for repeats in this state.
        server.last_response = std::move(*message::create_trying_response(*request));
        authenticate_hook(server.last_response);
        send(server.last_response);
    }
    ++m_next_server_id;
    // Reported last, when the transaction can already be found by its id and the owner can answer
    // with send_server_response.
    report_to_observer(request_observer, id, std::move(request));
}

void transaction::send_server_response(int32_t id, auto_ptr<xml::tree> response)
{
    check_thread("qor::network::sip::layer::transaction::send_server_response");
    const int32_t index = find_server(id);
    // The transaction may have ended while the owner was preparing its answer. The response is
    // then dropped without an error.
    if (index < 0)
        return;
    // Before the handler, because the handler may store the response, and repeats must be
    // identical to what was sent first.
    authenticate_hook(*response);
    (this->*m_servers[index]->state->on_send_response)(index, std::move(response));
}

void transaction::terminate_server_transaction(int32_t id)
{
    check_thread("qor::network::sip::layer::transaction::terminate_server_transaction");
    const int32_t index = find_server(id);
    if (index >= 0)
        StransTerminate(index);
}

void transaction::send_stateless(auto_ptr<xml::tree> message)
{
    check_thread("qor::network::sip::layer::transaction::send_stateless");
    const names::table& n = names::get();
    // A request sent without a transaction still needs a branch of its own, as with the ACK for a
    // 2xx. A CANCEL keeps the one it shares with its INVITE, responses keep the Via they answer,
    // and a request without a Via is left alone.
    if (message->name == n.request && attribute(*message, n.method).view() != view("CANCEL") &&
        names::top_via(*message))
        set_branch(*message, new_branch());
    authenticate_hook(*message);
    m_transport->send(std::move(message));
}

// Sets a timer without cancelling an earlier one in the same sender. A caller that replaces a
// pending timer has to clear the sender first, as invite_completed_request does.
void transaction::start_server_timer(qor::message::sender& timer, int32_t id, server_handler handler, int32_t delay)
{
    timer.post_delayed(auto_ptr<qor::message>(new timer_message<true>(*this, id, handler)), delay);
}

void transaction::resend_last_response(int32_t index)
{
    send(m_servers[index]->last_response);
}

void transaction::store_and_send(int32_t index, auto_ptr<xml::tree> response)
{
    // The copy must be made before the response is given to the transport.
    m_servers[index]->last_response = *response;
    m_transport->send(std::move(response));
}

// Sends the final response of a non-INVITE request. Over UDP it can be lost, so the transaction
// stays 32 seconds to answer repeats of the request. Otherwise it ends here, and the position is
// no longer valid for the caller.
void transaction::end_non_invite(int32_t index, auto_ptr<xml::tree> response)
{
    server_transaction& server = *m_servers[index];
    store_and_send(index, std::move(response));
    server.state = &StransCompleted;
    if (is_udp(server.request))
        start_server_timer(server.timeout_timer, server.id, &transaction::StransTerminate, transaction_timeout_ms);
    else
        StransTerminate(index);
}

void transaction::invite_proceeding_request(int32_t index, auto_ptr<xml::tree> request)
{
    // An ACK in this state acknowledges nothing that this transaction sent as final, so it is left
    // to the owner. Anything else that matches is a repeat of the INVITE.
    if (attribute(*request, names::get().method).view() == view("ACK"))
        report_to_observer(request_observer, 0, std::move(request));
    else
        resend_last_response(index);
}

void transaction::invite_proceeding_response(int32_t index, auto_ptr<xml::tree> response)
{
    server_transaction& server = *m_servers[index];
    const char kind = response_class(*response);
    if (kind == '1') {
        // Replaces the automatic response, so repeats of the INVITE now get the newest provisional
        // one.
        store_and_send(index, std::move(response));
    } else if (kind == '2') {
        // A 2xx is not stored, because the transaction does not repeat it. The owner does so by
        // sending it again, which invite_accepted_response passes on.
        m_transport->send(std::move(response));
        server.state = &StransInviteAccepted;
        start_server_timer(server.timeout_timer, server.id, &transaction::StransTimeout, transaction_timeout_ms);
    } else {
        store_and_send(index, std::move(response));
        server.state = &StransInviteCompleted;
        // Over UDP the final response is repeated until the ACK arrives. Whatever the transport,
        // the wait for that ACK is limited to 32 seconds.
        if (is_udp(server.request)) {
            server.retransmit_interval = first_retransmit_ms;
            start_server_timer(server.retransmit_timer, server.id, &transaction::StransRetransmit, first_retransmit_ms);
        }
        start_server_timer(server.timeout_timer, server.id, &transaction::StransTimeout, transaction_timeout_ms);
    }
}

void transaction::invite_accepted_request(int32_t, auto_ptr<xml::tree> request)
{
    // A repeated INVITE is dropped here: the owner repeats the 2xx until it gets the ACK, and that
    // answers it.
    if (attribute(*request, names::get().method).view() == view("ACK"))
        report_to_observer(request_observer, 0, std::move(request));
}

void transaction::invite_accepted_response(int32_t, auto_ptr<xml::tree> response)
{
    m_transport->send(std::move(response));
}

void transaction::invite_completed_request(int32_t index, auto_ptr<xml::tree> request)
{
    server_transaction& server = *m_servers[index];
    // Still the INVITE, so the final response was probably lost and is sent again without waiting
    // for the repeat timer.
    if (attribute(*request, names::get().method).view() != view("ACK")) {
        resend_last_response(index);
        return;
    }
    server.state = &StransInviteConfirmed;
    // The ACK ends both the repeats and the wait for it. A timeout left running would report an
    // error for an INVITE that was properly acknowledged.
    server.retransmit_timer.cancel_all();
    server.timeout_timer.cancel_all();
    if (is_udp(server.request))
        start_server_timer(server.timeout_timer, server.id, &transaction::StransTerminate, confirmed_ms);
    else
        StransTerminate(index);
}

void transaction::discard_request(int32_t, auto_ptr<xml::tree>) {}

void transaction::resend_request(int32_t index, auto_ptr<xml::tree>)
{
    resend_last_response(index);
}

void transaction::trying_response(int32_t index, auto_ptr<xml::tree> response)
{
    if (response_class(*response) == '1') {
        // The position stays valid here, since a provisional response does not end the
        // transaction. In the other branch it may, so nothing follows the call there.
        store_and_send(index, std::move(response));
        m_servers[index]->state = &StransProceeding;
    } else {
        end_non_invite(index, std::move(response));
    }
}

// The owner sent a response after the final one. That is an error in the calling code, so it is
// thrown to the caller and not reported to an observer.
void transaction::unexpected_response(int32_t, auto_ptr<xml::tree>)
{
    throw_general_exception("sip::transaction: Unexpected call to send_server_response", QOR_LOCATION);
}

void transaction::StransRetransmit(int32_t index)
{
    server_transaction& server = *m_servers[index];
    resend_last_response(index);
    // From 2000 the interval goes to 4000 and stays there, so the response is repeated after 2, 6,
    // 10 seconds and so on, until the ACK or the timeout.
    server.retransmit_interval = std::min(server.retransmit_interval * 2, max_retransmit_ms);
    start_server_timer(server.retransmit_timer, server.id, &transaction::StransRetransmit, server.retransmit_interval);
}

void transaction::StransTimeout(int32_t index)
{
    // Must come before StransTerminate, which destroys the slot.
    report_error(m_servers[index]->error, m_timeout_error);
    StransTerminate(index);
}

void transaction::StransTerminate(int32_t index)
{
    server_transaction& server = *m_servers[index];
    log_handler("StransTerminate", server.request, server.id);
    // The branch is read from the stored request, so its entry has to go before the transaction is
    // erased.
    forget_branch(m_server_branches, via_branch(server.request), server.id);
    m_servers.erase(index);
    // Removes the same position from both arrays, which keeps find_server correct.
    m_server_ids.erase(index);
}

// Rules and builders.

bool transaction::has_transaction_headers(const xml::tree& request) noexcept
{
    const names::table& n = names::get();
    const int32_t index = request.children.find_next(n.headers, -1);
    if (index < 0)
        return false;
    const xml::trees& headers = request.children[index].children;
    // Checks that the headers are there, not that their contents make sense. The Via list must
    // also hold at least one Via, since the branch and the sender are read from it.
    for (const stable_string* name : {&n.to, &n.from, &n.cseq, &n.call_id_header}) {
        if (headers.find_next(*name, -1) < 0)
            return false;
    }
    const int32_t vias = headers.find_next(n.via_list, -1);
    return vias >= 0 && headers[vias].children.find_next(n.via, -1) >= 0;
}

bool transaction::matches_server_transaction(const xml::tree& received, const xml::tree& stored,
                                             const xml::tree& last_response) noexcept
{
    const names::table& n = names::get();
    const stable_string& branch = via_branch(received);
    const view method = attribute(received, n.method);
    const xml::tree& received_via = top_via_or_empty(received);
    const xml::tree& stored_via = top_via_or_empty(stored);
    // The RFC 3261 way: branch, sender host and port, and method decide. Host and port are part of
    // it because two senders might happen to choose the same branch.
    if (has_magic_cookie(branch)) {
        if (!(branch == via_branch(stored)) || !(attribute(received_via, n.host) == attribute(stored_via, n.host)) ||
            !(attribute(received_via, n.port) == attribute(stored_via, n.port)))
            return false;
        const view stored_method = attribute(stored, n.method);
        // The ACK for a non-2xx response carries the branch of its INVITE and belongs to that
        // transaction. A CANCEL also carries it, but gets a transaction of its own.
        return method == stored_method || (method == view("ACK") && stored_method == view("INVITE"));
    }
    // The RFC 2543 way, without a usable branch: the request URI, the From tag, the Call-ID and
    // the whole top Via must all be equal, and then the To tag and CSeq are compared.
    if (!(attribute(received, n.uri) == attribute(stored, n.uri)) ||
        !(header_tag(received, n.from) == header_tag(stored, n.from)) ||
        !(header(received, n.call_id_header) == header(stored, n.call_id_header)) || !(received_via == stored_via))
        return false;
    // An INVITE that opens a dialog has no To tag, since the responding side adds it. So the tag
    // is compared with the last response. The CSeq number is held as text: 7 with method ACK
    // belongs to 7 with method INVITE.
    if (method == view("ACK")) {
        // The ACK carries the tag of the response it acknowledges; its CSeq method is its own.
        return header_tag(received, n.to) == header_tag(last_response, n.to) &&
               header(received, n.cseq).text == header(stored, n.cseq).text;
    }
    return header_tag(received, n.to) == header_tag(stored, n.to) && header(received, n.cseq) == header(stored, n.cseq);
}

// Takes whole messages and reads out the same four values that the layer itself looks up from its
// stored copies.
bool transaction::matches_client_transaction(const xml::tree& response, const xml::tree& stored) noexcept
{
    const names::table& n = names::get();
    return matches_client_transaction(via_branch(response), attribute(header(response, n.cseq), n.method),
                                      via_branch(stored), attribute(header(stored, n.cseq), n.method));
}

// Builds a 400 from whatever the request has. Headers that are present are copied, so that the
// sender can match the response, and missing ones get placeholders, so that the result is still
// complete.
auto_ptr<xml::tree> transaction::create_bad_request(view phrase, const xml::tree& request)
{
    const names::table& n = names::get();
    auto_ptr<xml::tree> response(new xml::tree(n.response));
    response->attributes[n.version] = n.sip_version;
    response->attributes[n.code] = view("400");
    response->attributes[n.phrase] = phrase;
    // These say where the request came from and over what, and they lead the response back there.
    for (const stable_string* key : {&n.host, &n.port, &n.transport})
        response->attributes[*key] = attribute(request, *key);
    const stable_string& transport = attribute(request, n.transport);
    const stable_string& scheme = view::equals_nocase(transport, "tls") ? n.sips : n.sip;
    xml::tree& headers = response->children.add(n.headers);

    if (has_header(request, n.from))
        names::copy_header(headers, request, n.from);
    else
        add_missing_address(headers, n.from, scheme);
    if (has_header(request, n.call_id_header))
        names::copy_header(headers, request, n.call_id_header);
    else
        headers.children.add(n.call_id_header, stable_string::intern("ThisFieldWasMissing"));
    if (has_header(request, n.cseq)) {
        names::copy_header(headers, request, n.cseq);
    } else {
        // The number is a placeholder, while the method is the real one from the request line, as
        // CSeq has to name it.
        xml::tree& cseq = headers.children.add(n.cseq, stable_string::intern("999999999"));
        cseq.attributes[n.method] = attribute(request, n.method);
    }
    if (has_header(request, n.via_list)) {
        names::copy_header(headers, request, n.via_list);
    } else {
        xml::tree& via = headers.children.add(n.via_list).children.add(n.via);
        via.attributes[n.protocol] = view("SIP");
        via.attributes[n.version] = view("2.0");
        via.attributes[n.transport] = transport2::via_transport_token(transport);
        via.attributes[n.host] = n.missing;
        via.attributes[n.port] = n.default_port;
        via.children.add(n.params).attributes[n.this_field_was] = n.missing;
    }
    if (has_header(request, n.to))
        names::copy_header(headers, request, n.to);
    else
        add_missing_address(headers, n.to, scheme);
    return response;
}

// Builds the CANCEL from the stored request, so that the receiver can match the two: same URI,
// Call-ID, To, From, Via and CSeq number. Only the method differs, both in the request and in
// CSeq. The Route headers are copied so that it takes the same path.
auto_ptr<xml::tree> transaction::create_cancel(const xml::tree& stored)
{
    const names::table& n = names::get();
    auto_ptr<xml::tree> cancel(new xml::tree(n.request));
    cancel->attributes[n.method] = view("CANCEL");
    for (const stable_string* key : {&n.host, &n.port, &n.transport, &n.uri})
        cancel->attributes[*key] = attribute(stored, *key);
    xml::tree& headers = cancel->children.add(n.headers);
    names::copy_header(headers, stored, n.call_id_header);
    names::copy_header(headers, stored, n.to);
    names::copy_header(headers, stored, n.from);
    // Remembers where the next header will go. With three headers copied this is 3, and the CSeq
    // becomes children[3]. If the request has none, the size stays 3 and the test below skips the
    // change.
    const int32_t cseq = headers.children.size();
    names::copy_header(headers, stored, n.cseq);
    if (cseq < headers.children.size())
        headers.children[cseq].attributes[n.method] = view("CANCEL");
    names::copy_header(headers, stored, n.via_list);
    names::copy_header(headers, stored, n.route_list);
    return cancel;
}
} // namespace qor::network::sip::layer
