// A configuration storage in memory for the settings rules' tests and fuzz target: key texts set by the test, read as
// the preference storage reads them, with a count of the reads.
#pragma once

#include "Storage/DesktopConfigurationStorage.h"
#include "Utils/GuiUtils.h"

#include <map>
#include <string>

namespace softphone_test
{
// Texts by key; a key it lacks reads empty. Booleans read as the preferences read them ("on" in any case, or "1"),
// integers as base-10 numbers (0 for any other text). Any one thread; the test owns it.
class MemoryStorage : public DesktopConfigurationStorage
{
public:
    MemoryStorage() = default;
    explicit MemoryStorage(std::map<std::string, std::string> initial) : values(std::move(initial)) {}

    bool supportsString(qor::array_const_ref<char>) override { return true; }
    bool supportsBool(qor::array_const_ref<char>) override { return true; }
    bool supportsInt(qor::array_const_ref<char>) override { return true; }
    QVariant readValue(qor::array_const_ref<char> key) override
    {
        const std::string* value = find(key);
        return value ? QVariant(QString::fromStdString(*value)) : QVariant();
    }
    qor::string readString(qor::array_const_ref<char> key) override
    {
        const std::string* value = find(key);
        return value ? qor::string(qor::array_const_ref<char>(value->data(), int32_t(value->size()))) : qor::string();
    }
    bool readBool(qor::array_const_ref<char> key) override
    {
        const std::string* value = find(key);
        return value && GuiUtils::isOnText(qor::array_const_ref<char>(value->data(), int32_t(value->size())));
    }
    int readInt(qor::array_const_ref<char> key) override
    {
        const std::string* value = find(key);
        bool ok = false;
        const int number = value ? QString::fromStdString(*value).toInt(&ok) : 0;
        return ok ? number : 0;
    }
    void writeInt(qor::array_const_ref<char> key, int value) override { values[name(key)] = std::to_string(value); }
    void writeBool(qor::array_const_ref<char> key, bool value) override { values[name(key)] = value ? "on" : "off"; }
    void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) override
    {
        values[name(key)] = std::string(value.data(), size_t(value.size()));
    }
    void save() override {}
    void reset() override { values.clear(); }

    std::map<std::string, std::string> values;
    // Every read of a key, of any kind.
    int reads = 0;

private:
    static std::string name(qor::array_const_ref<char> key) { return std::string(key.data(), size_t(key.size())); }
    const std::string* find(qor::array_const_ref<char> key)
    {
        ++reads;
        const auto found = values.find(name(key));
        return found == values.end() ? nullptr : &found->second;
    }
};
} // namespace softphone_test
