// The base of every preference key: name, type name, default text and the changed and read-only flags.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_noncopyable.h"
#include "core/qor_stable_string.h"

namespace PreferenceKeys
{
class Container;

// The base of every preference key: name, type name, default text and the flags; the value lives in its container. Runs
// on the engine's loop thread; its catalogue or its user owns it, and its container outlives it.
class BasicKey : qor::noncopyable
{
public:
    virtual ~BasicKey();

    // Whether a write of the text would be accepted; true for keys without a validator.
    virtual bool isValid(qor::array_const_ref<char> text) const;
    virtual qor::stable_string getString() const = 0;
    virtual void setString(qor::array_const_ref<char> text) = 0;
    virtual void setDefault(qor::array_const_ref<char> text);
    virtual void resetChanged();
    virtual void notifyChanged();
    // The container the key is registered with, which holds its value and commits its changes.
    virtual Container& getContainer() const noexcept = 0;

    const qor::stable_string& getName() const noexcept { return mName; }
    const qor::stable_string& getType() const noexcept { return mType; }
    const qor::stable_string& getDefault() const noexcept { return mDefault; }
    bool isChanged() const noexcept { return mChanged; }
    bool isReadOnly() const noexcept { return mReadOnly; }

protected:
    BasicKey(qor::stable_string type, qor::stable_string name, qor::stable_string defaultText, bool readOnly) noexcept;

    void markChanged() noexcept { mChanged = true; }

private:
    qor::stable_string mType;
    qor::stable_string mName;
    qor::stable_string mDefault;
    bool mChanged = false;
    bool mReadOnly;
};
} // namespace PreferenceKeys
