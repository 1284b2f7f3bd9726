// The busy-lamp list of each account and why each of its URIs is watched: the "entry" elements of the account's
// "blf" element, each with its "uri" and the "source" elements that keep it watched.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Registrator
{
struct Account;
}
namespace PreferenceKeys
{
class Settings;
}

// Free functions over an account's "blf" element (usually a copy that the caller merges back) and over the
// accounts of the settings document. A source matches a query (type, id) when its "type" is the type and it has
// no "id" or the id is the query's. Main thread, as the settings document.
namespace Softphone::BlfSources
{
// The first "entry" whose "uri" is the URI byte for byte (an entry without "uri" is given an empty one on the way),
// or a new empty "entry" appended.
qor::xml::tree& entryFor(qor::array_const_ref<char> uri, qor::xml::tree& blf);
// Appends the source (its "id" only when not empty) to the URI's entry, an entry made with its "uri" when there is
// none. A source already there is not looked for.
void addSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
               qor::xml::tree& blf);
// Looks at every entry of the URI (a missing "uri" reads as empty).
bool hasSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
               const qor::xml::tree& blf);
// The child index of the first entry of the URI with a matching source; the number of children when none has.
int32_t indexOfSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
                      const qor::xml::tree& blf);
// Removes the matching sources of that entry, and the entry when it is left without one; nothing changes when no
// entry of the URI has a matching source.
void removeSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
                  qor::xml::tree& blf);

// The non-empty "uri" texts of the entries of the account's "blf" element, in order.
qor::array<qor::string> monitoredUris(const Registrator::Account& account);
// Whether the two lists differ in length or, both sorted by bytes, in any element.
bool urisDiffer(const Registrator::Account& a, const Registrator::Account& b);

// Gives the source to the account and takes it from the accounts before it in the settings' order, and from those
// after it unless the account has it already. Nothing when the URI is empty or no account has the id.
void assignSource(PreferenceKeys::Settings& settings, qor::array_const_ref<char> uri, qor::array_const_ref<char> type,
                  qor::array_const_ref<char> id, qor::array_const_ref<char> accountId);
void removeSourceFromAccount(PreferenceKeys::Settings& settings, qor::array_const_ref<char> uri,
                             qor::array_const_ref<char> type, qor::array_const_ref<char> id,
                             qor::array_const_ref<char> accountId);
// Makes the "extProv" sources of the element those of the list's "uri" children; the element loses its
// attributes, and an empty one becomes an empty "blf". True when a source was added or removed.
bool syncProvisionedUris(const qor::xml::tree& list, qor::xml::tree& blf);
// The first account in the settings' order with an entry of the URI; creates nothing. None for the empty URI.
qor::optional<qor::string> findAccountForUri(PreferenceKeys::Settings& settings, qor::array_const_ref<char> uri);
// Whether some account watches the URI through "extProv" or "broadsoft xsi".
bool isProvisionedUri(PreferenceKeys::Settings& settings, qor::array_const_ref<char> uri);

// Adds to the new form the sources of the quick-dial record or contact that the account's address book matches to
// the URI.
using WatchingSources =
    qor::callback<void(qor::array_const_ref<char> accountId, qor::array_const_ref<char> uri, qor::xml::tree& blf)>;
// Turns every account's "blf" element of the older form (one "uri" per URI, the list's "source" attribute) into
// entries with their sources: the list's provisioned source, then the watching ones. An account without the older
// list, or with an empty one, is passed over and the later ones are still converted. The caller keeps the record
// that it ran.
void migrateLegacy(PreferenceKeys::Settings& settings, const WatchingSources& watchingSources);
} // namespace Softphone::BlfSources
