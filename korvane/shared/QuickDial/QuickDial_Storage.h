// The user's quick-dial entries: "item" records under "proxy" / "qd" / "items" of the settings document,
// merged by source, found by id or number, migrated from "quickdial.xml", with their portraits downloaded.
#pragma once

#include "CountryCode/CountryCode_Detector.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "QuickDial/QuickDial_PortraitDownloader.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_pair.h"
#include "core/qor_stable_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_dialable_address.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::QuickDial
{
// The user's quick-dial entries in the settings document. Main loop thread only. Callers change records through
// applyRecord or removeRecord, then save and post the change notifications; the storage does neither by itself, except
// in migrate. The engine context owns it.
class Storage : public PreferenceKeys::SettingsProxy
{
public:
    // The detector, when there is one, completes "curi"; the portraits go into the portrait storage.
    Storage(PreferenceKeys::Settings& settings, qor::network::communicator2& agentContext,
            const PortraitStorage& portraits, CountryCode::Detector* detector);
    // Queued notifications and a running download go with it.
    ~Storage() override;

    // Imports the old "quickdial.xml" once and splits portrait names that still carry their extension; false
    // when the old file cannot be read or parsed, or the document holding its entries could not be saved and
    // read back (it then stays, for the next start). Saves only when it changed something.
    bool migrate();

    bool applyRecord(const qor::xml::tree& element) { return applyItem(element); }
    qor::auto_ptr<qor::xml::tree> removeRecord(qor::array_const_ref<char> id) { return removeItem(id); }
    const qor::xml::tree* findRecord(qor::array_const_ref<char> id) const { return at(indexOf(id)); }
    // With suffix matching and a number, the last "minNumberSuffixForContactMatch" characters of the number and
    // of a record's "uri" must agree; otherwise the "uri" read as a dialable address must equal the address.
    const qor::xml::tree* findRecordByNumber(const qor::dialable_address& address, bool suffixMatch);

    // Starts the next portrait download that is due, unless one runs.
    void downloadPortraits() { mDownloader.downloadNext(); }
    const PortraitDownloader& portraitDownloader() const noexcept { return mDownloader; }
    // One message that, on the loop, calls every observer.
    void postChangeNotifications();
    int32_t addObserver(qor::callback<void()> observer);
    void removeObserver(int32_t id) noexcept;

    const PortraitStorage& portraits() const noexcept { return mPortraits; }
    CountryCode::Detector* detector() const noexcept { return mDetector; }

private:
    // The last bytes of a record's "uri", kept side by side so that a suffix search reads one array.
    struct UriTail
    {
        static constexpr int32_t capacity = 16;
        char bytes[capacity];
        int32_t size;
    };

    // Whether one of the first `records` records already holds the old entry's number, name and label.
    bool isImported(const qor::xml::tree& entry, int32_t records) const;
    void notifyObservers();
    int32_t suffixLength();
    const qor::array<UriTail>& uriTails();

    const PortraitStorage& mPortraits;
    CountryCode::Detector* mDetector;
    qor::message::sender mSender;
    PortraitDownloader mDownloader;
    qor::array<qor::pair<int32_t, qor::callback<void()>>> mObservers;
    int32_t mNextObserver = 1;
    PreferenceKeys::BasicKey* mSuffixKey = nullptr;
    qor::array<UriTail> mUriTails;
    // The last eight bytes of each tail.
    qor::array<uint64_t> mUriWords;
    uint64_t mUriTailsGeneration = UINT64_MAX;
};

// A copy of the element whose untagged parts carry the source, with "curi" completed from "uri" where empty.
qor::xml::tree makeRecord(const qor::xml::tree& element, const Mergeable::Source& source,
                          CountryCode::Detector* detector);
// An empty "item" record tagged with the source: the start of a record the user creates.
qor::xml::tree newRecord(const Mergeable::Source& source);

// The text of a record's child; empty when missing.
qor::stable_string getUri(const qor::xml::tree& record);
qor::stable_string getLabel(const qor::xml::tree& record);
qor::stable_string getPortrait(const qor::xml::tree& record);
qor::stable_string getPortraitExt(const qor::xml::tree& record);
qor::stable_string getPortraitUrl(const qor::xml::tree& record);
qor::stable_string getDownloadedPortrait(const qor::xml::tree& record);
qor::stable_string getDownloadedPortraitExt(const qor::xml::tree& record);
qor::stable_string getDownloadedPortraitUrl(const qor::xml::tree& record);
qor::stable_string getBusyLampAccount(const qor::xml::tree& record);
// The "displayName" for the current language.
qor::stable_string getDisplayName(const qor::xml::tree& record);
// 0 when missing or not a whole decimal number.
int32_t getPortraitLastAttempt(const qor::xml::tree& record);
} // namespace Softphone::QuickDial
