// The root's contacts sub-interface, with the number-rewriting and smart-contacts sub-interfaces it owns.
#include "Interface/Softphone_Implementation.h"

#include "Contacts/Contacts_ContactIndex.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Index/Index_ContactIndex.h"
#include "Index/Index_Document.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_location.h"

#include <limits>
#include <utility>

namespace Softphone
{
namespace
{
using AccountSelector = Instance::Contacts::NumberRewriting::AccountSelector;

// Gives one static empty tree, so that the methods returning rules by reference have something
// that outlives the call. An unknown account and an account without a rewriting element both end
// up here, and a caller cannot tell the two apart.
const qor::xml::tree& noRules()
{
    static const qor::xml::tree none;
    return none;
}

// How the logs name the rules' owner.
qor::string ownerName(const AccountSelector& account)
{
    // The selector is an optional account id: "a1" is logged as "account a1", and an unset one
    // stands for the main rewriter.
    return account ? qor::formatted("account %{}", *account) : qor::string("the main rewriter");
}

// Closes the log entry that each setter opens with its "NUMBER REWRITER" line; the blank line sets
// it off from the next entry.
void logResult(const char* result)
{
    Logging::log(qor::formatted("%{}\n\n", result));
}

// Rules whose root has any other name are refused with the log line that names it.
bool isRewritingElement(const qor::xml::tree& rules)
{
    // Only the root's name is tested, by exact comparison; the rules beneath it are not looked at
    // here.
    if (rules.name.view() == "rewriting")
        return true;
    Logging::log(
        qor::formatted("The root node of the provided XML is \"%{}\" but \"rewriting\" was expected!\n\n", rules.name));
    return false;
}

// A loaded rewriter: one that nothing loaded yet reads its file first.
NumberRewriting::PersistentRewriter& loaded(NumberRewriting::PersistentRewriter& rewriter)
{
    // Puts the reading of the rules file off until the rules are first wanted. The setters call
    // replaceRules without coming through here, as they replace the whole document anyway.
    if (!rewriter.isLoaded())
        rewriter.reload();
    return rewriter;
}

void clearMatcherCache(Context& context)
{
    // The matcher is optional. Contacts matched under earlier rules could otherwise still be
    // answered from its cache after the rules have changed.
    if (EventHistory::ContactMatcher* matcher = context.getContactMatcher())
        matcher->clearCache();
}

// The full-text index behind the context's contact index; null without one.
Index::ContactIndex* fullTextIndex(Context& context)
{
    // The cast also gives null when the context's index is of another class, so search and the
    // listener registration treat that case as having no full-text index.
    return dynamic_cast<Index::ContactIndex*>(context.getContactIndex());
}
} // namespace

// Hooks this object up to the contacts store and the full-text index, either of which may be
// missing, and then makes the two sub-interfaces. What is registered here is withdrawn again in
// the destructor, so a listener added here needs its counterpart there.
Implementation::Contacts::Contacts(Implementation& root) : SubInterface(root, "contacts")
{
    if (Softphone::Contacts::Storage* store = context().getContactsStorage()) {
        store->addContactsListener(this,
                                   Softphone::Contacts::Storage::SourceCallback(this, &Contacts::onContactsChanged));
        // This callback and the login one carry no owner key, unlike the contacts listener above:
        // the store is simply given a new callback, and giving it an empty one is how the
        // destructor withdraws it.
        store->setSourceStateCallback(
            Softphone::Contacts::Storage::SourceCallback(this, &Contacts::onSourceStateChanged));
        store->setSourceLoginStateCallback(Softphone::Contacts::Storage::SourceCallback(this, &Contacts::onStoreEvent));
    }
    if (Index::ContactIndex* index = fullTextIndex(context()))
        index->setSourceIndexedListener(this,
                                        Index::ContactIndex::SourceIndexedListener(this, &Contacts::onSourceIndexed));
    numberRewriting = qor::auto_ptr<Instance::Contacts::NumberRewriting>(new NumberRewriting(root));
    smart = qor::auto_ptr<Instance::Contacts::Smart>(new Smart(root));
}

// The callbacks point to this object, so they have to go before it does. The store and the index
// are asked for again rather than remembered, so they must still be the ones the constructor
// registered with.
Implementation::Contacts::~Contacts()
{
    if (Softphone::Contacts::Storage* store = context().getContactsStorage()) {
        store->removeContactsListener(this);
        store->setSourceStateCallback({});
        store->setSourceLoginStateCallback({});
    }
    if (Index::ContactIndex* index = fullTextIndex(context()))
        index->removeSourceIndexedListener(this);
    // The sub-interfaces go in the reverse order of their making, while the context can still be
    // reached; the destructor of Smart takes its listener off the checker at this point.
    smart = {};
    numberRewriting = {};
}

// The gate for the tolerant methods below: it gives the store only if the store exists and knows
// the source. Through it an unknown source leads to a neutral answer (0, null, an empty value)
// instead of an error raised by the store. It returns the store and not the source, so callers
// pass the source id on again.
Softphone::Contacts::Storage* Implementation::Contacts::storeWith(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = context().getContactsStorage();
    return store && store->source(sourceId) ? store : nullptr;
}

// The static empty list stands in when there is no store, because a returned reference has to
// outlive the call.
const qor::array<qor::string>& Implementation::Contacts::sources()
{
    static const qor::array<qor::string> none;
    const Softphone::Contacts::Storage* store = context().getContactsStorage();
    return store ? store->sourceIds() : none;
}

// The visit runs on the store's counting: the visitor is handed to countContacts as its filter,
// and the count it arrives at is returned. A result of 0 can also mean that the source is unknown.
int32_t Implementation::Contacts::visitContacts(qor::array_const_ref<char> sourceId, ContactFilter visitor)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->countContacts(sourceId, visitor) : 0;
}

