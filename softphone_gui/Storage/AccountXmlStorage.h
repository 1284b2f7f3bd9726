// One account document under edit, as a configuration storage for the account screens.
#pragma once

#include "Interface/Softphone_Instance.h"
#include "Mergeable/Mergeable_Validator.h"
#include "Storage/DesktopConfigurationStorage.h"
#include "text/qor_xml_tree.h"

// A private copy of the active account's document (or of a new SIP account with its type's defaults): reads answer
// from it, writes merge into it as the user interface's values, and `save` hands it to the engine. Nothing reaches
// the engine before `save`. Main thread; the screen that made it owns it, and the registration interface outlives it.
class AccountXmlStorage : public DesktopConfigurationStorage
{
public:
    explicit AccountXmlStorage(Softphone::Instance::Registration& registration);

    bool supportsString(qor::array_const_ref<char> key) override;
    // The account document holds text only: false.
    bool supportsBool(qor::array_const_ref<char> key) override;
    bool supportsInt(qor::array_const_ref<char> key) override;
    QVariant readValue(qor::array_const_ref<char> key) override;
    // The text of the property's element; empty without one.
    qor::string readString(qor::array_const_ref<char> key) override;
    // True only for the text "1".
    bool readBool(qor::array_const_ref<char> key) override;
    // 0 for a text that is no base-10 number.
    int readInt(qor::array_const_ref<char> key) override;
    void writeInt(qor::array_const_ref<char> key, int value) override;
    // "1" or "0".
    void writeBool(qor::array_const_ref<char> key, bool value) override;
    // Merged as a value of the source "gui": a weaker source's value gives way, a stronger one's stays.
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override;
    // The import mark dropped and the type's defaults completed, then the engine adds or updates the account.
    void save() override;
    // Every edit discarded: the active account's document again, or a new SIP account.
    void reset() override;

    // 1 when the document passes the validators, else 0 with the failure in the engine's log. With
    // `completeDefaults` the document is checked as `save` would store it, with its type's defaults merged in.
    int validate(const Softphone::Mergeable::ValidatorList& validators, bool completeDefaults);
    // Every child of the tree merged into the document, every key allowed.
    void merge(const qor::xml::tree& values);
    // An account element from external provisioning applied to the document as the engine applies it (through the
    // account type's filter, without validation), with "lastExtProvMod" (unless 0) and "lastExtProvDate"; false
    // without an engine context.
    bool applyExternalProvisioning(const qor::xml::tree& account, int32_t lastModified);

    const qor::xml::tree& document() const noexcept { return mDocument; }

private:
    qor::string textOf(qor::array_const_ref<char> key) const;

    Softphone::Instance::Registration& mRegistration;
    qor::xml::tree mDocument;
};
