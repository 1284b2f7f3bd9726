/*
 * Picks a conversation's title from its stream by falling through from one source to the next
 * whenever a text is empty.
 */
#include "Utils/ConversationUtils.h"

#include "Utils/QtText.h"

QString streamDisplayTitle(const Softphone::EventHistory::EventStream& stream)
{
    if (const qor::string& name = stream.attributes.text("name"); !name.empty())
        return QtText::fromUtf8(name);
    if (!stream.parties.empty() && !stream.parties[0].displayName.empty())
        return QtText::fromUtf8(stream.parties[0].displayName);
    return QStringLiteral("No Stream Party");
}
