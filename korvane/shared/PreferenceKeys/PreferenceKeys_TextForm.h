// The fixed text forms in which preference values of each type are stored, and the names of those types.
#pragma once

#include "Softphone/Provisioning_Code.h"
#include "Softphone/Softphone_DialAction.h"
#include "Softphone/Softphone_IncomingCallsMode.h"
#include "Softphone/Softphone_RingerSetting.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_default_comparator.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace PreferenceKeys
{
using ByteArray = qor::array<unsigned char>;
using StringMap = qor::small_string_map<qor::default_comparator>;

// Every type name a stored value may carry; the last seven name no key type of this build.
enum class KeyType : int32_t
{
    boolean,
    integer,
    unsignedInteger,
    unsignedShort,
    floatingPoint,
    doublePrecision,
    string,
    path,
    blob,
    xml,
    stringMap,
    dialActionId,
    incomingCallsMode,
    ringerSetting,
    provisioningCode,
    optionalBool,
    wideString,
    longInteger,
    unsignedLong,
    shortInteger,
    uuid,
    boolValueOverride,
};

// "bool", "int", "uint", ... as stored in the type name of a key.
qor::array_const_ref<char> keyTypeName(KeyType type) noexcept;

// TextForm<T>::toText writes a T as its text; fromText reads any text without raising (what it cannot read
// gives the type's empty value).
template <typename T>
struct TextForm;

#define PREFERENCE_KEYS_TEXT_FORM(T, typeKey)                                                                          \
    template <>                                                                                                        \
    struct TextForm<T>                                                                                                 \
    {                                                                                                                  \
        static constexpr KeyType type = KeyType::typeKey;                                                              \
        static qor::string toText(const T& value);                                                                     \
        static T fromText(qor::array_const_ref<char> text);                                                            \
    };

PREFERENCE_KEYS_TEXT_FORM(bool, boolean)
PREFERENCE_KEYS_TEXT_FORM(int32_t, integer)
PREFERENCE_KEYS_TEXT_FORM(uint32_t, unsignedInteger)
PREFERENCE_KEYS_TEXT_FORM(uint16_t, unsignedShort)
PREFERENCE_KEYS_TEXT_FORM(float, floatingPoint)
PREFERENCE_KEYS_TEXT_FORM(double, doublePrecision)
PREFERENCE_KEYS_TEXT_FORM(qor::string, string)
PREFERENCE_KEYS_TEXT_FORM(qor::filesystem2::path, path)
PREFERENCE_KEYS_TEXT_FORM(ByteArray, blob)
PREFERENCE_KEYS_TEXT_FORM(qor::xml::tree, xml)
PREFERENCE_KEYS_TEXT_FORM(StringMap, stringMap)
PREFERENCE_KEYS_TEXT_FORM(Softphone::DialAction::Id, dialActionId)
PREFERENCE_KEYS_TEXT_FORM(Softphone::IncomingCallsMode, incomingCallsMode)
PREFERENCE_KEYS_TEXT_FORM(Softphone::RingerSetting, ringerSetting)
PREFERENCE_KEYS_TEXT_FORM(Softphone::Provisioning::Code, provisioningCode)

#undef PREFERENCE_KEYS_TEXT_FORM
} // namespace PreferenceKeys
