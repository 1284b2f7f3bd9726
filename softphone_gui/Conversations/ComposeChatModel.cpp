// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Index/Index_Document.h"
#include "Index/Index_Query.h"
#include "Interface/Softphone_Implementation.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_time.h"

#include "Conversations/ComposeChatModel.h"

#include "Contacts/ContactSourceTitles.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"

#include <QStringList>

namespace
{
using view = qor::array_const_ref<char>;
namespace EventHistory = Softphone::EventHistory;
namespace Fields = Softphone::Index::ContactFields;
using Query = Softphone::Index::Query;

constexpr double secondsPerDay = 86400;
// The widening step of the recents window, and its first width.
constexpr int32_t recentsStepDays = 7;

Softphone::Instance* sdk()
{
    return Softphone::Implementation::instance();
}

QString avatarOfParty(const EventHistory::StreamParty& party)
{
    return ContactUtils::remotePartyAvatarPath(EventHistory::RemoteUser(party));
}

// The streams of the filter, newest last event first; empty when the query fails.
qor::array<EventHistory::StreamPointer> queryStreams(const qor::optional<double>& lastEventAfter)
{
    // Without an engine or an event store the result is the same empty array as for a failed
    // query, so callers can't tell the cases apart.
    qor::array<EventHistory::StreamPointer> streams;
    Softphone::Instance* root = sdk();
    if (!root || !root->events)
        return streams;
    EventHistory::StreamFilter filter;
    filter.excludedStreamKeys.push_back(qor::string("legacy:calls"));
    filter.lastEventAfter = lastEventAfter;
    EventHistory::StreamQueryBounds bounds;
    bounds.order = EventHistory::SortOrder::descending;
    EventHistory::StreamQueryResult found;
    if (!root->events->queryStreams(found, filter, bounds))
        return streams;
    // Entries without a stream are dropped here, which lets callers dereference each returned
    // pointer unchecked.
    for (EventHistory::StreamQueryEntry& entry : found.entries)
        if (entry.stream)
            streams.push_back(std::move(entry.stream));
    return streams;
}

template <typename Leaf>
qor::auto_ptr<Query> leaf(const char* field, qor::string value)
{
    return qor::auto_ptr<Query>(new Leaf(qor::string(view(field)), std::move(value)));
}

// Any of the words as a name, name without diacritics or company prefix, or inside an entry.
qor::auto_ptr<Query> contactQuery(const QString& text)
{
    // One matching word is enough, as all leaves hang under a single Or: "Ann Lee" gives eight of
    // them, four per word. Repeated spaces produce empty pieces, which are skipped; otherwise the
    // wildcard for an empty word would be "**".
    auto* any = new Query::Or;
    for (const QString& piece : text.split(QLatin1Char(' '))) {
        const qor::string word = QtText::toUtf8(piece.trimmed());
        if (word.empty())
            continue;
        any->add(leaf<Query::Prefix>(Fields::displayName, word));
        any->add(leaf<Query::Prefix>(Fields::displayNameWithoutDiacritics, word));
        any->add(leaf<Query::Prefix>(Fields::company, word));
        // The wildcards on both sides find the word in the middle of an entry too: "555" becomes
        // "*555*".
        qor::string pattern("*");
        pattern.append(word).append("*");
        any->add(leaf<Query::Wildcard>(Fields::contactEntries, std::move(pattern)));
    }
    return qor::auto_ptr<Query>(any);
}

// The lower-cased scheme of a URI: the part before its first ':', empty without one.
QString schemeOf(const qor::string& uri)
{
    // "SIP:bob" gives "sip", and a bare "bob" gives the empty string, which equals no scheme.
    const QString text = QtText::fromUtf8(uri);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : text.left(colon).toLower();
}
} // namespace

void ComposeChatParticipant::matchForActiveAccount(StreamParty& party)
{
    Softphone::Instance* root = sdk();
    if (!root || !root->registration)
        return;
    // The account id is optional and may also be empty; both count as having no active account.
    const qor::optional<qor::string> active = root->registration->activeAccountId();
    if (active && !active->empty())
        StreamParty::matchContact(party, *active);
}

