#include "PreferenceKeys/PreferenceKeys_TextForm.h"

#include "PreferenceKeys/PreferenceKeys_StringMap.h"
#include "core/qor_base64.h"
#include "core/qor_convert_platform.h"
#include "core/qor_integer_text.h"

#include <limits>

namespace PreferenceKeys
{
namespace
{
constexpr const char* typeNames[] = {
    "bool",
    "int",
    "uint",
    "ushort",
    "float",
    "double",
    "string",
    "path",
    "blob",
    "xml",
    "small_string_map",
    "DialActionId",
    "IncomingCallsMode",
    "RingerSetting",
    "Provisioning::Code",
    "optional<bool>",
    "wstring",
    "long",
    "ulong",
    "short",
    "uuid",
    "BoolValueOverride",
};
static_assert(std::size(typeNames) == size_t(KeyType::boolValueOverride) + 1);

// A whole decimal in the type's range; every other text, a number out of range included, reads 0 rather
// than wrapping into another value.
template <typename T>
T integerFromText(qor::array_const_ref<char> text) noexcept
{
    const int64_t value = qor::parse_int64_or_zero(text);
    if (value < int64_t(std::numeric_limits<T>::min()) || value > int64_t(std::numeric_limits<T>::max()))
        return 0;
    return T(value);
}

qor::string doubleToText(double value)
{
    return qor::string(qor::convert::double_to_text(value).view());
}

double doubleFromText(qor::array_const_ref<char> text)
{
    qor::convert::parsed_number number;
    qor::convert::text_to_double(number, text);
    return number.value;
}
} // namespace

qor::array_const_ref<char> keyTypeName(KeyType type) noexcept
{
    return typeNames[int32_t(type)];
}

qor::string TextForm<bool>::toText(const bool& value)
{
    return value ? "on" : "off";
}

bool TextForm<bool>::fromText(qor::array_const_ref<char> text)
{
    return qor::array_const_ref<char>::equals_nocase(text, "on") || text == "1";
}

qor::string TextForm<int32_t>::toText(const int32_t& value)
{
    return qor::to_string(value);
}

int32_t TextForm<int32_t>::fromText(qor::array_const_ref<char> text)
{
    return integerFromText<int32_t>(text);
}

qor::string TextForm<uint32_t>::toText(const uint32_t& value)
{
    return qor::to_string(int64_t(value));
}

uint32_t TextForm<uint32_t>::fromText(qor::array_const_ref<char> text)
{
    return integerFromText<uint32_t>(text);
}

qor::string TextForm<uint16_t>::toText(const uint16_t& value)
{
    return qor::to_string(int64_t(value));
}

uint16_t TextForm<uint16_t>::fromText(qor::array_const_ref<char> text)
{
    return integerFromText<uint16_t>(text);
}

qor::string TextForm<float>::toText(const float& value)
{
    return doubleToText(double(value));
}

float TextForm<float>::fromText(qor::array_const_ref<char> text)
{
    return float(doubleFromText(text));
}

qor::string TextForm<double>::toText(const double& value)
{
    return doubleToText(value);
}

double TextForm<double>::fromText(qor::array_const_ref<char> text)
{
    return doubleFromText(text);
}

qor::string TextForm<qor::string>::toText(const qor::string& value)
{
    return value;
}

qor::string TextForm<qor::string>::fromText(qor::array_const_ref<char> text)
{
    return qor::string(text);
}

qor::string TextForm<qor::filesystem2::path>::toText(const qor::filesystem2::path& value)
{
    qor::string out;
    value.format_utf8(out, value.components.size());
    return out;
}

qor::filesystem2::path TextForm<qor::filesystem2::path>::fromText(qor::array_const_ref<char> text)
{
    qor::filesystem2::path out;
    out.parse_utf8(text);
    return out;
}

qor::string TextForm<ByteArray>::toText(const ByteArray& value)
{
    qor::string out;
    qor::base64::append_encoded(out, value, qor::base64::standard_alphabet);
    return out;
}

ByteArray TextForm<ByteArray>::fromText(qor::array_const_ref<char> text)
{
    ByteArray out;
    if (qor::base64::append_decoded(out, text, qor::base64::standard_alphabet) != text.size())
        out.clear();
    return out;
}

qor::string TextForm<qor::xml::tree>::toText(const qor::xml::tree& value)
{
    return value.to_string(true);
}

qor::xml::tree TextForm<qor::xml::tree>::fromText(qor::array_const_ref<char> text)
{
    qor::xml::tree out;
    out.parse(text);
    return out;
}

qor::string TextForm<StringMap>::toText(const StringMap& value)
{
    qor::string out;
    return appendStringMap(out, value);
}

StringMap TextForm<StringMap>::fromText(qor::array_const_ref<char> text)
{
    return parseStringMap(text);
}

qor::string TextForm<Softphone::DialAction::Id>::toText(const Softphone::DialAction::Id& value)
{
    return qor::string(value.text);
}

Softphone::DialAction::Id TextForm<Softphone::DialAction::Id>::fromText(qor::array_const_ref<char> text)
{
    return {qor::stable_string::intern(text)};
}

qor::string TextForm<Softphone::IncomingCallsMode>::toText(const Softphone::IncomingCallsMode& value)
{
    return qor::string(Softphone::IncomingCallsMode::toString(value));
}

Softphone::IncomingCallsMode TextForm<Softphone::IncomingCallsMode>::fromText(qor::array_const_ref<char> text)
{
    return Softphone::IncomingCallsMode::fromString(text);
}

qor::string TextForm<Softphone::RingerSetting>::toText(const Softphone::RingerSetting& value)
{
    return Softphone::ringerSettingToText(value);
}

Softphone::RingerSetting TextForm<Softphone::RingerSetting>::fromText(qor::array_const_ref<char> text)
{
    return Softphone::ringerSettingFromText(text);
}

qor::string TextForm<Softphone::Provisioning::Code>::toText(const Softphone::Provisioning::Code& value)
{
    return value.text;
}

Softphone::Provisioning::Code TextForm<Softphone::Provisioning::Code>::fromText(qor::array_const_ref<char> text)
{
    return Softphone::Provisioning::Code::fromText(text);
}
} // namespace PreferenceKeys