// An unknown source and an empty one both give 0; sources() tells which of them exist.
int32_t Implementation::Contacts::contactCount(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->contactCount(sourceId) : 0;
}

const qor::json::dict* Implementation::Contacts::findContactByReference(const ContactReference& reference)
{
    return findContact(reference.sourceId, reference.contactId);
}

// The contact is borrowed, not copied, so the caller must not delete it. Null covers a missing
// store and an unknown source as well as a contact that the store does not find.
const qor::json::dict* Implementation::Contacts::findContact(qor::array_const_ref<char> sourceId,
                                                             qor::array_const_ref<char> contactId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->contactById(sourceId, contactId) : nullptr;
}

// Unlike findContact this never yields null: a missing store, source or contact all give the same
// static empty dictionary. The index is passed on unchecked, so it is the store that decides about
// one out of range.
const qor::json::dict& Implementation::Contacts::contactAt(qor::array_const_ref<char> sourceId, int32_t index)
{
    static const qor::json::dict none;
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    const qor::json::dict* contact = store ? store->contactAt(sourceId, index) : nullptr;
    return contact ? *contact : none;
}

qor::filesystem2::path Implementation::Contacts::avatarPath(qor::array_const_ref<char> sourceId,
                                                            qor::array_const_ref<char> avatarId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->avatarPath(sourceId, avatarId) : qor::filesystem2::path();
}

// An empty result means that the source is not known, so it should not be taken for a checksum to
// compare with.
qor::string Implementation::Contacts::sourceChecksum(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->storageChecksum(sourceId) : qor::string();
}

// The bits say how finely the source is divided into blocks, and contactBlock checks its block
// number against them. An unknown source gives 0.
int32_t Implementation::Contacts::blockBits(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->blockBits(sourceId) : 0;
}

// A block number has a meaning only together with the source's division. The bits are therefore
// read afresh here and not taken from the caller: if the division has changed since the caller
// asked for blockBits, the number is judged by the new one. The caller owns the returned block;
// null stands for an unknown source or a number that fits no block.
qor::auto_ptr<Softphone::Contacts::ContactBlock>
Implementation::Contacts::contactBlock(qor::array_const_ref<char> sourceId, uint32_t block)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    if (!store)
        return {};
    const int32_t bits = store->blockBits(sourceId);
    // A number past the source's division names no block.
    if (block != Softphone::Contacts::ContactBlockId::masked(block, bits))
        return {};
    return store->copyBlock(sourceId, Softphone::Contacts::ContactBlockId{block, bits});
}

// The bounds go to the store unchecked. This is the variant for callers that do not need a sorted
// list; the sorted ones follow.
Implementation::Contacts::ContactRange Implementation::Contacts::contactRange(qor::array_const_ref<char> sourceId,
                                                                              int32_t first, int32_t count)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->unorderedContacts(sourceId, first, count) : ContactRange();
}

// The filter and the bounds are handed over together, so the narrowing is left to the store. The
// overload without a filter calls a store overload of its own, which spares callers an empty
// filter that means everyone.
Implementation::Contacts::ContactRange Implementation::Contacts::sortedContactRange(qor::array_const_ref<char> sourceId,
                                                                                    ContactFilter filter, int32_t first,
                                                                                    int32_t count)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->sortedContacts(sourceId, filter, first, count) : ContactRange();
}

