// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Index/Index_Document.h"
#include "Index/Index_Query.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "QuickDial/QuickDial_Storage.h"

#include "Contacts/ContactViewModels.h"

#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"

#include <algorithm>

namespace
{
using view = qor::array_const_ref<char>;
namespace Fields = Softphone::Index::ContactFields;
using Query = Softphone::Index::Query;

// Null without an engine instance or its contacts; the model then behaves as an empty source.
Softphone::Instance::Contacts* contactStore()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root ? root->contacts.get() : nullptr;
}

const Softphone::QuickDial::Storage* quickDialStorage()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getQuickDialStorage() : nullptr;
}

// The source's picture file of the record's picture key; empty without one.
qor::filesystem2::path avatarOf(Softphone::Instance::Contacts& store, view source, const qor::json::dict& record,
                                view key)
{
    const qor::string& avatar = record.get(key).get_string();
    return avatar.empty() ? qor::filesystem2::path() : store.avatarPath(source, avatar);
}

// Wraps one condition on a field as an owned query, ready to be handed to an `And` or `Or`.
template <typename Leaf>
qor::auto_ptr<Query> leaf(const char* field, qor::string value)
{
    return qor::auto_ptr<Query>(new Leaf(qor::string(view(field)), std::move(value)));
}

// A quick-dial record as a contact of the source "qd", named by its number when it has no name.
Contact contactOfRecord(const qor::xml::tree& record)
{
    Contact contact;
    const qor::string id(view(record.attributes.get("id").value));
    const qor::string uri(view(Softphone::QuickDial::getUri(record)));
    qor::string name(view(Softphone::QuickDial::getDisplayName(record)));
    if (name.empty())
        name = uri;
    // `rowOf` finds an entry by "src" and "id", so both must be set here. The number goes in as
    // "tel" and as "uri", the latter being the one the row widget watches.
    contact.data["contactId"] = id;
    contact.data["src"] = "qd";
    contact.data["id"] = id;
    contact.data["displayName"] = name;
    contact.data["tel"] = uri;
    contact.data["uri"] = uri;
    const QString portrait = ContactUtils::quickDialAvatarPath(record);
    if (!portrait.isEmpty()) {
        Logging::log(QtText::toUtf8(QStringLiteral("Quick dial portrait - ") + portrait));
        contact.avatar = QtText::toPath(portrait);
        contact.largeAvatar = contact.avatar;
    }
    // `ContactsViewScreen::onShowContextMenu` compares this priority to decide whether the entry
    // gets a menu.
    contact.priority = PreferenceKeys::SettingsProxy::priorityOf(record);
    return contact;
}
} // namespace

qor::auto_ptr<Query> ContactViewModel::searchQuery(const qor::string& sourceId, const QString& text)
{
    auto* all = new Query::And;
    all->add(leaf<Query::Exact>(Fields::source, sourceId));
    // For example, "ann  lee" with two spaces splits into "ann", "" and "lee". The empty piece is
    // dropped, and a contact must then match "ann" in at least one of the four fields and "lee" in
    // at least one, not necessarily the same.
    for (const QString& piece : text.split(QLatin1Char(' '))) {
        const qor::string word = QtText::toUtf8(piece.trimmed());
        if (word.empty())
            continue;
        auto* any = new Query::Or;
        any->add(leaf<Query::Prefix>(Fields::displayName, word));
        any->add(leaf<Query::Prefix>(Fields::displayNameWithoutDiacritics, word));
        any->add(leaf<Query::Prefix>(Fields::company, word));
        // Entries are matched in the middle too, so "555" finds "+1555123", which a prefix
        // condition would miss.
        qor::string pattern("*");
        pattern.append(word).append("*");
        any->add(leaf<Query::Wildcard>(Fields::contactEntries, std::move(pattern)));
        all->add(qor::auto_ptr<Query>(any));
    }
    return qor::auto_ptr<Query>(all);
}

int ContactViewModelBase::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : contactCount();
}

QVariant ContactViewModelBase::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::UserRole)
        return QVariant();
    return QVariant::fromValue(item(index.row()));
}

ContactViewModel::ContactViewModel(const qor::string& sourceId, QObject* parent)
    : ContactViewModelBase(parent), mSourceId(sourceId)
{
    if (Softphone::Instance::Contacts* store = contactStore())
        mCount = store->contactCount(mSourceId);
}

Contact ContactViewModel::item(int row) const
{
    Contact contact;
    Softphone::Instance::Contacts* store = contactStore();
    if (!store || row < 0 || row >= mCount)
        return contact;
    // A search without hits does not reach the window below, because `mCount` is then 0 and the
    // range check above has already returned.
    if (!mSearchText.isEmpty() && !mHits.empty()) {
        const qor::json::dict* found = store->findContact(mSourceId, mHits[row]);
        if (!found)
            return contact;
        contact.data = *found;
    } else {
        // The store may give fewer contacts than were counted, so the position is checked again
        // after the fetch.
        fetchAround(row);
        const int32_t position = row - mWindowFirst;
        if (position < 0 || position >= mWindow.size())
            return contact;
        contact.data = mWindow[position];
    }
    contact.avatar = avatarOf(*store, mSourceId, contact.data, "avatar");
    contact.largeAvatar = avatarOf(*store, mSourceId, contact.data, "largeAvatar");
    return contact;
}

