// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "QuickDial/QuickDial_Storage.h"
#include "text/qor_json.h"

#include "Utils/ContactUtils.h"

#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"

#include <QStringList>

namespace
{
using view = qor::array_const_ref<char>;

// The theme's initials colours for the seed text.
QPair<QString, QString> initialsColorsOf(const QString& seed)
{
    return Resources::instance().initialsColors(QtText::toUtf8(seed));
}

// Null until a softphone context exists; the pointer is fetched anew on each call and belongs to
// the context, so callers test it and don't keep it.
const Softphone::QuickDial::Storage* quickDial()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getQuickDialStorage() : nullptr;
}

// Null for an empty id, a missing storage or an unknown id alike, so callers can treat null as
// "not a quick-dial record".
const qor::xml::tree* quickDialRecord(view id)
{
    const Softphone::QuickDial::Storage* storage = quickDial();
    return storage && !id.empty() ? storage->findRecord(id) : nullptr;
}
} // namespace

namespace ContactUtils
{
QString initials(const QString& name)
{
    // Skipping empty parts keeps doubled or trailing spaces from counting as the last part, which
    // the loop treats differently.
    const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString result;
    for (qsizetype part = 0; part < parts.size() && result.size() < 2; ++part) {
        const bool last = part + 1 == parts.size();
        for (const QChar character : parts[part]) {
            if (!character.isLetterOrNumber())
                continue;
            result += character;
            // An earlier part stops after one character, while the last goes on until there are
            // two: "Anna Berg" gives "AB", "Anna" gives "AN", and "Anna Maria Berg" gives "AM"
            // without reaching "Berg".
            if (!last || result.size() == 2)
                break;
        }
    }
    return result.isEmpty() ? QStringLiteral("--") : result.toUpper();
}

QPair<QString, QString> initialsColors(const ContactReference& contact, const QString& fallback)
{
    if (contact.contactId.empty())
        return initialsColorsOf(fallback);
    // The seed is the id directly followed by the source. initialsColorsOfRemoteUser builds it the
    // same way, so a contact keeps its colours in both; change the two together.
    return initialsColorsOf(QtText::fromUtf8(contact.contactId) + QtText::fromUtf8(contact.contactSource));
}

QPair<QString, QString> initialsColorsOfRemoteUser(const Softphone::EventHistory::RemoteUser& user)
{
    if (!user.contactId.empty())
        return initialsColorsOf(QtText::fromUtf8(user.contactId) + QtText::fromUtf8(user.contactSource));
    // "qd" takes the place of a contact source: record "42" is seeded as "42qd".
    if (!user.quickDialRecordId.empty())
        return initialsColorsOf(QtText::fromUtf8(user.quickDialRecordId) + QStringLiteral("qd"));
    return initialsColorsOf(QtText::fromUtf8(user.displayName));
}

QPair<QString, QString> initialsColorsOfParty(const Softphone::EventHistory::StreamParty& party)
{
    return initialsColorsOfRemoteUser(Softphone::EventHistory::RemoteUser(party));
}

QString contactAvatarPath(const ContactReference& contact)
{
    // A quick-dial id answers by its record's portrait, as hasAvatar does.
    if (const qor::xml::tree* record = quickDialRecord(contact.contactId))
        return quickDialAvatarPath(*record);
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    if (!sdk || !sdk->contacts)
        return QString();
    const qor::json::dict* found = sdk->contacts->findContactByReference({contact.contactId, contact.contactSource});
    const qor::json::value* avatar = found ? found->find("avatar") : nullptr;
    // The kind is checked before get_string below, so an entry of another type counts as no
    // picture.
    if (!avatar || avatar->kind() != qor::json::value_kind::string)
        return QString();
    const qor::filesystem2::path path = sdk->contacts->avatarPath(contact.contactSource, avatar->get_string());
    return path.empty() ? QString() : QtText::fromUtf8(path.to_native());
}

QString quickDialAvatarPath(const qor::xml::tree& record)
{
    const qor::stable_string portrait = Softphone::QuickDial::getPortrait(record);
    const Softphone::QuickDial::Storage* storage = quickDial();
    if (portrait.empty() || !storage)
        return QString();
    const qor::filesystem2::path path =
        storage->portraits().pathFor(portrait, Softphone::QuickDial::getPortraitExt(record));
    return path.empty() ? QString() : QtText::fromUtf8(path.to_native());
}

// The first source in the order that the party is linked to ends the search, even when it yields
// no picture. With "qd,contacts" and both links set, a record without a portrait gives an empty
// path and the contact isn't tried. Names are compared exactly, so a space after a comma keeps a
// source from matching; names without a branch here, such as "displayName", are passed over.
QString remotePartyAvatarPath(const Softphone::EventHistory::RemoteUser& user)
{
    const qor::string order = PreferenceStorage().readString("contactMatchOrder");
    const QStringList sources =
        (order.empty() ? QStringLiteral("contacts,smartContacts,buddies,qd,displayName") : QtText::fromUtf8(order))
            .split(QLatin1Char(','));
    for (const QString& source : sources) {
        if ((source == QLatin1String("contacts") || source == QLatin1String("smartContacts")) &&
            !user.contactId.empty())
            return contactAvatarPath({user.contactId, user.contactSource});
        if (source == QLatin1String("qd") && !user.quickDialRecordId.empty()) {
            const qor::xml::tree* record = quickDialRecord(user.quickDialRecordId);
            return record ? quickDialAvatarPath(*record) : QString();
        }
        // A buddy link settles the search with an empty path, so sources later in the order are
        // not consulted.
        if (source == QLatin1String("buddies") && !user.buddyUri.empty())
            return QString();
    }
    return QString();
}

bool hasAvatar(const ContactReference& contact)
{
    // For a record the portrait's name alone decides; no path is built, unlike for a contact
    // below.
    if (const qor::xml::tree* record = quickDialRecord(contact.contactId))
        return !Softphone::QuickDial::getPortrait(*record).empty();
    return !contactAvatarPath(contact).isEmpty();
}
} // namespace ContactUtils

namespace Utils
{
// Only ASCII digits pass, so "+49" and digits of other scripts count as non-digits.
bool containsNonDigits(const QString& text)
{
    for (const QChar character : text)
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return true;
    return false;
}

bool isQuickDialNumber(const QString& text)
{
    // The loop condition tests the storage, so a null one ends in false. The match is by
    // substring: "12" is found in a uri containing "4123".
    const Softphone::QuickDial::Storage* storage = quickDial();
    for (int32_t index = 0; storage && index < storage->size(); ++index)
        if (const qor::xml::tree* record = storage->at(index))
            if (QtText::fromUtf8(Softphone::QuickDial::getUri(*record)).contains(text, Qt::CaseInsensitive))
                return true;
    return false;
}

QString customAvatarIcon()
{
    return Resources::instance().iconPath(QStringLiteral("desktopth_icon_custom_avatar"));
}
} // namespace Utils
