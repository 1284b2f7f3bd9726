/*
 * Turns a tones document into records by handle, fills empty tone preferences from it, and answers
 * with ringtones or sound file paths. Loading picks a document and applies it; toneFor later reads
 * the preferences back, finds the record of the chosen handle and hands out a clone of its
 * prototype. The ringtones made here and the sound file paths share one check of the location.
 * Until a document has been applied there are no records, so neither lookup finds anything.
 */
#include "Tones/Tone_Manager.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Folders.h"
#include "Tones/ToneGenerator_Factory.h"
#include "core/qor_str_utils.h"

#include <utility>

namespace Tone
{
namespace
{
constexpr qor::array_const_ref<char> bundlePrefix("bundle:");

// The trimmed, non-empty pieces of a comma-separated list.
qor::array<qor::stable_string> listOf(qor::array_const_ref<char> text)
{
    // The pieces only point into the text, so each is interned before the names are returned.
    // "a,,b" gives two names.
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(text, pieces, ",", -1, true);
    qor::array<qor::stable_string> names;
    for (const qor::array_const_ref<char>& piece : pieces)
        if (!piece.empty())
            names.push_back(qor::stable_string::intern(piece));
    return names;
}

// "ringing" gives "ringingTone". offer and toneFor must build the name alike, or a default that
// was stored would not be found again.
qor::string keyNameOf(qor::array_const_ref<char> usage)
{
    qor::string name(usage);
    name.append("Tone");
    return name;
}
} // namespace

Manager::~Manager()
{
    mCache.clear();
    mRecords.clear();
}

bool Manager::load()
{
    qor::xml::tree document;
    qor::string text;
    if (!(Softphone::Folders::readTextFile(mApplicationId, "tones.xml", text) && document.parse(text))) {
        // Starts from an empty tree, so that nothing of a failed parse mixes with the defaults.
        document = qor::xml::tree();
        if (!document.load_file(Softphone::Folders::bundle(mApplicationId) / u"tonesDefaults.xml"))
            return false;
    }
    apply(document);
    return true;
}

// The clearing is needed because apply only adds or replaces records: a handle gone from the
// document would otherwise stay. If the load fails, the manager is left empty.
bool Manager::reload()
{
    mCache.clear();
    mRecords.clear();
    return load();
}

void Manager::apply(const qor::xml::tree& document)
{
    for (const qor::xml::tree& element : document.children) {
        if (element.name != "tone")
            continue;
        const qor::stable_string& handle = element.attributes.get("handle").value;
        ToneRecord record;
        record.usages = listOf(element.attributes.get("usage").value);
        record.name = element.attributes.get("name").value;
        record.location = element.attributes.get("location").value;
        // Defaults are offered while the records are read, before any plain usage, so they win
        // wherever they stand in the document.
        for (const qor::stable_string& usage : listOf(element.attributes.get("default").value))
            offer(usage, handle);
        mRecords.set(handle, std::move(record));
        // Drops a prototype built from an earlier record of this handle; toneFor would go on
        // cloning it.
        mCache.remove(handle);
    }
    // A second pass, for usages that are still empty. If tone A lists "ringing" as a usage and a
    // later tone B as a default, the first pass stores B, and A's offer here finds the key filled.
    for (const qor::xml::tree& element : document.children) {
        if (element.name != "tone")
            continue;
        for (const qor::stable_string& usage : listOf(element.attributes.get("usage").value))
            offer(usage, element.attributes.get("handle").value);
    }
}

void Manager::offer(qor::array_const_ref<char> usage, const qor::stable_string& handle)
{
    if (!mSettings)
        return;
    const qor::string name = keyNameOf(usage);
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(*mSettings, name);
    // Straight into the store: a default is no change of the user's to announce.
    if (key && key->getString().empty())
        mSettings->setValue(name, handle);
}

qor::auto_ptr<Ringtone::Base> Manager::toneFor(qor::array_const_ref<char> accountId, qor::array_const_ref<char> usage)
{
    if (!mSettings)
        return {};
    const qor::string name = keyNameOf(usage);
    qor::stable_string handle;
    // An unknown account leaves the handle empty, which leads on to the global choice.
    if (const qor::xml::tree* account = mSettings->findAccount(accountId))
        handle = account->children.get(name).text;
    if (handle.empty())
        if (const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(*mSettings, name))
            handle = key->getString();
    if (handle.empty())
        return {};
    if (const auto* cached = mCache.find_entry(handle))
        return cached->value->clone();
    // An account's handle without a record ends here with null; the global choice is not tried
    // again.
    const auto* record = mRecords.find_entry(handle);
    if (!record)
        return {};
    qor::auto_ptr<Ringtone::Base> ringtone = createRingtone(record->value);
    // The cache keeps its own clone and the caller owns the returned object. A failure is not
    // cached, so the next request tries again.
    if (ringtone)
        mCache.set(handle, ringtone->clone());
    return ringtone;
}

qor::auto_ptr<Ringtone::Base> Manager::createRingtone(const ToneRecord& record)
{
    qor::filesystem2::path file;
    if (!bundleFile(record, file))
        return {};
    return qor::auto_ptr<Ringtone::Base>(new Ringtone::Generated(std::move(file), 0, 0));
}

bool Manager::bundleFile(const ToneRecord& record, qor::filesystem2::path& file) const
{
    const qor::array_const_ref<char> location = record.location;
    // The size is compared first, so the slice stays within a location shorter than the prefix.
    if (location.size() < bundlePrefix.size() || location.slice(0, bundlePrefix.size()) != bundlePrefix)
        return false;
    // The path is set before the rest is appended, so callers may use it only when the result is
    // true.
    file = Softphone::Folders::bundle(mApplicationId);
    return ToneGenerator::appendRelativePath(file, location.slice(bundlePrefix.size()));
}

qor::string Manager::soundFile(qor::array_const_ref<char> handleOrName) const
{
    // An empty argument would otherwise match a record that has no name.
    if (handleOrName.empty())
        return {};
    const auto* found = mRecords.find_entry(handleOrName);
    const ToneRecord* record = found ? &found->value : nullptr;
    // A handle takes precedence over a name; among records of the same name the first in map order
    // is kept.
    for (const auto& entry : mRecords)
        if (!record && entry.value.name == handleOrName)
            record = &entry.value;
    qor::filesystem2::path file;
    return record && bundleFile(*record, file) ? file.to_native() : qor::string();
}
} // namespace Tone