ComposeChatParticipant::ComposeChatParticipant(const QString& text)
{
    // The typed text doubles as the address, so the row can be selected like any other party
    // although no contact stands behind it.
    mParty.displayName = QtText::toUtf8(text);
    mParty.genericUri = mParty.displayName;
}

ComposeChatHeaderParticipant::ComposeChatHeaderParticipant(const QString& title)
{
    mParty.displayName = QtText::toUtf8(title);
}

bool ContactParticipant::qualifies(const qor::json::dict& entry)
{
    // The type is tested first, so a "tel" entry qualifies whatever its URI looks like, even
    // without a scheme.
    if (entry.get("type").get_string() == view("tel"))
        return true;
    const QString scheme = schemeOf(entry.get("uri").get_string());
    return scheme == QLatin1String("sip") || scheme == QLatin1String("sips");
}

ContactParticipant::ContactParticipant(const qor::json::dict* contact)
{
    if (!contact)
        return;
    mParty.displayName = contact->get("displayName").get_string();
    mParty.contactId = contact->get("contactId").get_string();
    mParty.contactSource = contact->get("src").get_string();
    // The loop doesn't stop at the first hit, so each qualifying entry overwrites the one before:
    // of a "tel", a mail and a "sip" entry, the "sip" one stays. URI and label are set together
    // and so come from the same entry. If none qualifies, both stay empty.
    for (const qor::json::value& element : contact->get("contactEntries").get_array()) {
        const qor::json::dict& entry = element.get_dict();
        if (!qualifies(entry))
            continue;
        mParty.genericUri = entry.get("uri").get_string();
        mParty.contactLabel = entry.get("label").get_string();
    }
    // Matching comes last because it works on the party filled in above.
    matchForActiveAccount(mParty);
}

QString ContactParticipant::avatarPath() const
{
    return avatarOfParty(mParty);
}

QuickDialParticipant::QuickDialParticipant(const qor::xml::tree& record)
{
    mParty.displayName = qor::string(view(Softphone::QuickDial::getDisplayName(record)));
    mParty.contactId = qor::string(view(record.attributes.get("id").value));
    mParty.contactSource = "qd";
    mParty.genericUri = qor::string(view(Softphone::QuickDial::getUri(record)));
    mParty.contactLabel.append(view(Softphone::QuickDial::getLabel(record)));
    matchForActiveAccount(mParty);
}

QString QuickDialParticipant::avatarPath() const
{
    return avatarOfParty(mParty);
}

RecentParticipant::RecentParticipant(const StreamParty& party)
{
    // Unlike the contact and quick-dial rows, this party is not matched again for the active
    // account; it stays as the stream holds it.
    mParty = party;
}

QString RecentParticipant::avatarPath() const
{
    return avatarOfParty(mParty);
}

ComposeChatModel::ComposeChatModel(QObject* parent) : QAbstractListModel(parent)
{
    loadRecents();
}

ComposeChatModel::~ComposeChatModel() = default;

int ComposeChatModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent has no rows.
    if (parent.isValid())
        return 0;
    if (mSearchText.isEmpty())
        return int(mRecents.size());
    // A search without hits still has one row, the typed text that participantAt() then returns.
    // This method and participantAt() must choose between the three states by the same tests.
    return mFiltered.empty() ? 1 : int(mFiltered.size());
}

QVariant ComposeChatModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the current count, so an index kept from before a reset gives an
    // empty value once it lies past the end.
    if (!index.isValid() || role != Qt::UserRole || index.row() >= rowCount())
        return QVariant();
    return QVariant::fromValue(participantAt(index.row()));
}

ComposeChatParticipant* ComposeChatModel::participantAt(int row) const
{
    if (mSearchText.isEmpty())
        return row >= 0 && size_t(row) < mRecents.size() ? mRecents[size_t(row)].get() : nullptr;
    if (!mFiltered.empty())
        return row >= 0 && size_t(row) < mFiltered.size() ? mFiltered[size_t(row)].get() : nullptr;
    return mTyped.get();
}

