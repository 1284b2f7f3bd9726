#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_format.h"
#include "core/qor_hash_lookup3.h"
#include "core/qor_hex.h"
#include "core/qor_integer_text.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace PreferenceKeys
{
namespace
{
// The one-byte key that scrambled the legacy "settings.xml".
constexpr unsigned char legacyScrambleKey = 0x5A;

bool isEnabledElement(const qor::xml::tree& account) noexcept
{
    return account.attributes.get("disabled").value != "1";
}

const qor::xml::tree* accountsOf(const qor::xml::tree& document) noexcept
{
    const int32_t index = document.children.find_next("accounts", -1);
    return index < 0 ? nullptr : &document.children[index];
}
} // namespace

Settings::Settings(const qor::filesystem2::path& folder, qor::stable_string applicationId)
    : Storage::Aes::Typed<qor::xml::tree>(folder / u"settings.sxml", qor::stable_string::intern("settings")),
      mFolder(folder),
      mApplicationId(std::move(applicationId))
{
}

Settings::~Settings() = default;

void Settings::onLoaded(bool existed)
{
    const qor::xml::tree& preferences = mTree.children.get("preferences");
    forEachKey([this, existed, &preferences](BasicKey& key) {
        if (!existed || preferences.children.find_next(key.getName(), -1) < 0)
            setValue(key.getName(), key.getDefault());
    });
    buildAccountList();
}

bool Settings::load()
{
    if (Storage::Aes::Typed<qor::xml::tree>::load())
        return true;
    // The store leaves the file alone: saving now would write an empty document over every account it may hold.
    if (hasParseFailed())
        keepAside(KeepAside::copy);
    Softphone::Incident::report(hasReadFailed() ? "Unable to read the settings" : "Unable to parse the settings",
                                qor::incident::level::error, loadFailure());
    return false;
}

bool Settings::save()
{
    if (isCorrupt())
        return false;
    if (!Storage::Aes::Typed<qor::xml::tree>::save()) {
        // The changes are only in memory: the heartbeat tries again.
        scheduleSave(0);
        if (!mSaveFailing)
            Softphone::Incident::report("Unable to save the settings", qor::incident::level::error, nativePath());
        mSaveFailing = true;
        return false;
    }
    mSaveFailing = false;
    mSaveDue = 0;
    return true;
}

qor::array<unsigned char> Settings::encodeDocument()
{
    if (!mAccounts.empty()) {
        qor::xml::tree& accounts = accountsElement();
        // Most saves find an account unchanged, and a compare costs less than a copy.
        for (int32_t i = 0; i < mAccounts.size(); ++i) {
            const int32_t child = accountChildIndex(i);
            if (child < 0)
                accounts.children.add(mAccounts[i]);
            else if (!(accounts.children[child] == mAccounts[i]))
                accounts.children[child] = mAccounts[i];
        }
    }
    return Storage::Aes::Typed<qor::xml::tree>::encodeDocument();
}

qor::fixed_bytes<16> Settings::key() const
{
    qor::array<unsigned char> key;
    qor::append_hex_decoded(key, SOFTPHONE_SETTINGS_KEY);
    const qor::stable_string text = getKeyText();
    for (const char c : text.view()) {
        const auto t = static_cast<unsigned char>(c);
        for (unsigned char& k : key)
            if (k != t)
                k = static_cast<unsigned char>(k ^ t);
    }
    return qor::fixed_bytes<16>(key);
}

bool Settings::importLegacySettings()
{
    if (qor::filesystem2::get_entry_type(nativePath()) != qor::filesystem2::entry_type::not_found)
        return true;
    const qor::string legacyPath = (mFolder / u"settings.xml").to_native();
    if (qor::filesystem2::get_entry_type(legacyPath) != qor::filesystem2::entry_type::file)
        return true;
    qor::array<unsigned char> bytes;
    if (!qor::file::read_all(legacyPath, bytes)) {
        Softphone::Incident::report("Unable to load the old settings xml", qor::incident::level::error);
        return true;
    }
    for (unsigned char& b : bytes)
        if (b != legacyScrambleKey)
            b = static_cast<unsigned char>(b ^ legacyScrambleKey);
    qor::xml::tree parsed;
    if (!parsed.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        Softphone::Incident::report("Unable to parse the old settings xml", qor::incident::level::error);
        mLegacyImportError = qor::formatted("%{}: the file does not parse", legacyPath);
        return false;
    }
    replaceContent(std::move(parsed));
    if (!save() || !fileHoldsDocument()) {
        mLegacyImportError = qor::formatted("%{}: the imported settings could not be saved", legacyPath);
        return false;
    }
    qor::filesystem2::remove_file(legacyPath);
    return true;
}

qor::stable_string Settings::getKeyText() const
{
    return mApplicationId;
}

qor::stable_string Settings::getValue(qor::array_const_ref<char> name)
{
    const qor::xml::tree* element = findPreference(name);
    return element ? element->text : qor::stable_string();
}

void Settings::setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
{
    if (qor::xml::tree* element = findPreference(name))
        element->text = text;
    else
        mTree["preferences"][name].text = text;
}

namespace
{
uint32_t slotOf(qor::array_const_ref<char> name, int32_t slots) noexcept
{
    const qor::array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
    return qor::hash::lookup3(bytes, 0) & uint32_t(slots - 1);
}
} // namespace

qor::xml::tree* Settings::findPreference(qor::array_const_ref<char> name)
{
    const int32_t at = mTree.children.find_next("preferences", -1);
    if (at < 0)
        return nullptr;
    qor::xml::tree& preferences = mTree.children[at];
    const int32_t count = preferences.children.size();
    if (&preferences == mIndexedPreferences && !mPreferenceSlots.empty()) {
        const int32_t slots = mPreferenceSlots.size();
        for (uint32_t slot = slotOf(name, slots); mPreferenceSlots[int32_t(slot)] != 0;
             slot = (slot + 1) & uint32_t(slots - 1)) {
            const int32_t position = mPreferenceSlots[int32_t(slot)] - 1;
            if (position >= count)
                continue;
            // Interned names of one text share their bytes: the key's name mostly is the element's.
            const qor::stable_string& element = preferences.children[position].name;
            if ((element.data() == name.data() && element.size() == name.size()) || element == name)
                return &preferences.children[position];
        }
    }
    const int32_t found = preferences.children.find_next(name, -1);
    if (found < 0)
        return nullptr;
    // Elements were added, moved or replaced since the index was made.
    indexPreferences(preferences);
    return &preferences.children[found];
}

void Settings::indexPreferences(const qor::xml::tree& preferences)
{
    const int32_t count = preferences.children.size();
    int32_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    mPreferenceSlots.clear();
    mPreferenceSlots.resize(slots);
    for (int32_t position = 0; position < count; ++position) {
        const qor::stable_string& name = preferences.children[position].name;
        uint32_t slot = slotOf(name, slots);
        bool seen = false;
        // The first element of a name is the one every lookup finds.
        for (; mPreferenceSlots[int32_t(slot)] != 0 && !seen; slot = (slot + 1) & uint32_t(slots - 1))
            seen = preferences.children[mPreferenceSlots[int32_t(slot)] - 1].name == name;
        if (!seen)
            mPreferenceSlots[int32_t(slot)] = position + 1;
    }
    mIndexedPreferences = &preferences;
}

void Settings::keyChanged(const BasicKey&) {}

void Settings::replaceDocument(const qor::xml::tree& document)
{
    replaceContent(qor::xml::tree(document));
    buildAccountList();
}

qor::array_const_ref<char> Settings::addonElementName(qor::array_const_ref<char> name) noexcept
{
    for (const char* folded : {"addon.amrwb", "addon.bridge"})
        if (name.size() >= qor::array_const_ref<char>(folded).size() &&
            name.slice(0, qor::array_const_ref<char>(folded).size()) == qor::array_const_ref<char>(folded))
            return folded;
    return name;
}

bool Settings::isAddonEnabled(qor::array_const_ref<char> name) const
{
    return mTree.children.get("addons").children.get(addonElementName(name)).attributes.get("value").value == "1";
}

void Settings::setAddonEnabled(qor::array_const_ref<char> name, bool on)
{
    mTree["addons"][addonElementName(name)].attributes.set("value", qor::stable_string::intern(on ? "1" : "0"));
}

void Settings::setAddonEnabled(qor::array_const_ref<char> name, bool on, int32_t expires)
{
    setAddonEnabled(name, on);
    mTree["addons"][addonElementName(name)].attributes.set("expires",
                                                           qor::stable_string::intern(qor::to_string(expires)));
}

qor::xml::tree& Settings::addonExtra(qor::array_const_ref<char> name)
{
    return mTree["addons"][addonElementName(name)]["extra"];
}

void Settings::migrateAddonTexts()
{
    qor::xml::tree& addons = mTree["addons"];
    for (qor::xml::tree& addon : addons.children) {
        qor::xml::tree* holder = &addon;
        while (holder->text.empty() && !holder->children.empty())
            holder = &holder->children[0];
        const qor::array_const_ref<char> text = holder->text;
        if (text.empty() || text[0] < '0' || text[0] > '9')
            continue;
        if (addon.attributes.find_index("enabled") == addon.attributes.size())
            addon.attributes.set("enabled", qor::stable_string::intern(text.slice(0, 1)));
        holder->text = qor::stable_string::intern(text.slice(1, text.size() - 1));
    }
}

qor::xml::tree& Settings::getOrCreateSpecific(qor::array_const_ref<char> name)
{
    return mTree["specific"][name];
}

void Settings::scheduleSave(int32_t seconds)
{
    const int64_t due = qor::time::unix_seconds_now() + seconds;
    if (mSaveDue == 0 || mSaveDue > due)
        mSaveDue = int32_t(due);
}

bool Settings::isSaveDue() const
{
    return mSaveDue != 0 && mSaveDue < qor::time::unix_seconds_now();
}

qor::xml::tree* Settings::getAccount(int32_t index) noexcept
{
    return index >= 0 && index < mAccounts.size() ? &mAccounts[index] : nullptr;
}

qor::stable_string Settings::getAccountId(int32_t index) const
{
    return index >= 0 && index < mAccounts.size() ? mAccounts[index].attributes.get("id").value : qor::stable_string();
}

int32_t Settings::indexOfAccount(qor::array_const_ref<char> id) const noexcept
{
    for (int32_t i = 0; i < mAccounts.size(); ++i)
        if (mAccounts[i].attributes.get("id").value == id)
            return i;
    return -1;
}

qor::xml::tree* Settings::findAccount(qor::array_const_ref<char> id) noexcept
{
    return getAccount(indexOfAccount(id));
}

qor::stable_string Settings::getActiveAccountId() const
{
    const qor::xml::tree* accounts = accountsOf(mTree);
    return accounts ? accounts->attributes.get("active").value : qor::stable_string();
}

qor::xml::tree* Settings::getActiveAccount() noexcept
{
    return findAccount(getActiveAccountId());
}

bool Settings::hasActiveAccount() const noexcept
{
    return indexOfAccount(getActiveAccountId()) >= 0;
}

bool Settings::isAccountEnabled(int32_t index) const noexcept
{
    return index >= 0 && index < mAccounts.size() && isEnabledElement(mAccounts[index]);
}

bool Settings::isAccountEnabled(qor::array_const_ref<char> id) const noexcept
{
    return isAccountEnabled(indexOfAccount(id));
}

qor::array<int32_t> Settings::getEnabledAccountIndexes() const
{
    qor::array<int32_t> out;
    for (int32_t i = 0; i < mAccounts.size(); ++i)
        if (isEnabledElement(mAccounts[i]))
            out.push_back(i);
    return out;
}

qor::array<int32_t> Settings::getDisabledAccountIndexes() const
{
    qor::array<int32_t> out;
    for (int32_t i = 0; i < mAccounts.size(); ++i)
        if (!isEnabledElement(mAccounts[i]))
            out.push_back(i);
    return out;
}

bool Settings::addOrReplaceAccount(qor::xml::tree& element)
{
    if (element.name != "account")
        return false;
    const qor::stable_string id = element.attributes.get("id").value;
    if (id.empty())
        element.attributes["id"] = qor::array_const_ref<char>(Softphone::makeUniqueId(16));
    else if (id.view()[0] == '@')
        return false;
    const int32_t index = indexOfAccount(element.attributes.get("id").value);
    qor::xml::tree& accounts = accountsElement();
    if (index < 0) {
        const int32_t first = accounts.children.find_next("account", -1);
        accounts.children.insert(first < 0 ? accounts.children.size() : first, element);
        mAccounts.insert(0, element);
    } else {
        accounts.children[accountChildIndex(index)] = element;
        mAccounts[index] = element;
    }
    return true;
}

qor::auto_ptr<qor::xml::tree> Settings::removeAccount(qor::array_const_ref<char> id)
{
    const int32_t index = indexOfAccount(id);
    if (index < 0)
        return nullptr;
    accountsElement().children.extract(accountChildIndex(index));
    qor::auto_ptr<qor::xml::tree> removed = mAccounts.extract(index);
    if (!ensureActiveAccountEnabled())
        accountsElement().attributes["active"] = qor::array_const_ref<char>();
    return removed;
}

void Settings::moveAccount(int32_t from, int32_t to)
{
    const int32_t count = mAccounts.size();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    qor::xml::tree& accounts = accountsElement();
    const int32_t fromChild = accountChildIndex(from);
    const int32_t toChild = accountChildIndex(to);
    accounts.children.move(toChild, fromChild);
    mAccounts.move(to, from);
}

bool Settings::setActiveAccount(qor::array_const_ref<char> id)
{
    if (id.empty()) {
        accountsElement().attributes["active"] = qor::array_const_ref<char>();
        return true;
    }
    const int32_t index = indexOfAccount(id);
    if (index < 0)
        return false;
    qor::xml::tree& accounts = accountsElement();
    accounts.attributes["active"] = accounts.children[accountChildIndex(index)].attributes.get("id").value;
    return true;
}

bool Settings::ensureActiveAccountEnabled()
{
    if (isAccountEnabled(getActiveAccountId()))
        return true;
    for (int32_t i = 0; i < mAccounts.size(); ++i)
        if (isEnabledElement(mAccounts[i]))
            return setActiveAccount(getAccountId(i));
    return false;
}

void Settings::buildAccountList()
{
    // A second load must not stack a second copy of every account onto the list.
    mAccounts.clear();
    qor::xml::tree& accounts = accountsElement();
    const qor::stable_string active = accounts.attributes.get("active").value;
    int32_t firstEnabled = -1;
    bool activeEnabled = false;
    for (int32_t i = accounts.children.find_next("account", -1); i >= 0;
         i = accounts.children.find_next("account", i)) {
        qor::xml::tree& child = accounts.children[i];
        for (const char* attribute : {"disabled", "import", "id"})
            child.attributes[attribute];
        if (child.attributes.get("id").value.empty() || child.attributes.get("import").value == "1") {
            accounts.children.extract(i);
            --i;
            continue;
        }
        if (isEnabledElement(child)) {
            if (firstEnabled < 0)
                firstEnabled = i;
            if (child.attributes.get("id").value == active)
                activeEnabled = true;
        }
    }
    if (!activeEnabled && firstEnabled >= 0)
        accounts.attributes["active"] = accounts.children[firstEnabled].attributes.get("id").value;
    const Softphone::Mergeable::Source legacy = Softphone::Mergeable::Source::legacy();
    for (int32_t i = accounts.children.find_next("account", -1); i >= 0; i = accounts.children.find_next("account", i))
        Softphone::Mergeable::assignTagged(mAccounts.add(), accounts.children[i], legacy);
}

qor::xml::tree& Settings::accountsElement()
{
    return mTree["accounts"];
}

int32_t Settings::accountChildIndex(int32_t index) const noexcept
{
    const qor::xml::tree* accounts = accountsOf(mTree);
    if (!accounts)
        return -1;
    int32_t child = accounts->children.find_next("account", -1);
    for (int32_t i = 0; i < index && child >= 0; ++i)
        child = accounts->children.find_next("account", child);
    return child;
}
} // namespace PreferenceKeys