Implementation::Contacts::ContactRange Implementation::Contacts::sortedContactRange(qor::array_const_ref<char> sourceId,
                                                                                    int32_t first, int32_t count)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->sortedContacts(sourceId, first, count) : ContactRange();
}

// For sections that describe a list obtained from sortedContactRange, pass the same filter here as
// there.
qor::array<Softphone::Contacts::AlphabetSection>
Implementation::Contacts::letterIndex(qor::array_const_ref<char> sourceId, ContactFilter filter)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->sections(sourceId, filter) : qor::array<Softphone::Contacts::AlphabetSection>();
}

qor::array<Softphone::Contacts::AlphabetSection>
Implementation::Contacts::letterIndex(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->sections(sourceId) : qor::array<Softphone::Contacts::AlphabetSection>();
}

// Asks the index and not the store, so the references may be resolved later through
// findContactByReference, which can still answer null. No index gives an empty result. As for the
// bound, 50 is passed on as 50 and 2147483647 as itself, while 2147483648 no longer fits the
// signed type and becomes 0.
qor::array<Implementation::Contacts::ContactReference>
Implementation::Contacts::search(const Index::Query& query, uint32_t maxResults, bool withSpans)
{
    qor::array<ContactReference> references;
    Index::ContactIndex* index = fullTextIndex(context());
    if (!index)
        return references;
    // A bound past what the index counts in means every hit, as 0 does.
    const int32_t limit = maxResults > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(maxResults);
    for (const Index::Result& result : index->search(query, limit, withSpans)) {
        // A hit whose document lacks the source field is still returned, with an empty source id,
        // so the number of references equals the number of hits.
        const Index::Field* source = result.document.findField(Index::ContactFields::source);
        references.push_back({result.document.key, source ? source->value : qor::string()});
    }
    return references;
}

// Does not go through storeWith, so that a wrong source id is not mistaken for a refused write.
// False means that there is no store or that the store did not take the record, which is moved
// into the call.
bool Implementation::Contacts::updateContact(qor::array_const_ref<char> sourceId, qor::array_const_ref<char> contactId,
                                             qor::json::dict record)
{
    // Strict, as the store is: a source that is not there raises.
    Softphone::Contacts::Storage* store = context().getContactsStorage();
    return store && store->setContactAux(sourceId, contactId, std::move(record));
}

// An unknown source is passed over silently; the caller gets no sign of it.
void Implementation::Contacts::refreshSource(qor::array_const_ref<char> sourceId)
{
    if (Softphone::Contacts::Storage* store = storeWith(sourceId))
        store->refreshSource(sourceId);
}

// The 0 for an unknown source is not set apart from a 0 that the store itself reports.
int32_t Implementation::Contacts::sourceState(qor::array_const_ref<char> sourceId)
{
    Softphone::Contacts::Storage* store = storeWith(sourceId);
    return store ? store->sourceState(sourceId) : 0;
}

// Called by the store. The lambda holds the source id by reference, so it must be run before
// toObserver returns; the same goes for the three handlers below.
void Implementation::Contacts::onContactsChanged(const qor::string& sourceId)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onContactsChanged(sourceId); }, [] {},
        "handling contacts change of %{}", sourceId);
}

void Implementation::Contacts::onSourceStateChanged(const qor::string& sourceId)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onContactSourceStateChanged(sourceId); }, [] {},
        "handling contact source state of %{}", sourceId);
}

// Set as the store's login-state callback, yet it reaches the observer under the more general name
// of a store event.
void Implementation::Contacts::onStoreEvent(const qor::string& sourceId)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onContactStoreEvent(sourceId); }, [] {},
        "handling contact store event of %{}", sourceId);
}

// Comes from the full-text index and not from the store: the observer's sync event says that the
// index has dealt with the source.
void Implementation::Contacts::onSourceIndexed(const qor::string& sourceId)
{
    root().toObserver(
        QOR_LOCATION, [&](Observer& observer) { observer.onContactSyncEvent(sourceId); }, [] {},
        "handling contact index event of %{}", sourceId);
}

Implementation::Contacts::NumberRewriting::NumberRewriting(Implementation& root) : SubInterface(root, "numberRewriting")
{
}

