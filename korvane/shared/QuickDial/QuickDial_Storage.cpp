/*
 * Holds the quick-dial records in mItems, filled from the settings document at construction, and
 * adds migration, search by number and change notices to the settings proxy. A suffix search reads
 * a cache of "uri" ends that is rebuilt when generation() has moved, so its indexes match mItems.
 * Migration first imports the old file and then splits portrait names, since imported names may
 * still carry their extension. Observers are called from a posted message, after the caller that
 * changed the records has gone on.
 */
#include "QuickDial/QuickDial_Storage.h"

#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_Localizable.h"
#include "core/qor_convert_platform.h"
#include "core/qor_integer_text.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Softphone::QuickDial
{
namespace
{
qor::stable_string childText(const qor::xml::tree& record, qor::array_const_ref<char> name)
{
    return record.children.get(name).text;
}

// The last `count` bytes, or the whole text when it is shorter.
qor::array_const_ref<char> lastBytes(qor::array_const_ref<char> text, int32_t count) noexcept
{
    return text.size() > count ? qor::array_const_ref<char>(text.data() + text.size() - count, count) : text;
}

// The last eight bytes as one word, zeros in front of a shorter text.
uint64_t lastWord(qor::array_const_ref<char> text) noexcept
{
    // The text sits at the end of the word: "123" gives five zero bytes and then the three digits.
    // Words are only compared for equality, so the byte order of the platform does not matter.
    unsigned char bytes[8] = {};
    const int32_t size = std::min(text.size(), 8);
    std::memcpy(bytes + 8 - size, text.data() + text.size() - size, size_t(size));
    uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return word;
}

// Replaces the text of a child while it keeps the tags of whoever set it; a missing one comes with the source.
void rewriteValue(qor::xml::tree& record, qor::array_const_ref<char> key, qor::array_const_ref<char> text,
                  const Mergeable::Source& source)
{
    Mergeable::replaceValue(record, qor::xml::tree(qor::stable_string::intern(key), qor::stable_string::intern(text)),
                            source);
}
} // namespace

Storage::Storage(PreferenceKeys::Settings& settings, qor::network::communicator2& agentContext,
                 const PortraitStorage& portraits, CountryCode::Detector* detector)
    : SettingsProxy(settings, qor::stable_string::intern("qd")),
      mPortraits(portraits),
      mDetector(detector),
      mDownloader(*this, agentContext)
{
    // Parts without a tag are taken as legacy values. A "curi" completed here is in memory only,
    // as the constructor does not save.
    for (const qor::xml::tree& child : itemsElement().children)
        mItems.add(makeRecord(child, Mergeable::Source::legacy(), mDetector));
}

Storage::~Storage() = default;

// A failure in the import returns before the portrait names are split, so both steps are left to
// the next start. The import saves for itself, which is why "changed" speaks of the split alone.
bool Storage::migrate()
{
    const Mergeable::Source byDefault = Mergeable::Source::byDefault();
    const Mergeable::Filter::AllAllowed all;
    const qor::string oldFile = (mPortraits.dataFolder() / u"quickdial.xml").to_native();
    bool changed = false;
    if (qor::filesystem2::get_entry_type(oldFile) == qor::filesystem2::entry_type::file) {
        qor::string bytes;
        if (!qor::file::read_all(oldFile, bytes)) {
            Incident::report("Unable to load the old quickdial xml", qor::incident::level::error);
            return false;
        }
        qor::xml::tree old;
        if (!old.parse(bytes)) {
            Incident::report("Unable to parse the old quickdial xml", qor::incident::level::error);
            return false;
        }
        // Records of an earlier start that saved them but ended before the old file was gone are not made twice.
        const int32_t before = size();
        for (const qor::xml::tree& entry : old.children) {
            // Only records from before the loop are compared, so two equal entries in the old file
            // both become records on the first import, and both are skipped when the file is read
            // again.
            if (entry.children.empty() || isImported(entry, before))
                continue;
            qor::xml::tree item(qor::stable_string::intern("item"));
            tagItem(item, byDefault);
            const qor::stable_string callee = childText(entry, "callee");
            Mergeable::mergeSharedValue(item, "displayName", childText(entry, "title"), byDefault, all);
            Mergeable::mergeSharedValue(item, "uri", callee, byDefault, all);
            Mergeable::mergeValue(item, "curi",
                                  mDetector ? CountryCode::getInternationalNumber(callee, *mDetector) : qor::string(),
                                  byDefault, all);
            Mergeable::mergeSharedValue(item, "label", childText(entry, "label"), byDefault, all);
            // The name goes in whole: a "thumb" of "ann.png" is stored as such, and the loop below
            // makes "ann" and "png" of it.
            Mergeable::mergeSharedValue(item, "portrait", childText(entry, "thumb"), byDefault, all);
            applyRecord(item);
        }
        // The old file is the only copy until the new form is on disk; it stays for the next start otherwise.
        if (!save() || !mSettings.fileHoldsDocument()) {
            Incident::report("Unable to save the entries of the old quickdial xml", qor::incident::level::error,
                             oldFile);
            return false;
        }
        qor::filesystem2::remove_file_result::value removed{};
        // The result decides nothing: a file that could not be removed is read again at the next
        // start, where isImported skips the entries whose records are unchanged.
        qor::filesystem2::remove_file(oldFile, &removed);
        if (qor::filesystem2::get_entry_type(mPortraits.folder().to_native()) == qor::filesystem2::entry_type::folder) {
            qor::filesystem2::folder::remove_recursively(
                mPortraits.folder(), [](const qor::filesystem2::path&, const qor::filesystem2::folder::entry& entry) {
                    // More than six characters means that the seven of "qdcache" can be compared
                    // without reading past the name. "qdcache1.png" is removed, "ann.png" is kept,
                    // and so is a folder of whatever name.
                    const bool cached = entry.kind == qor::filesystem2::folder::entry::file && entry.name.size() > 6 &&
                                        std::equal(entry.name.begin(), entry.name.begin() + 7, u"qdcache");
                    return cached ? qor::filesystem2::folder::remove : qor::filesystem2::folder::keep;
                });
        }
    }
    for (int32_t i = 0; i < size(); ++i) {
        const qor::stable_string portrait = getPortrait(mItems[i]);
        // A record that has its extension is finished, which keeps a later start from cutting a
        // name such as "a.b" a second time.
        if (portrait.empty() || !getPortraitExt(mItems[i]).empty())
            continue;
        // The split rewrites the stored form only: each value keeps the source that set it.
        qor::xml::tree record = mItems[i];
        const qor::array_const_ref<char> name = portrait.view();
        // Searches for the last dot: "a.b.png" becomes "a.b" and "png". Without a dot the search
        // ends at -1, the name stays whole and the extension becomes "jpg".
        int32_t dot = name.size() - 1;
        while (dot >= 0 && name[dot] != '.')
            --dot;
        if (dot >= 0) {
            rewriteValue(record, "portrait", qor::array_const_ref<char>(name.data(), dot), byDefault);
            rewriteValue(record, "portraitExt",
                         qor::array_const_ref<char>(name.data() + dot + 1, name.size() - dot - 1), byDefault);
        } else {
            rewriteValue(record, "portraitExt", "jpg", byDefault);
        }
        // applyRecord stands first because a true "changed" in front of it would skip the call for
        // the remaining records.
        changed = applyRecord(record) || changed;
    }
    // A start with nothing to migrate leaves the document as it is.
    if (changed)
        save();
    // The result of this save is not passed on: the document on disk then still has the unsplit
    // names, and the next start can split them again.
    return true;
}

// All three texts must agree. The name is compared as the raw "displayName" text, as the import
// stored it, and not as the text for the current language that getDisplayName gives.
bool Storage::isImported(const qor::xml::tree& entry, int32_t records) const
{
    for (int32_t i = 0; i < records; ++i) {
        const qor::xml::tree& record = mItems[i];
        if (getUri(record) == childText(entry, "callee") &&
            childText(record, "displayName") == childText(entry, "title") &&
            getLabel(record) == childText(entry, "label"))
            return true;
    }
    return false;
}

int32_t Storage::suffixLength()
{
    int32_t length = 0;
    // The key is searched for until it is found and then kept in mSuffixKey; until then the value
    // is read by name. A negative length counts as 0.
    if (!mSuffixKey)
        mSuffixKey = mSettings.findKey("minNumberSuffixForContactMatch");
    qor::parse_int32(length,
                     mSuffixKey ? mSuffixKey->getString() : mSettings.getValue("minNumberSuffixForContactMatch"));
    return std::max(length, 0);
}

// Rebuilds both arrays in the order of mItems, so that index i means the same record in all three.
// The stored generation starts at UINT64_MAX, which makes the first call build them. The reference
// returned shows the records as they were at this call, so a search fetches it anew each time.
const qor::array<Storage::UriTail>& Storage::uriTails()
{
    if (mUriTailsGeneration != generation()) {
        mUriTails.clear();
        mUriWords.clear();
        for (const qor::xml::tree& record : mItems) {
            const qor::array_const_ref<char> tail = lastBytes(record.children.get("uri").text, UriTail::capacity);
            UriTail& entry = mUriTails.emplace_back();
            std::memcpy(entry.bytes, tail.data(), size_t(tail.size()));
            entry.size = tail.size();
            mUriWords.push_back(lastWord(tail));
        }
        mUriTailsGeneration = generation();
    }
    return mUriTails;
}

// Takes one of three ways: the cached tails for a suffix of up to 16 bytes, the full "uri" texts
// for a longer one, and a comparison of parsed addresses when suffix matching is off or the
// address is not a number. The first match in record order wins. The result points into mItems, so
// it has to be used before the records change.
const qor::xml::tree* Storage::findRecordByNumber(const qor::dialable_address& address, bool suffixMatch)
{
    const int32_t length = suffixLength();
    if (suffixMatch && address.kind() == qor::dialable_address::number) {
        const qor::array_const_ref<char> wanted = lastBytes(address.text(), length);
        if (length <= UriTail::capacity) {
            const int32_t size = wanted.size();
            const qor::array<UriTail>& tails = uriTails();
            const auto matches = [&](int32_t i) {
                const UriTail& tail = tails[i];
                // The part of the record that counts must be as long as the part wanted. With
                // length 9, "420123456789" is cut to "123456789" and finds "00420123456789"; a
                // short "112" finds "112" but not "5112", whose counted part has four characters.
                return std::min(tail.size, length) == size &&
                       std::memcmp(tail.bytes + tail.size - size, wanted.data(), size_t(size)) == 0;
            };
            // Shorter texts cannot go by words: with length 7 the wanted "3456789" has a zero byte
            // in front, while the tail of "420123456789" has a "2" there. Equal words prove eight
            // bytes only, so matches still checks the rest.
            if (size >= 8) {
                // The last eight bytes as one word, side by side, turn most records away.
                const uint64_t word = lastWord(wanted);
                for (int32_t i = 0; i < mUriWords.size(); ++i)
                    if (mUriWords[i] == word && matches(i))
                        return &mItems[i];
                return nullptr;
            }
            for (int32_t i = 0; i < tails.size(); ++i)
                if (matches(i))
                    return &mItems[i];
            return nullptr;
        }
        // The cached tails end at 16 bytes and cannot answer for a longer suffix, so each "uri" is
        // cut afresh here.
        for (const qor::xml::tree& record : mItems) {
            const qor::array_const_ref<char> own = lastBytes(record.children.get("uri").text, length);
            if (own.size() == wanted.size() && std::memcmp(own.data(), wanted.data(), size_t(own.size())) == 0)
                return &record;
        }
        return nullptr;
    }
    for (const qor::xml::tree& record : mItems) {
        // Both the kind and the text must agree, so equal texts of different kinds are different
        // addresses.
        const qor::dialable_address own = qor::dialable_address::parse(record.children.get("uri").text);
        if (own.kind() == address.kind() &&
            qor::array_const_ref<char>(own.text()) == qor::array_const_ref<char>(address.text()))
            return &record;
    }
    return nullptr;
}

void Storage::postChangeNotifications()
{
    // The list of observers is read when the message runs: one added after the post is still
    // called, one removed before it runs is not.
    mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { notifyObservers(); })));
}

