// The engine's preference keys as a configuration storage, for the settings screens.
#pragma once

#include "Storage/DesktopConfigurationStorage.h"

// The keys of the running engine's catalogue, by name, through the storage interface: the key's type says what it
// supports, and a change schedules the engine's settings commit. A name the catalogue lacks reads empty and takes no
// write. Main thread; the screen that made it owns it.
class PreferenceStorage : public DesktopConfigurationStorage
{
public:
    bool supportsString(qor::array_const_ref<char> key) override;
    bool supportsBool(qor::array_const_ref<char> key) override;
    bool supportsInt(qor::array_const_ref<char> key) override;
    // A text, boolean or integer variant by the key's type; invalid for any other type.
    QVariant readValue(qor::array_const_ref<char> key) override;
    qor::string readString(qor::array_const_ref<char> key) override;
    // True for "on" and "1".
    bool readBool(qor::array_const_ref<char> key) override;
    // 0 for a text that is no base-10 number.
    int readInt(qor::array_const_ref<char> key) override;
    void writeInt(qor::array_const_ref<char> key, int value) override;
    // "on" or "off".
    void writeBool(qor::array_const_ref<char> key, bool value) override;
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override;
    // The engine commits its settings itself: these do nothing.
    void save() override;
    void reset() override;
};