// Reads the account as the agents hold it, whereas setRules writes to the settings' account, so
// new rules show up here only once the agents have been updated. The reference points into the
// account's element and must not be kept across such an update.
const qor::xml::tree& Implementation::Contacts::NumberRewriting::accountRules(const qor::string& accountId)
{
    const Registrator::Agents* agents = context().getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    if (!account)
        return noRules();
    // Starting from -1 makes the search begin with the first child. An index of 0 is a valid hit,
    // hence the test for a negative number.
    const int32_t at = account->element.children.find_next("rewriting", -1);
    return at < 0 ? noRules() : account->element.children[at];
}

// The main rewriter may read its file during this call; for an account nothing is loaded, as its
// rules are part of its element.
const qor::xml::tree& Implementation::Contacts::NumberRewriting::rules(const AccountSelector& account)
{
    Logging::log("NUMBER REWRITER\n");
    Logging::log(qor::formatted("Getting the rules from %{}\n\n", ownerName(account)));
    if (account)
        return accountRules(*account);
    return loaded(context().getNumberRewriter()).savedDocument();
}

// Without an account the main rewriter's whole document is replaced; with one the rules are merged
// into the account's settings, where rules from other sources have a say. The root's name is
// checked before either, so rules refused for it change nothing.
bool Implementation::Contacts::NumberRewriting::setRules(const AccountSelector& account, const qor::xml::tree& rules)
{
    Logging::log("NUMBER REWRITER\n");
    Logging::log(qor::formatted("Setting new rules to %{}\n\n", ownerName(account)));
    if (!isRewritingElement(rules))
        return false;
    if (!account) {
        // The cache is cleared even if saving failed, since a false result does not show that the
        // rules in memory stayed as they were.
        const bool saved = context().getNumberRewriter().replaceRules(rules);
        clearMatcherCache(context());
        logResult(saved ? "Saved" : "Saving failed");
        return saved;
    }
    PreferenceKeys::Settings* settings = context().getSettings();
    // Missing settings and an unknown account take the same way out, before anything is changed.
    qor::xml::tree* element = settings ? settings->findAccount(*account) : nullptr;
    if (!element) {
        Logging::log("No such account!\n\n");
        return false;
    }
    // The rules are put one level down, as the account keeps its rewriting element among its
    // children. assignTagged then fills the wrapper with a copy marked as coming from the gui, so
    // that the merge can weigh it against what other sources have set; the wrapper's first child
    // is what gets merged.
    qor::xml::tree wrapper;
    qor::xml::tree given(qor::stable_string::intern("rewriting"));
    given.children.add(rules);
    Mergeable::assignTagged(wrapper, given, Mergeable::Source::gui());
    // Rules that a stronger source set stay; the user's are then not taken, and nothing is saved.
    if (!Mergeable::merge(*element, wrapper.children[0], Mergeable::Filter::AllAllowed())) {
        logResult("Updating account failed");
        return false;
    }
    // By now the merge has changed the account in memory, so the agents are updated and the cache
    // is cleared whether or not the write succeeded. False here thus does not mean that the old
    // rules still apply. The cache goes last, so that what is matched afterwards meets the updated
    // agents.
    const bool saved = settings->save();
    if (Registrator::Agents* agents = context().getAgents())
        agents->updateAll();
    clearMatcherCache(context());
    logResult(saved ? "Account updated" : "Updating account failed");
    return saved;
}

// For an account a rewriter is built for this one call and loaded with the account's rules, so
// there is no state to keep in step with setRules. An unknown account is rewritten with the empty
// rules rather than refused. The leading :: is needed because inside this class the bare name
// means the class and not the namespace.
NumberRewritingResult Implementation::Contacts::NumberRewriting::rewrite(const AccountSelector& account,
                                                                         const qor::string& number)
{
    Logging::log("NUMBER REWRITER\n");
    Logging::log(qor::formatted("rewriting number \"%{}\" using the rules from %{}\n\n", number, ownerName(account)));
    ::NumberRewriting::Rewriter::Result rewritten;
    if (account) {
        ::NumberRewriting::Rewriter rewriter;
        rewriter.load(accountRules(*account));
        rewritten = rewriter.rewrite(number, context().getNumberRewritingContext());
    } else {
        rewritten = loaded(context().getNumberRewriter()).rewrite(number, context().getNumberRewritingContext());
    }
    // The values are passed by position, so their order must match the one that
    // NumberRewritingResult takes.
    NumberRewritingResult result{rewritten.number, rewritten.dialOut, rewritten.dialOutValue, rewritten.recordCall,
                                 rewritten.dialAction};
    Logging::log(qor::formatted("rewritten to \"%{}\" %{} overridden outgoing account\n\n", result.number,
                                result.dialOut ? "with" : "without"));
    return result;
}

