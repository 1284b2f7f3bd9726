// The settings document: "settings.sxml", encrypted; the preference keys' container and the live account list.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "Storage/Storage_Typed.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace NumberRewriting
{
class PersistentRewriter;
}

namespace PreferenceKeys
{
// The engine's settings document and the container of its preference keys. Document layout: "accounts" (attribute
// "active", one "account" per account), "preferences" (one element per key, its text the key's value) and "specific"
// (one subtree per module); other root children stay as they are. A file that does not parse is kept aside as
// "settings.sxml.corrupt-<unix time>", and the document is never saved over it until a later load or replacement
// succeeds; one that cannot be read is not saved over until a load reads it. Both are reported as incidents. Runs on
// the engine's loop thread; the engine context owns it.
class Settings : public Storage::Aes::Typed<qor::xml::tree>, public Container
{
public:
    // The document file and the legacy "settings.xml" live in `folder`; `applicationId` is the key text.
    Settings(const qor::filesystem2::path& folder, qor::stable_string applicationId);
    ~Settings() override;

    void onLoaded(bool existed) override;
    bool load() override;
    // Puts the account list back into the document, then writes it; false when the write failed or the file
    // on disk could not be read as a document. A failed write leaves a save due, and the first failure after a
    // success is reported.
    bool save() override;
    // The document with the account list put back, as `save` writes it.
    qor::array<unsigned char> encodeDocument() override;
    // From the build's constant and the key text; see PlatformSettings for the platform's key.
    qor::fixed_bytes<16> key() const override;
    // Brings a scrambled "settings.xml" of an older installation over once, and removes it once the document
    // is saved and read back; false when it does not parse or the document could not be saved (it then stays).
    virtual bool importLegacySettings();
    // The file and why the last import answered false, without anything of the file's content.
    const qor::string& getLegacyImportError() const noexcept { return mLegacyImportError; }
    virtual qor::stable_string getKeyText() const;

    // Container: the values are the texts of the children of "preferences".
    bool isReady() const override { return isLoaded(); }
    qor::stable_string getValue(qor::array_const_ref<char> name) override;
    void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override;
    void keyChanged(const BasicKey& key) override;

    // A copy of the tree becomes the document and the account list is built again; no defaults, no save.
    void replaceDocument(const qor::xml::tree& document);
    // Whether the add-on is on: its child of "addons" has "value" "1". A name that begins with "addon.amrwb" or
    // "addon.bridge" stands for that one.
    bool isAddonEnabled(qor::array_const_ref<char> name) const;
    // The add-on's child of "addons" (both made when missing) gets "value" "1" or "0", and the second form also
    // "expires"; names fold as for isAddonEnabled.
    void setAddonEnabled(qor::array_const_ref<char> name, bool on);
    void setAddonEnabled(qor::array_const_ref<char> name, bool on, int32_t expires);
    // The add-on's "extra" element, made with the add-on's element when missing.
    qor::xml::tree& addonExtra(qor::array_const_ref<char> name);
    // Older add-on elements kept their switch as a leading digit of their first text along the chain of first
    // children: the digit becomes "enabled" (unless the element has one) and leaves the text.
    void migrateAddonTexts();
    // The element name an add-on is stored under.
    static qor::array_const_ref<char> addonElementName(qor::array_const_ref<char> name) noexcept;
    // The module's element under "specific", both created when missing.
    qor::xml::tree& getOrCreateSpecific(qor::array_const_ref<char> name);
    // A save due `seconds` from now, unless one is due earlier.
    void scheduleSave(int32_t seconds);
    bool isSaveDue() const;

    int32_t getAccountCount() const noexcept { return mAccounts.size(); }
    // Out-of-range indexes give null, the empty text and false.
    qor::xml::tree* getAccount(int32_t index) noexcept;
    qor::stable_string getAccountId(int32_t index) const;
    int32_t indexOfAccount(qor::array_const_ref<char> id) const noexcept;
    qor::xml::tree* findAccount(qor::array_const_ref<char> id) noexcept;
    qor::stable_string getActiveAccountId() const;
    qor::xml::tree* getActiveAccount() noexcept;
    bool hasActiveAccount() const noexcept;
    bool isAccountEnabled(int32_t index) const noexcept;
    bool isAccountEnabled(qor::array_const_ref<char> id) const noexcept;
    qor::array<int32_t> getEnabledAccountIndexes() const;
    qor::array<int32_t> getDisabledAccountIndexes() const;

    // An element without "id" gets a new one (in the caller's element too) and goes first; a known id is
    // replaced in place. False for an element not named "account" or an id beginning with "@".
    bool addOrReplaceAccount(qor::xml::tree& element);
    // Null when no account has the id; removing the active account activates the first enabled one.
    qor::auto_ptr<qor::xml::tree> removeAccount(qor::array_const_ref<char> id);
    // Nothing happens when an index is out of range.
    void moveAccount(int32_t from, int32_t to);
    // False when a non-empty id names no account.
    bool setActiveAccount(qor::array_const_ref<char> id);
    // Whether an enabled account is active afterwards.
    bool ensureActiveAccountEnabled();

    // Turns the old per-account dialling settings ("defaultCountryCode", "removeLeadingZero", "replacements")
    // into rules of each account's "rewriting" and removes them, in the account list and in the document alike,
    // so that a save keeps the result. An enabled account with a country code empties the main rewriter and
    // persists it; the document itself is not saved.
    void migrateLegacyRewriting(NumberRewriting::PersistentRewriter& mainRewriter);

protected:
    qor::filesystem2::path mFolder;

private:
    void buildAccountList();
    qor::xml::tree& accountsElement();
    // The child of "accounts" that is the index-th "account", or -1.
    int32_t accountChildIndex(int32_t index) const noexcept;
    // The first element of that name under "preferences", or null. Found through a hashed index of the
    // element positions, checked on every use and rebuilt when the document changed under it.
    qor::xml::tree* findPreference(qor::array_const_ref<char> name);
    void indexPreferences(const qor::xml::tree& preferences);

    qor::stable_string mApplicationId;
    int32_t mSaveDue = 0;
    bool mSaveFailing = false;
    qor::string mLegacyImportError;
    qor::xml::trees mAccounts;
    const qor::xml::tree* mIndexedPreferences = nullptr;
    // Open addressing over a power-of-two size: element position + 1, 0 for an empty slot.
    qor::array<int32_t> mPreferenceSlots;
};

// The platform's document, under the machine-bound key of the settings store's label and the application identifier.
// A document of an older installation, under the master key's derivation for that label or under the key derived from
// the build setting SOFTPHONE_SETTINGS_KEY, the purpose name "Settings" and the application identifier, is read once
// and saved under the current key. Owned by the platform's context.
class PlatformSettings : public Settings
{
public:
    using Settings::Settings;

    qor::fixed_bytes<16> key() const override;
    bool load() override;

    // What the last load did with a document written under an older key: `none` when it read none (the file opened
    // under this machine's key, or under no key), `saved` when it saved it under this machine's key, `unsaved` when
    // that save failed and the file stayed as it was.
    enum class Conversion
    {
        none,
        saved,
        unsaved,
    };
    Conversion lastConversion() const noexcept { return mConversion; }

private:
    enum class Scheme
    {
        machine,
        master,
        buildSetting,
    };
    Scheme mScheme = Scheme::machine;
    Conversion mConversion = Conversion::none;
};
} // namespace PreferenceKeys
