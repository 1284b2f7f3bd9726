// The named sound tones of the engine (ringtones and message sounds) from the tones document, and their ringtones.
#pragma once

#include "Tones/Ringtone_Base.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

namespace PreferenceKeys
{
class Settings;
}

namespace Tone
{
// Reads "provisioned/tones.xml" of the user data folder, else "tonesDefaults.xml" of the installation folder: each
// "tone" element gives a handle its usages, name and location. A usage's preference key (usage + "Tone") that holds
// nothing takes the handle of the tone that names the usage in "default", else of the first that lists it in
// "usage"; a chosen value is never replaced. A handle becomes a ringtone of a "bundle:" location under the
// installation folder; the first one made is kept as a prototype and later answers are its clones. Made once by
// the engine context, which loads it, and owned by it; used on the main thread; the settings outlive it.
class Manager
{
public:
    struct ToneRecord
    {
        qor::array<qor::stable_string> usages;
        qor::stable_string name;
        qor::stable_string location;
    };

    Manager(PreferenceKeys::Settings* settings, qor::stable_string applicationId) noexcept
        : mSettings(settings), mApplicationId(std::move(applicationId))
    {
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    virtual ~Manager();

    // Hooks that nothing in this engine fills.
    virtual void prepare() {}
    virtual qor::string defaultLocation() const { return {}; }
    virtual qor::string soundFolder() const { return {}; }
    virtual ToneRecord* customRecord() { return nullptr; }
    // The ringtone of a "bundle:" location: the rest of the location, relative to the installation folder, must
    // stay inside it; anything else gives nothing.
    virtual qor::auto_ptr<Ringtone::Base> createRingtone(const ToneRecord& record);

    // Reads and applies the document; false when neither file can be read, and then there are no records.
    bool load();
    // Forgets every record and prototype, then loads.
    bool reload();
    // The ringtone of the account's choice for the usage, else of the global choice; null for an unknown handle.
    qor::auto_ptr<Ringtone::Base> toneFor(qor::array_const_ref<char> accountId, qor::array_const_ref<char> usage);
    // The sound file of the tone of the handle, or else of the (non-empty) name: its "bundle:" location inside the
    // installation folder; empty for anything else.
    qor::string soundFile(qor::array_const_ref<char> handleOrName) const;
    // The document applied, as `load` does once it has read one.
    void apply(const qor::xml::tree& document);

    const qor::array_map<qor::stable_string, ToneRecord>& records() const noexcept { return mRecords; }
    int32_t cachedCount() const noexcept { return mCache.size(); }

private:
    // The file of a "bundle:" location inside the installation folder; false for anything else.
    bool bundleFile(const ToneRecord& record, qor::filesystem2::path& file) const;
    // Sets the usage's empty preference to the handle.
    void offer(qor::array_const_ref<char> usage, const qor::stable_string& handle);

    PreferenceKeys::Settings* mSettings;
    qor::stable_string mApplicationId;
    // Destroyed first: the prototypes, then the records.
    qor::array_map<qor::stable_string, ToneRecord> mRecords;
    qor::array_map<qor::stable_string, qor::auto_ptr<Ringtone::Base>> mCache;
};
} // namespace Tone
