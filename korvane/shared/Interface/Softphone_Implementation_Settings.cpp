// The root's settings sub-interface.
#include "Interface/Softphone_Implementation.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_location.h"
#include "core/qor_utf8.h"

#include <utility>

namespace Softphone
{
namespace
{
// The character classes of the XML name production: the start characters, and the further ones a name may go on with.
bool isNameStart(uint32_t c) noexcept
{
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c) noexcept
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether the UTF-8 text is an XML name, which an element of the settings document may carry and still be read back.
bool isXmlName(qor::array_const_ref<char> text) noexcept
{
    if (text.empty())
        return false;
    for (int32_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const int32_t length = qor::utf8::decode(c, text.slice(at));
        if (length == 0 || !(at == 0 ? isNameStart(c) : isNameChar(c)))
            return false;
        at += length;
    }
    return true;
}
} // namespace

Implementation::Settings::Settings(Implementation& root, qor::auto_ptr<Preferences> preferences)
    : SubInterface(root, "settings"), mPreferences(std::move(preferences))
{
    context().setSettingsChangedHandler(this, qor::callback<void()>(this, &Settings::onSettingsChanged));
}

Implementation::Settings::~Settings()
{
    context().setSettingsChangedHandler(this, {});
}

const qor::stable_string& Implementation::Settings::specificValue(qor::array_const_ref<char> group,
                                                                  qor::array_const_ref<char> key)
{
    static const qor::stable_string none;
    const qor::xml::tree* element = specificElement(group, key);
    return element ? element->text : none;
}

void Implementation::Settings::setSpecificValue(qor::array_const_ref<char> group, qor::array_const_ref<char> key,
                                                qor::stable_string text)
{
    qor::xml::tree* element = specificElement(group, key);
    if (!element)
        return;
    element->text = std::move(text);
    context().scheduleSettingsCommit();
}

Preferences* Implementation::Settings::preferences()
{
    return mPreferences.get();
}

void Implementation::Settings::onSettingsChanged()
{
    // The active account may have changed with the settings: the smart contacts follow before the observer hears.
    if (root().contacts)
        static_cast<Contacts::Smart&>(*root().contacts->smart).onSettingsApplied();
    root().toObserver(
        QOR_LOCATION, [](Observer& observer) { observer.onSettingsChanged(); }, [] {}, "handling settings change");
}

qor::xml::tree* Implementation::Settings::specificElement(qor::array_const_ref<char> group,
                                                          qor::array_const_ref<char> key)
{
    // Any other name would be written as it is and make the next save a document that no longer parses.
    PreferenceKeys::Settings* settings = context().getSettings();
    if (!settings || !isXmlName(group) || !isXmlName(key))
        return nullptr;
    return &settings->getOrCreateSpecific(group)[key];
}
} // namespace Softphone