int32_t Storage::addObserver(qor::callback<void()> observer)
{
    // Numbers start at 1 and go up with each observer; a removed one's number is not given out
    // again.
    const int32_t id = mNextObserver++;
    mObservers.push_back({id, std::move(observer)});
    return id;
}

void Storage::removeObserver(int32_t id) noexcept
{
    for (int32_t i = 0; i < mObservers.size(); ++i)
        if (mObservers[i].first == id) {
            // Erasing moves the later entries, so the loop ends here. An unknown number changes
            // nothing.
            mObservers.erase(i);
            return;
        }
}

void Storage::notifyObservers()
{
    // An observer may add or remove observers: each is called from a copy.
    const qor::array<qor::pair<int32_t, qor::callback<void()>>> observers = mObservers;
    // Because of the copy, an observer that another one removes during this round is still called
    // once more, and one added during it waits for the next message.
    for (const auto& [id, observer] : observers)
        observer();
}

qor::xml::tree makeRecord(const qor::xml::tree& element, const Mergeable::Source& source,
                          CountryCode::Detector* detector)
{
    qor::xml::tree record = PreferenceKeys::SettingsProxy::copyItem(element, source);
    // A "curi" that came with the element is kept. When the detector yields no international
    // number, none is merged and the field stays empty.
    if (detector && record.children.get("curi").text.empty()) {
        const qor::string canonical = CountryCode::getInternationalNumber(getUri(record), *detector);
        if (!canonical.empty())
            Mergeable::mergeValue(record, "curi", canonical, Mergeable::Source::byDefault(),
                                  Mergeable::Filter::AllAllowed());
    }
    return record;
}

