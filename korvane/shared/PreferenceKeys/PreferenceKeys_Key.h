// Typed preference keys over a container: the read-only key and the writable key with its validator.
#pragma once

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_KeyValidator.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_exception.h"

#include <utility>

namespace PreferenceKeys
{
namespace hidden
{
// The untyped steps of the keys below; each adds its context note ("creating key A") to what travels
// through it.
qor::stable_string defaultTextOf(qor::array_const_ref<char> name, qor::string (*write)(const void*), const void* value);
void registerWith(Container& container, BasicKey& key);
qor::stable_string readValue(Container& container, const BasicKey& key);
bool acceptsText(const KeyValidator* validator, const BasicKey& key, qor::array_const_ref<char> text);
qor::string textForSet(const BasicKey& key, qor::string (*write)(const void*), const void* value);
// Notes "<pattern with the key's name>" on the exception that travels on.
void addNote(qor::exception& e, qor::array_const_ref<char> pattern, const BasicKey& key) noexcept;

template <typename T>
qor::string writeText(const void* value)
{
    return TextForm<T>::toText(*static_cast<const T*>(value));
}
} // namespace hidden

// A key bound to its container whose value is its default text; it registers itself when made. Runs on the engine's
// loop thread; owned like every key, and outlived by its container.
template <typename T>
class GenericBasicROKey : public BasicKey
{
public:
    using ValueType = T;

    GenericBasicROKey(Container& container, qor::array_const_ref<char> name, const T& defaultValue,
                      bool readOnly = true)
        : BasicKey(qor::stable_string::intern(keyTypeName(TextForm<T>::type)), qor::stable_string::intern(name),
                   hidden::defaultTextOf(name, &hidden::writeText<T>, &defaultValue), readOnly),
          mContainer(&container)
    {
        hidden::registerWith(container, *this);
    }

    qor::stable_string getString() const override { return getDefault(); }
    void setString(qor::array_const_ref<char>) override {}
    // A new read-only value is announced to the container.
    void setDefault(qor::array_const_ref<char> text) override
    {
        if (text == getDefault())
            return;
        BasicKey::setDefault(text);
        notifyChanged();
    }
    void notifyChanged() override
    {
        markChanged();
        mContainer->keyChanged(*this);
    }

    T get() const { return TextForm<T>::fromText(getString()); }
    Container& getContainer() const noexcept override { return *mContainer; }

protected:
    Container* mContainer;
};

// A read-only key of a type. Runs on the engine's loop thread; owned like every key.
template <typename T>
class ROKey final : public GenericBasicROKey<T>
{
public:
    ROKey(Container& container, qor::array_const_ref<char> name, const T& value)
        : GenericBasicROKey<T>(container, name, value, true)
    {
    }
};

// A writable key of a type over its container. Runs on the engine's loop thread; owned like every key.
template <typename T>
class GenericBasicKey : public GenericBasicROKey<T>
{
protected:
    GenericBasicKey(Container& container, qor::array_const_ref<char> name, const T& defaultValue)
        : GenericBasicROKey<T>(container, name, defaultValue, false)
    {
    }
};

// A writable key: its value lives in the container; a validator, when given, filters every write and default. Runs on
// the engine's loop thread; the catalogue owns its keys, a part its own.
template <typename T>
class Key final : public GenericBasicKey<T>
{
public:
    Key(Container& container, qor::array_const_ref<char> name, const T& defaultValue,
        qor::auto_ptr<KeyValidator> validator = nullptr)
        : GenericBasicKey<T>(container, name, defaultValue), mValidator(std::move(validator))
    {
    }

    bool isValid(qor::array_const_ref<char> text) const override
    {
        return hidden::acceptsText(mValidator.get(), *this, text);
    }
    qor::stable_string getString() const override { return hidden::readValue(*this->mContainer, *this); }
    // Refused or unchanged texts change nothing and notify nobody.
    void setString(qor::array_const_ref<char> text) override
    {
        if (!hidden::acceptsText(mValidator.get(), *this, text))
            return;
        try {
            if (getString() == text)
                return;
            this->mContainer->setValue(this->getName(), text);
            this->markChanged();
            this->mContainer->keyChanged(*this);
        } catch (qor::exception& e) {
            hidden::addNote(e, "setting value of key %{}", *this);
            throw;
        }
    }
    // Only the default text changes: no storage write, no notification.
    void setDefault(qor::array_const_ref<char> text) override
    {
        if (hidden::acceptsText(mValidator.get(), *this, text))
            BasicKey::setDefault(text);
    }

    void set(const T& value) { setString(hidden::textForSet(*this, &hidden::writeText<T>, &value)); }

private:
    qor::auto_ptr<KeyValidator> mValidator;
};
} // namespace PreferenceKeys