const qor::xml::tree& Implementation::Contacts::NumberRewriting::incomingCallRules()
{
    Logging::log("NUMBER REWRITER\n");
    Logging::log("Getting Incoming Call Rewriting rules\n\n");
    return loaded(context().getIncomingCallRewriter()).savedDocument();
}

// Works like the main branch of setRules on a rewriter of its own: no account plays a part, and
// the matcher's cache is left alone.
bool Implementation::Contacts::NumberRewriting::setIncomingCallRules(const qor::xml::tree& rules)
{
    Logging::log("NUMBER REWRITER\n");
    Logging::log("Setting Incoming Call Rewriting\n");
    if (!isRewritingElement(rules))
        return false;
    const bool saved = context().getIncomingCallRewriter().replaceRules(rules);
    logResult(saved ? "Saved" : "Saving failed");
    return saved;
}

// Gives a list where rewrite gives a single result, since rewriteAll can answer with several
// numbers for one caller.
qor::array<qor::string> Implementation::Contacts::NumberRewriting::rewriteIncoming(const qor::string& number)
{
    return loaded(context().getIncomingCallRewriter()).rewriteAll(number, context().getNumberRewritingContext());
}

// Registers with the checker in use at this moment and keeps what its self() returns. That is
// looked through later to find out whether this checker still exists, which a plain pointer could
// not tell.
Implementation::Contacts::Smart::Smart(Implementation& root) : SubInterface(root, "smart")
{
    Softphone::Contacts::SmartContactsInterface& active = context().getFreeNumberChecker();
    active.addListener(this, qor::callback<void()>(this, &Smart::onSmartContactsChanged));
    mRegistered = active.self();
}

// Takes the listener off the checker it was put on, which need not be the active one; null means
// that the checker has gone and there is nothing to withdraw.
Implementation::Contacts::Smart::~Smart()
{
    if (Softphone::Contacts::SmartContactsInterface* registered = *mRegistered)
        registered->removeListener(this);
}

// New settings can bring another checker into use. If A was registered and B is now active, the
// listener leaves A, if A still exists, and joins B; if A is still active nothing happens. The
// removal has to come before mRegistered is overwritten, as that is the only link to the former
// checker.
void Implementation::Contacts::Smart::onSettingsApplied()
{
    Softphone::Contacts::SmartContactsInterface& active = context().getFreeNumberChecker();
    if (*mRegistered == &active)
        return;
    if (Softphone::Contacts::SmartContactsInterface* registered = *mRegistered)
        registered->removeListener(this);
    active.addListener(this, qor::callback<void()>(this, &Smart::onSmartContactsChanged));
    mRegistered = active.self();
}

// This and the methods below ask the context for the checker each time, so they follow a change of
// checker without relying on mRegistered.
const qor::json::dict* Implementation::Contacts::Smart::lookup(const qor::dialable_address& address)
{
    return context().getFreeNumberChecker().findSmartContact(address);
}

qor::dialable_address Implementation::Contacts::Smart::match(const qor::dialable_address& address)
{
    return context().getFreeNumberChecker().numberForAddress(address);
}

// Without preference keys the answer is no.
bool Implementation::Contacts::Smart::isPermitted()
{
    const PreferenceKeys::Keys* keys = context().getPreferenceKeys();
    return keys && keys->smartContactsPermitted.get();
}

// The reference belongs to the checker active now, so it should not be held beyond a change of
// settings.
const Softphone::Contacts::MatchedContacts& Implementation::Contacts::Smart::entries()
{
    return context().getFreeNumberChecker().matchedContacts();
}

void Implementation::Contacts::Smart::refresh()
{
    context().getFreeNumberChecker().refreshSmartContacts();
}

// Mind the order: the context takes the message before the invitees. The caller owns the returned
// request.
qor::auto_ptr<Context::PendingInviteRequest>
Implementation::Contacts::Smart::inviteFriends(const qor::array<qor::string>& invitees,
                                               qor::array_const_ref<char> message, InviteCompletion completion)
{
    return context().inviteFriends(message, invitees, std::move(completion));
}

void Implementation::Contacts::Smart::onSmartContactsChanged()
{
    root().toObserver(
        QOR_LOCATION, [](Observer& observer) { observer.onSmartContactsChanged(); }, [] {},
        "handling smart contacts change");
}
} // namespace Softphone
