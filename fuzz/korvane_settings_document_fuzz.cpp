// Fuzzes the settings document: the input is the decrypted file, loaded under a fixed key; then account
// operations that the remaining bytes choose, and a save. A saved document loads again with as many accounts,
// and from then on with the same ones.
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <cstdint>
#include <string>

namespace
{
class FuzzSettings final : public PreferenceKeys::Settings
{
public:
    using Settings::Settings;

    qor::fixed_bytes<16> key() const override
    {
        static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        return qor::fixed_bytes<16>(qor::array_const_ref<unsigned char>(key, 16));
    }
};

qor::filesystem2::path pathOf(const qor::test::temp_folder& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8(folder.root().string().c_str());
    return out;
}

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The active id and every account, as the document would write them.
std::string accountsText(PreferenceKeys::Settings& settings)
{
    std::string out = text(settings.getActiveAccountId()) + "|";
    for (int32_t i = 0; i < settings.getAccountCount(); ++i)
        out += text(settings.getAccount(i)->to_string(true));
    return out;
}

bool kept(PreferenceKeys::Settings& settings, int32_t index)
{
    return settings.getAccount(index)->attributes.get("import").value != "1";
}

// The ids that survive a reload: accounts marked as imports leave the list when it is built.
std::string keptIds(PreferenceKeys::Settings& settings)
{
    std::string out;
    for (int32_t i = 0; i < settings.getAccountCount(); ++i)
        if (kept(settings, i))
            out += text(settings.getAccountId(i)) + "\n";
    return out;
}

int32_t keptCount(PreferenceKeys::Settings& settings)
{
    int32_t count = 0;
    for (int32_t i = 0; i < settings.getAccountCount(); ++i)
        count += kept(settings, i) ? 1 : 0;
    return count;
}

void operate(PreferenceKeys::Settings& settings, qor_fuzz::input_cursor& input)
{
    while (!input.empty()) {
        const uint8_t op = input.take_byte();
        const int32_t count = settings.getAccountCount();
        const int32_t index = count ? int32_t(op >> 3) % (count + 1) : 0;
        const qor::stable_string id = settings.getAccountId(index);
        switch (op & 7) {
        case 0: {
            qor::xml::tree element;
            element.parse(input.take_until('\0', 256));
            settings.addOrReplaceAccount(element);
            break;
        }
        case 1:
            settings.removeAccount(id);
            break;
        case 2:
            settings.moveAccount(index, int32_t(input.take_byte()) % (count + 1));
            break;
        case 3:
            settings.setActiveAccount(input.take_until('\0', 32));
            break;
        case 4:
            settings.setActiveAccount(id);
            break;
        case 5:
            settings.ensureActiveAccountEnabled();
            break;
        case 6:
            QOR_FUZZ_CHECK(settings.findAccount(id) == settings.getAccount(settings.indexOfAccount(id)));
            break;
        default:
            if (qor::xml::tree* account = settings.getAccount(index))
                account->attributes["disabled"] = input.take_until('\0', 4);
            break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const uint8_t length = input.take_byte();
    const qor::array_const_ref<char> document = input.take_until('\0', size_t(length) * 64);
    qor::test::temp_folder folder;
    FuzzSettings settings(pathOf(folder), qor::stable_string::intern("fuzz.app"));
    qor::array<unsigned char> bytes(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(document.data()), document.size()));
    settings.encode(bytes);
    folder.write("settings.sxml", std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())));
    if (!settings.load())
        return 0;
    operate(settings, input);
    QOR_FUZZ_CHECK(settings.save());
    FuzzSettings reloaded(pathOf(folder), qor::stable_string::intern("fuzz.app"));
    QOR_FUZZ_CHECK(reloaded.load());
    // Every account comes back; characters XML cannot hold (controls) are written as U+FFFD, so ids and the
    // rest settle after the first round.
    QOR_FUZZ_CHECK(keptCount(reloaded) == keptCount(settings));
    // The reloaded list carries the legacy tags on values that had none: compare after a second round.
    QOR_FUZZ_CHECK(reloaded.save());
    FuzzSettings again(pathOf(folder), qor::stable_string::intern("fuzz.app"));
    QOR_FUZZ_CHECK(again.load());
    QOR_FUZZ_CHECK(keptIds(again) == keptIds(reloaded));
    QOR_FUZZ_CHECK(accountsText(again) == accountsText(reloaded));
    return 0;
}
