#include "PreferenceKeys/PreferenceKeys_PlatformKeys.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"

namespace PreferenceKeys
{
#define PREFERENCE_KEY(T, name, value, validator) , name(container, #name, value, validator)
Keys::Keys(Container& container) : KeysBase(container)
#include "PreferenceKeys/PreferenceKeys_PlatformKeys.inc"
{
}
#undef PREFERENCE_KEY

HeadsetMaker headsetMakerOf(qor::array_const_ref<char> vendorId)
{
    struct Vendor
    {
        const char* id;
        HeadsetMaker maker;
    };
    static constexpr Vendor vendors[] = {{"6993", HeadsetMaker::yealink},
                                         {"047F", HeadsetMaker::plantronics},
                                         {"0B0E", HeadsetMaker::jabra},
                                         {"1395", HeadsetMaker::epos}};
    for (const Vendor& vendor : vendors)
        if (vendorId == qor::array_const_ref<char>(vendor.id))
            return vendor.maker;
    return HeadsetMaker::other;
}
} // namespace PreferenceKeys
