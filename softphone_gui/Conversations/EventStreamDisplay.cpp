#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "text/qor_dialable_address.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEvent.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"

#include <QDateTime>
#include <QStringList>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Party = EventHistory::StreamParty;

const QString noStreamParty = QStringLiteral("No Stream Party");
const QString callIndicators = QStringLiteral(":/Images/Resources/Images/EventStream/");

// Among several parties the user's own one is not shown.
bool isShownParty(const EventHistory::EventStream& stream, const Party& party)
{
    return stream.parties.size() <= 1 || !party.attributes.contains("isMe");
}

QString dialableText(qor::array_const_ref<char> address)
{
    return QtText::fromUtf8(qor::dialable_address::parse(address).text());
}

// The parties' dialable addresses joined with ", ".
QString partyNumbers(const EventHistory::EventStream& stream)
{
    QStringList numbers;
    for (const Party& party : stream.parties)
        if (isShownParty(stream, party))
            if (const QString number = dialableText(party.currentTransportUri); !number.isEmpty())
                numbers.append(number);
    return numbers.join(QStringLiteral(", "));
}

StreamEvent::EventPointer lastEvent(const EventStream& entry)
{
    const uint32_t id = entry.lastEventId();
    return id ? EventHistory::Event::fetch(id) : StreamEvent::EventPointer();
}

bool isCall(const StreamEvent::EventPointer& event)
{
    return event && event->eventType() == EventHistory::EventType::call;
}

bool isOutgoing(const EventHistory::Event& event)
{
    return event.direction == EventHistory::Direction::outgoing;
}
} // namespace

QString EventStreamUtils::displayName(const Softphone::EventHistory::EventStream& stream)
{
    if (const qor::string& name = stream.attributes.text("name"); !name.empty())
        return QtText::fromUtf8(name);
    QString text;
    for (const Party& party : stream.parties) {
        if (!isShownParty(stream, party))
            continue;
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QtText::fromUtf8(party.displayName);
    }
    return text.isEmpty() ? noStreamParty : text;
}

QString EventStream::displayName() const
{
    return stream ? EventStreamUtils::displayName(*stream) : QString();
}

bool EventStream::hasNameText() const
{
    return stream && !stream->parties.empty() && Utils::containsNonDigits(displayName());
}

QString EventStream::initials() const
{
    if (!stream)
        return QString();
    return stream->parties.empty() ? QStringLiteral("--") : ContactUtils::initials(displayName());
}

QPair<QString, QString> EventStream::initialsColors() const
{
    if (!stream)
        return {};
    if (stream->parties.empty())
        return {QStringLiteral("#515354"), QStringLiteral("#DADBDC")};
    return ContactUtils::initialsColorsOfParty(stream->parties[0]);
}

QString EventStream::avatarPath() const
{
    if (!stream)
        return QString();
    if (!stream->attributes.text("owningAccountId").empty()) {
        if (const qor::string& own = stream->attributes.text("avatarPath"); !own.empty())
            return QtText::fromUtf8(own);
        // A group without a picture of its own: what the data folder's placeholder alone resolves to.
        EventHistory::Attribute empty;
        empty.type = EventHistory::Attribute::placeholders;
        return QtText::fromPath(EventHistory::Event::Attachment::pathFromValue(empty));
    }
    if (stream->parties.size() == 1)
        return ContactUtils::remotePartyAvatarPath(EventHistory::RemoteUser(stream->parties[0]));
    return QString();
}

QString EventStream::copyableNumbers() const
{
    if (!stream)
        return QString();
    const QString numbers = partyNumbers(*stream);
    return numbers.isEmpty() ? noStreamParty : numbers;
}

QString EventStream::numbers() const
{
    if (!stream)
        return QString();
    if (!stream->parties.empty())
        return partyNumbers(*stream);
    const StreamEvent::EventPointer event =
        stream->lastEventId ? EventHistory::Event::fetch(stream->lastEventId) : StreamEvent::EventPointer();
    QStringList numbers;
    if (event)
        for (const EventHistory::RemoteUser& user : event->remoteUsers)
            if (const QString number = dialableText(user.genericUri); !number.isEmpty())
                numbers.append(number);
    return numbers.join(QStringLiteral(", "));
}

QString EventStream::lastEventText() const
{
    if (!stream)
        return QString();
    const StreamEvent::EventPointer event = lastEvent(*this);
    if (!event)
        return GuiTranslate::translate(type == EventStreamType::Messages ? "no_messages" : "no_last_event");
    if (isCall(event)) {
        switch (event->getCallResult()) {
        case 2:
            return GuiTranslate::translate("tessaron_call_result_missed");
        case 4:
            return GuiTranslate::translate("tessaron_call_result_rejected");
        case 256:
            return GuiTranslate::translate("tessaron_call_result_forwarded");
        case 1024:
            return GuiTranslate::translate("tessaron_call_result_answered_elsewhere");
        case 2048:
            return GuiTranslate::translate("tessaron_call_result_transferred");
        default:
            return GuiTranslate::translate(isOutgoing(*event) ? "outgoing_call" : "incoming_call");
        }
    }
    if (event->eventType() == EventHistory::EventType::message) {
        const QStringList lines =
            QtText::fromUtf8(event->attributes.text("body")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.first();
    }
    return GuiTranslate::translate("other");
}

QString EventStream::callIndicatorImage() const
{
    if (!stream)
        return QString();
    const StreamEvent::EventPointer event = lastEvent(*this);
    if (!isCall(event))
        return QString();
    const QString incoming = QStringLiteral("callIndicatorIncoming.png");
    const QString missed = QStringLiteral("callIndicatorMissed.png");
    const QString outgoing = QStringLiteral("callIndicatorOutgoing.png");
    switch (event->getCallResult()) {
    case 1:
    case 1024:
        return callIndicators + incoming;
    case 2:
    case 4:
        return callIndicators + missed;
    case 8:
    case 16:
    case 32:
    case 64:
    case 256:
    case 512:
        return callIndicators + outgoing;
    case 2048:
        return callIndicators + (isOutgoing(*event) ? outgoing : incoming);
    default:
        return callIndicators + (isOutgoing(*event) ? outgoing : missed);
    }
}

QString EventStream::lastEventTimeText() const
{
    return stream ? GuiUtils::formatEventTime(lastEventTime, QDateTime::currentDateTime()) : QString();
}