qor::stable_string getUri(const qor::xml::tree& record)
{
    return childText(record, "uri");
}
qor::stable_string getLabel(const qor::xml::tree& record)
{
    return childText(record, "label");
}
qor::stable_string getPortrait(const qor::xml::tree& record)
{
    return childText(record, "portrait");
}
qor::stable_string getPortraitExt(const qor::xml::tree& record)
{
    return childText(record, "portraitExt");
}
qor::stable_string getPortraitUrl(const qor::xml::tree& record)
{
    return childText(record, "portraitUrl");
}
qor::stable_string getDownloadedPortrait(const qor::xml::tree& record)
{
    return childText(record, "downloadedPortrait");
}
qor::stable_string getDownloadedPortraitExt(const qor::xml::tree& record)
{
    return childText(record, "downloadedPortraitExt");
}
// The portrait downloader compares this with "portraitUrl" to see whether the present URL has been
// dealt with.
qor::stable_string getDownloadedPortraitUrl(const qor::xml::tree& record)
{
    return childText(record, "downloadedPortraitUrl");
}
qor::stable_string getBusyLampAccount(const qor::xml::tree& record)
{
    return childText(record, "busyLampAccount");
}

qor::xml::tree newRecord(const Mergeable::Source& source)
{
    return Mergeable::tag(qor::xml::tree(qor::stable_string::intern("item")), source);
}

qor::stable_string getDisplayName(const qor::xml::tree& record)
{
    return Localizable::text(record, "displayName", {}).text;
}

int32_t getPortraitLastAttempt(const qor::xml::tree& record)
{
    int32_t seconds = 0;
    // The parsed number is used only when the whole parse succeeds. The 0 given otherwise reads as
    // an attempt long past, so the portrait downloader does not take such a record for fresh.
    return qor::parse_int32(seconds, childText(record, "portraitLastAttempt")) ? seconds : 0;
}
} // namespace Softphone::QuickDial
