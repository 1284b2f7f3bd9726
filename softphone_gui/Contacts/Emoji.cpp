/*
 * Defines the emoji record's filling constructor and the registration of its two meta types.
 */
#include "Contacts/Emoji.h"

Emoji::Emoji(const QString& text, const QString& code, Group inGroup) : unicode(text), shortName(code), group(inGroup)
{
}

void Emoji::registerMetaTypes()
{
    // Both names match the ones the header gives, so a lookup by name finds the types.
    qRegisterMetaType<Emoji>("Emoji");
    qRegisterMetaType<Emoji::Group>("Emoji::Group");
}