void ContactViewModel::fetchAround(int32_t row) const
{
    if (row >= mWindowFirst && row < mWindowFirst + mWindow.size())
        return;
    Softphone::Instance::Contacts* store = contactStore();
    // Cleared before the early return, so that no contacts of the former window remain under the
    // new `mWindowFirst`.
    mWindow.clear();
    // With 500 contacts, row 230 loads rows 180 to 279, row 10 loads 0 to 99, and row 490 loads
    // 440 to 499.
    mWindowFirst = std::max(0, row - windowLead);
    const int32_t end = std::min(mCount, mWindowFirst + windowSize);
    if (!store || end <= mWindowFirst)
        return;
    Softphone::Instance::Contacts::ContactRange range =
        store->sortedContactRange(mSourceId, mWindowFirst, end - mWindowFirst);
    mWindow.reserve(end - mWindowFirst);
    for (; !range.begin.equals(range.end); range.begin.next())
        mWindow.emplace_back(range.begin.current());
}

int ContactViewModel::rowOf(const ModelId& id) const
{
    // A row is known only after `item` has loaded a window around it. During a search the window
    // stays empty, so the answer is -1.
    return id.row >= mWindowFirst && id.row < mWindowFirst + mWindow.size() ? id.row : -1;
}

void ContactViewModel::reload(const qor::string& sourceId)
{
    const int32_t oldCount = mCount;
    beginResetModel();
    mSearchText.clear();
    mHits.clear();
    if (!sourceId.empty())
        mSourceId = sourceId;
    Softphone::Instance::Contacts* store = contactStore();
    mCount = store ? store->contactCount(mSourceId) : 0;
    mWindow.clear();
    mWindowFirst = 0;
    endResetModel();
    // Emitted after the reset has ended, when listeners can read the new rows.
    if (mCount != oldCount)
        emit contactsCountChanged();
}

void ContactViewModel::search(const QString& text)
{
    if (text.isEmpty()) {
        reload({});
        return;
    }
    const int32_t oldCount = mCount;
    mSearchText = text;
    beginResetModel();
    mHits.clear();
    mWindow.clear();
    mWindowFirst = 0;
    if (Softphone::Instance::Contacts* store = contactStore()) {
        const qor::auto_ptr<Query> query = searchQuery(mSourceId, text);
        // Only the ids are kept. `item` looks the record up each time, so it gives the store's
        // present data.
        for (Softphone::Instance::Contacts::ContactReference& hit : store->search(*query, 0, false))
            mHits.push_back(std::move(hit.contactId));
    }
    mCount = mHits.size();
    Logging::log(QtText::toUtf8(QStringLiteral("Contacts filtered - %1").arg(mCount)));
    endResetModel();
    if (mCount != oldCount)
        emit contactsCountChanged();
}

int32_t ContactViewModel::sourceState() const
{
    Softphone::Instance::Contacts* store = contactStore();
    // Without a store the state is 0, which `ContactsViewScreen::updateProgress` does not take as
    // busy.
    return store ? store->sourceState(mSourceId) : 0;
}

QuickDialContactViewModel::QuickDialContactViewModel(QObject* parent) : ContactViewModelBase(parent)
{
    rebuild({});
}

Contact QuickDialContactViewModel::item(int row) const
{
    return row >= 0 && row < mContacts.size() ? mContacts[row] : Contact();
}

// Compares ids, unlike the paged model, so an entry is found again after others before it were
// added or removed.
int QuickDialContactViewModel::rowOf(const ModelId& id) const
{
    for (qsizetype row = 0; row < mContacts.size(); ++row) {
        const qor::json::dict& data = mContacts[row].data;
        if (data.get("src").get_string() == view("qd") && data.get("id").get_string() == id.id)
            return int(row);
    }
    return -1;
}

void QuickDialContactViewModel::reload(const qor::string&)
{
    mSearchText.clear();
    rebuild({});
}

void QuickDialContactViewModel::search(const QString& text)
{
    mSearchText = text;
    rebuild(QtText::toUtf8(text));
}

void QuickDialContactViewModel::rebuild(const qor::string& filter)
{
    beginResetModel();
    mContacts.clear();
    const Softphone::QuickDial::Storage* storage = quickDialStorage();
    // A null storage ends the loop at once and leaves the list empty.
    for (int32_t index = 0; storage && index < storage->size(); ++index) {
        const qor::xml::tree* record = storage->at(index);
        if (!record)
            continue;
        // The stored name is tested, not the number that stands in for a missing one, so any
        // filter drops an entry without a name.
        if (!filter.empty() &&
            qor::string(view(Softphone::QuickDial::getDisplayName(*record))).find_nocase(filter) == qor::npos)
            continue;
        mContacts.append(contactOfRecord(*record));
    }
    // The reset is the only notice of new rows; this model does not emit `contactsCountChanged`.
    endResetModel();
}