void ComposeChatModel::setSearchString(const QString& text)
{
    beginResetModel();
    // The participants handed out before stay valid until the reset has been announced.
    Participants oldRecents = std::move(mRecents);
    // The old rows move into locals, which are destroyed when the method returns, after
    // endResetModel(). Clearing the members directly would delete participants that the view may
    // still use while it handles the reset.
    Participants oldFiltered = std::move(mFiltered);
    const std::unique_ptr<ComposeChatParticipant> oldTyped = std::move(mTyped);
    mRecents.clear();
    mFiltered.clear();
    // An empty search text is what selects the recents state; search() sets the new text itself.
    mSearchText.clear();
    if (text.isEmpty())
        loadRecents();
    else
        search(text);
    endResetModel();
}

void ComposeChatModel::loadRecents()
{
    mRecents.clear();
    // This first query has no time limit and only serves to find the oldest stream. With no
    // streams at all there is nothing to widen towards, and the method returns with an empty list.
    const qor::array<EventHistory::StreamPointer> all = queryStreams({});
    if (all.empty())
        return;
    // The widening stops once the window reaches back past the oldest stream's last event: beyond it no query can
    // find more.
    double oldest = all[0]->lastEventTimestamp;
    for (const EventHistory::StreamPointer& stream : all)
        oldest = std::min(oldest, stream->lastEventTimestamp);
    const double now = qor::time::absolute_time::now();
    for (;;) {
        // Suppose the only stream was last active 20 days ago. Windows of 7 and 14 days find
        // nobody, the one of 21 days reaches it, and the loop ends even if that stream yields no
        // party.
        const double after = now - double(mRecentDays) * secondsPerDay;
        for (const EventHistory::StreamPointer& stream : queryStreams(after))
            for (const EventHistory::StreamParty& party : stream->parties)
                if (!party.attributes.contains(view("isMe")))
                    mRecents.push_back(std::make_unique<RecentParticipant>(party));
        if (!mRecents.empty() || after < oldest)
            return;
        // The width is a member and is not set back, so a later reload starts with the window that
        // this one reached.
        mRecentDays += recentsStepDays;
    }
}

void ComposeChatModel::search(const QString& text)
{
    // Set before the rows are gathered, as it switches rowCount() and participantAt() from the
    // recents to the results.
    mSearchText = text;
    Softphone::Instance* root = sdk();

    Participants contacts;
    if (root && root->contacts) {
        const qor::auto_ptr<Query> query = contactQuery(text);
        for (const Softphone::Instance::Contacts::ContactReference& hit : root->contacts->search(*query, 0, false))
            contacts.push_back(
                std::make_unique<ContactParticipant>(root->contacts->findContact(hit.sourceId, hit.contactId)));
    }

    Participants quickDial;
    Softphone::Context* context = Softphone::Context::current();
    if (const Softphone::QuickDial::Storage* storage = context ? context->getQuickDialStorage() : nullptr) {
        for (int32_t i = 0; i < storage->size(); ++i) {
            const qor::xml::tree* record = storage->at(i);
            // Quick-dial names must contain the whole text in one piece, in any letter case, while
            // contacts are searched word by word: "Lee Ann" does not find the record "Ann Lee"
            // here.
            if (record && QtText::fromUtf8(view(Softphone::QuickDial::getDisplayName(*record)))
                              .contains(text, Qt::CaseInsensitive))
                quickDial.push_back(std::make_unique<QuickDialParticipant>(*record));
        }
    }

    // Each group gets its header only if it has rows, so a non-empty result holds at least one
    // real party. Contacts come before quick-dial records.
    if (!contacts.empty()) {
        mFiltered.push_back(std::make_unique<ComposeChatHeaderParticipant>(ContactSourceTitles::title("ab")));
        for (std::unique_ptr<ComposeChatParticipant>& participant : contacts)
            mFiltered.push_back(std::move(participant));
    }
    if (!quickDial.empty()) {
        mFiltered.push_back(std::make_unique<ComposeChatHeaderParticipant>(
            ContactSourceTitles::title(ContactSourceTitles::quickDialSource)));
        for (std::unique_ptr<ComposeChatParticipant>& participant : quickDial)
            mFiltered.push_back(std::move(participant));
    }
    // Only a search without hits makes the fallback row; after one with hits mTyped stays null, as
    // setSearchString() has moved the old one out.
    if (mFiltered.empty())
        mTyped = std::make_unique<ComposeChatParticipant>(text);
}
