/*
 * Applies a group information object, a full state or a single action, to the stream it names, and
 * words the system message that records the change. `applyStreamInfo` finds or creates the stream,
 * hands it to `applyStreamInfoToStream` and then stores it; the latter changes the properties
 * first, then the members, then writes the message and checks the version last. A `Tally` passes
 * through these steps and collects what changed, and the wording and the localization key are
 * chosen from it. The stream pointer goes by reference, because a one-to-one stream may be swapped
 * for a new group on the way.
 */
#include "Messaging/Messaging_GroupUpdates.h"

#include "Account/Registrator_Account.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_Bodies.h"
#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_Transports.h"
#include "Softphone/Softphone_Incident.h"
#include "core/qor_array_map.h"
#include "core/qor_default_comparator.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "text/qor_dialable_address.h"

#include <cstdint>
#include <utility>

namespace Softphone::Messaging::GroupManagementTransport
{
namespace
{
using EventHistory::EventStream;
using EventHistory::StreamParty;
using EventHistory::StreamPointer;
using MessagePointer = EventHistory::EventPointer<EventHistory::MessageEvent>;
using view = qor::array_const_ref<char>;

// The first five are the values of the information's "action". An empty action stands for full
// information and is handled much like `stream_created`.
constexpr char created[] = "stream_created";
constexpr char propertiesUpdated[] = "properties_updated";
constexpr char membersAdded[] = "members_added";
constexpr char membersRemoved[] = "members_removed";
constexpr char membersUpdated[] = "members_updated";
constexpr char isMeKey[] = "isMe";
constexpr char colorKey[] = "colorIndex";

// What an update changed, for its system message.
struct Tally
{
    // One for each property changed, member listed or member removed. For the member actions, zero
    // hides the message and one picks the singular wording; a count equal to `granted` or
    // `revoked` means that every listed member gained or lost the admin right.
    int32_t changes = 0;
    int32_t granted = 0;
    int32_t revoked = 0;
    bool nameChanged = false;
    bool descriptionChanged = false;
    bool avatarChanged = false;
    bool selfAdded = false;
    bool selfRemoved = false;
    bool selfGranted = false;
    bool selfRevoked = false;
    // Set when the own member, already known, comes with integer rights, even if its admin bit
    // stays the same.
    bool selfRightsTouched = false;
    // Only the member actions' messages name the members.
    bool keepNames = true;
    qor::array<qor::string> names;
};

// Null for a transport that does not derive from `Base`; the callers then skip the scheduling and
// still apply the update.
Base* scheduler(Interface& transport)
{
    return dynamic_cast<Base*>(&transport);
}

// Marks the stream modified even when the value is the same, so a caller that counts changes has
// to compare first.
void setStreamText(EventStream& stream, view key, view value)
{
    stream.attributes.setText(key, value);
    stream.markModified();
}

void removeStreamAttribute(EventStream& stream, const char* key)
{
    if (stream.attributes.remove(qor::string(key)))
        stream.markModified();
}

void setEventText(EventHistory::Event& event, view key, view value)
{
    event.attributes.setText(key, value);
    event.markModified();
}

bool isOneToOne(const EventStream& stream)
{
    const qor::string& key = stream.streamKey();
    // The prefix has seven characters, so the size test keeps the slice inside a shorter key.
    return key.size() > 6 && view(key).slice(0, 7) == view("single:");
}

bool sameAddress(const qor::dialable_address& a, const qor::dialable_address& b)
{
    return a.kind() == b.kind() && a.text() == b.text();
}

// The element's text into the string, through its storage: the kinds to_string converts.
void assignText(qor::string& out, const qor::json::value& value)
{
    if (value.kind() == qor::json::value_kind::string)
        out.assign(value.get_string());
    else
        out = value.to_string();
}

// A member element's values, found in one walk over its entries; the shared null for those it lacks.
struct MemberElement
{
    // The pointers lead into the given dictionary, which must outlive this object unchanged. The
    // member initializers run before this body, so a value that is absent stays on the shared null
    // and readers need no pointer test. Should a name come twice, the later entry wins.
    explicit MemberElement(const qor::json::dict& element) noexcept
    {
        for (const qor::json::dict::entry& entry : element) {
            const view name(entry.key);
            if (name == view("uri"))
                uri = &entry.value;
            else if (name == view("display_name"))
                displayName = &entry.value;
            else if (name == view("self"))
                self = &entry.value;
            else if (name == view("rights"))
                rights = &entry.value;
        }
    }

    const qor::json::value* uri = &qor::json::null_value();
    const qor::json::value* displayName = &qor::json::null_value();
    const qor::json::value* self = &qor::json::null_value();
    const qor::json::value* rights = &qor::json::null_value();
};

// A blank party holding the member's address: the element's name and the match against the account's contacts.
// The attributes get room for the ones an update adds, so that the match's copy and the additions fit.
void completeMember(StreamParty& party, const MemberElement& element, view accountId)
{
    party.attributes.reserve(4);
    assignText(party.displayName, *element.displayName);
    StreamParty::matchContact(party, accountId);
}

// Empties a replaced party for the member written over it, keeping the storage of its texts.
void blankOut(StreamParty& party) noexcept
{
    // A field added to the party changes its size and stops the build here. It then has to be
    // emptied below as well, or a reused party would carry the former member's value into the new
    // one.
    static_assert(sizeof(StreamParty) == 9 * sizeof(qor::string) + sizeof(EventHistory::AttributeMap),
                  "every field of a party is emptied here");
    for (qor::string* text :
         {&party.genericUri, &party.displayName, &party.contactLabel, &party.contactId, &party.contactSource,
          &party.externalId, &party.quickDialRecordId, &party.buddyUri, &party.currentTransportUri})
        text->clear();
    party.attributes.clear();
}

// The members an update brings that the stream lacks, in the order met, looked up by generic URI until they
// join the stream in one merge: inserting each at its sorted place would shift the parties every time. Each is
// filled in its place, as a blank, and then kept or dropped; the parties a full information replaces lend
// their storage to the blanks.
class NewMembers
{
public:
    // One element uses one slot at most, so the reserved room holds all the blanks and the array
    // does not have to grow inside the loop.
    NewMembers(int32_t expected, qor::array<StreamParty> replaced) : mParties(std::move(replaced))
    {
        mParties.reserve(expected);
    }

    // The blank for the next member; the one before it is kept or dropped first.
    StreamParty& blank()
    {
        // Slots from `mUsed` on hold replaced parties not reused yet, or a dropped blank, and are
        // emptied before use. With three replaced parties and five new members, the first three
        // blanks reuse storage and the last two are appended.
        if (mUsed == mParties.size()) {
            ++mUsed;
            return mParties.emplace_back();
        }
        StreamParty& party = mParties[mUsed++];
        blankOut(party);
        return party;
    }
    // A kept member of the blank's generic URI.
    StreamParty* find(const StreamParty& party) noexcept
    {
        // The lower bound is only the first generic URI not less than the wanted one, hence the
        // test for equality. The blank itself is not in `mOrder` until `keep`, so it cannot find
        // itself. Its generic URI must be final by then, and a kept member's must not change
        // later, or the order breaks.
        const int32_t at = lowerBound(party);
        return at < mOrder.size() && mParties[mOrder[at]].genericUri == party.genericUri ? &mParties[mOrder[at]]
                                                                                         : nullptr;
    }
    // After find gave none.
    void keep() { mOrder.insert(lowerBound(mParties[mUsed - 1]), mUsed - 1); }
    // Only the count goes back. The slot keeps its content until the next `blank` empties it or
    // `joinTo` pops it.
    void drop() noexcept { --mUsed; }
    void joinTo(EventStream& stream)
    {
        // What lies beyond `mUsed` is a leftover replaced party or a dropped blank and would
        // otherwise join the stream as a member. With three replaced parties and two kept members,
        // one is popped.
        mParties.pop_back(mParties.size() - mUsed);
        stream.addParties(std::move(mParties));
    }

private:
    int32_t lowerBound(const StreamParty& party) const noexcept
    {
        return qor::hidden::sorted_lower_bound<qor::default_comparator>(
            mOrder, view(party.genericUri), [this](int32_t i) { return view(mParties[i].genericUri); });
    }

    // The kept members and the blank, then the replaced parties not used yet.
    qor::array<StreamParty> mParties;
    int32_t mUsed = 0;
    // Indexes of the kept members in mParties, sorted by generic URI.
    qor::array<int32_t> mOrder;
};

void removeMembers(EventStream& stream, const qor::json::array& parties, view accountId, Tally& tally)
{
    for (const qor::json::value& element : parties) {
        const MemberElement object(element.get_dict());
        StreamParty member;
        assignText(member.currentTransportUri, *object.uri);
        completeMember(member, object, accountId);
        const qor::dialable_address address = qor::dialable_address::parse(member.currentTransportUri);
        // Stops at the first match from the end, so one element removes one party at most and the
        // index is not used after the erase. An element that matches no party is not counted; if
        // none matches, the count stays 0 and the message is hidden.
        for (int32_t i = stream.parties.size(); i-- > 0;) {
            const StreamParty& party = stream.parties[i];
            if (!sameAddress(qor::dialable_address::parse(party.currentTransportUri), address))
                continue;
            // The self mark and the name are read before the erase, after which the reference no
            // longer names this party.
            if (party.attributes.find_entry(view(isMeKey)))
                tally.selfRemoved = true;
            tally.names.push_back(party.displayName);
            stream.parties.erase(i);
            stream.markModified();
            ++tally.changes;
            break;
        }
    }
}

// The highest colour of the stream's parties; -1 when none has a readable one.
int64_t highestColor(const EventStream& stream)
{
    // Starting at -1 makes 0 the first colour given out. Parties with the colours 0 and 2 and one
    // unreadable value give 2, so the next new member gets 3.
    int64_t highest = -1;
    for (const StreamParty& party : stream.parties) {
        int32_t color = 0;
        if (qor::parse_int32(color, party.attributes.text(colorKey)) && color > highest)
            highest = color;
    }
    return highest;
}

// A known member's name, self mark and rights from the update, with the admin changes counted.
void updateMember(StreamParty& party, const StreamParty& member, bool self, const qor::json::value& rights,
                  const qor::string& rightsText, Tally& tally)
{
    party.displayName = member.displayName;
    if (self)
        party.attributes.setText(isMeKey, "1");
    else
        party.attributes.remove(qor::string(isMeKey));
    // Without integer rights the party keeps the ones it had, and neither the admin counts nor the
    // self flags move.
    if (rights.kind() != qor::json::value_kind::integer)
        return;
    // Read before the new rights overwrite the old. Bit 0 is the admin right: a change from 2 to 3
    // counts as granted, 3 to 2 as revoked, and 1 to 3 as neither.
    const bool wasAdmin = (party.getRights() & 1) != 0;
    const bool isAdmin = (rights.get_int64() & 1) != 0;
    if (wasAdmin && !isAdmin) {
        ++tally.revoked;
        tally.selfRevoked = tally.selfRevoked || self;
    } else if (!wasAdmin && isAdmin) {
        ++tally.granted;
        tally.selfGranted = tally.selfGranted || self;
    }
    tally.selfRightsTouched = tally.selfRightsTouched || self;
    party.attributes.setText("rights", rightsText);
}

void applyMembers(EventStream& stream, const qor::json::array& parties, view accountId, Tally& tally,
                  qor::array<StreamParty> replaced)
{
    // Each listed member is built in a blank and then goes one of three ways: it updates a party
    // of the stream, updates a member kept earlier from the same list, or is kept as new. After
    // full information the stream's parties have been moved out, so the first way is not taken,
    // and members missing from the list are gone.
    int64_t color = -1;
    bool colorRead = false;
    NewMembers added(parties.size(), std::move(replaced));
    for (const qor::json::value& value : parties) {
        const MemberElement element(value.get_dict());
        StreamParty& member = added.blank();
        assignText(member.currentTransportUri, *element.uri);
        // Without an address there is nothing to match. The element is reported and skipped before
        // it is counted, and the rest of the list still applies.
        if (member.currentTransportUri.empty()) {
            added.drop();
            Incident::report("Empty uri", qor::incident::level::error);
            continue;
        }
        completeMember(member, element, accountId);
        const bool self = element.self->to_bool();
        const qor::json::value& rights = *element.rights;
        const bool withRights = rights.kind() == qor::json::value_kind::integer;
        const qor::string rightsText = withRights ? qor::to_string(rights.get_int64()) : qor::string();
        if (self)
            member.attributes.setText(isMeKey, "1");
        if (withRights)
            member.attributes.setText("rights", rightsText);
        // Counted before the lookup, so a listed member counts even when nothing about it differs.
        // The name is added at the same point, which keeps names and count in step for the member
        // actions.
        ++tally.changes;
        if (tally.keepNames)
            tally.names.push_back(member.displayName);

        const int32_t index = stream.findParty(member);
        if (index < stream.parties.size()) {
            // The blank only carries the new values here. The known party is changed as a copy and
            // given back through `updateParty`, so its colour and its other attributes stay.
            StreamParty copy = stream.parties[index];
            updateMember(copy, member, self, rights, rightsText, tally);
            stream.updateParty(std::move(copy));
            added.drop();
        } else if (StreamParty* earlier = added.find(member)) {
            // The same member is listed twice in one update: the later element changes the kept
            // one, and the stream gets one party for the generic URI.
            updateMember(*earlier, member, self, rights, rightsText, tally);
            added.drop();
        } else {
            if (self) {
                // Set only for a party that is new to the stream. After full information that
                // holds for the own member too, and the message of a creation relies on it.
                tally.selfAdded = true;
            } else {
                // Looked up once, at the first member that needs a colour, and counted on from
                // there, since the kept members are not in the stream during the loop. With 3 as
                // the highest, two new members get 4 and 5. The own member gets none.
                if (!colorRead) {
                    color = highestColor(stream);
                    colorRead = true;
                }
                ++color;
                member.attributes.set(view(colorKey), EventHistory::Attribute{0, qor::to_string(color)});
            }
            added.keep();
        }
    }
    added.joinTo(stream);
}

// A full information's members replace the stream's parties, which are handed over.
void applyProperties(Interface& transport, StreamPointer& stream, const qor::json::dict& info, view action,
                     Tally& tally, qor::array<StreamParty>& replaced)
{
    // Names the stream that was passed in. After the swap further down it still means the former
    // stream, so the code there goes through `stream`.
    EventStream& target = *stream;
    const qor::string name = info.get("name").to_string();
    const qor::string description = info.get("description").to_string();
    if (!(target.attributes.text("name") == name)) {
        setStreamText(target, "name", name);
        tally.nameChanged = true;
        ++tally.changes;
    }
    if (!(target.attributes.text("description") == description)) {
        setStreamText(target, "description", description);
        tally.descriptionChanged = true;
        ++tally.changes;
    }
    const qor::json::value& adminsOnly = info.get("props_editable_by_admins_only");
    // Only a boolean is taken; information without this entry leaves the stored setting alone.
    if (adminsOnly.kind() == qor::json::value_kind::boolean &&
        adminsOnly.get_bool() != (target.attributes.text("propertiesEditableByAdminsOnly") == view("1"))) {
        setStreamText(target, "propertiesEditableByAdminsOnly", adminsOnly.get_bool() ? "1" : "0");
        ++tally.changes;
    }
    const qor::string avatarUrl = info.get("avatar_url").to_string();
    const qor::string avatarChecksum = info.get("avatar_checksum").to_string();
    // Compared with the values a finished download stored, not with the pending ones. The same URL
    // with another checksum is therefore a new avatar, and an announcement repeated after its
    // download is no change. An empty URL leaves the avatar as it is.
    if (!avatarUrl.empty() && (!(target.attributes.text("avatarUrl") == avatarUrl) ||
                               !(target.attributes.text("avatarChecksum") == avatarChecksum))) {
        setStreamText(target, "avatarUrlToDownload", avatarUrl);
        if (!avatarChecksum.empty())
            setStreamText(target, "avatarChecksumToDownload", avatarChecksum);
        setStreamText(target, "avatarContentType", info.get("avatar_content_type").to_string());
        tally.avatarChanged = true;
        ++tally.changes;
        if (Base* base = scheduler(transport))
            base->scheduleFetchNewAvatars();
    }
    if (action == view(propertiesUpdated))
        return;
    // Full information lists every member: a one-to-one conversation it names becomes a group of its own.
    if (isOneToOne(*stream)) {
        // The storage is given both keys while both streams are at hand; the move afterwards puts
        // the group into the caller's pointer, so the members, the message and the final store all
        // go to the group.
        StreamPointer group = EventStream::createGenerated();
        if (EventHistory::Storage* storage = EventHistory::Storage::engine())
            storage->renameStreamKey(stream->streamKey(), group->streamKey());
        stream = std::move(group);
    }
    if (!stream->parties.empty()) {
        // Moving the parties out leaves the stream without members, so that `applyMembers` takes
        // every listed one as new, and it hands their storage on for reuse.
        replaced = std::move(stream->parties);
        stream->markModified();
    }
}

// The actor's name: the object's "sender", or the carrier's sender as the stream knows it.
qor::string actorName(const EventStream& stream, const qor::json::dict& info, const EventHistory::Event* carrier)
{
    // Without a carrier the object's "sender" is the answer. With one, the display name of the
    // party at the carrier's sender address goes before it, and the bare address is the last
    // resort. The parties are searched as the update left them, so an actor added by this very
    // update is found.
    qor::string name = info.get("sender").to_string();
    if (!carrier)
        return name;
    const qor::dialable_address sender = qor::dialable_address::parse(carrier->sender);
    for (const StreamParty& party : stream.parties)
        if (qor::dialable_address::parse(party.currentTransportUri).is_same_as(sender)) {
            name = party.displayName;
            break;
        }
    if (name.empty())
        name = sender.text();
    return name;
}

// The message that records a change the user's own operation made.
MessagePointer systemMessage(const StreamPointer& stream, const qor::json::dict& info, view accountId)
{
    MessagePointer made(EventHistory::Event::create(EventHistory::EventType::message));
    StreamParty dummy;
    dummy.currentTransportUri = "__dummy__";
    StreamParty::matchContact(dummy, accountId);
    made->addRemoteUser(EventHistory::RemoteUser(dummy));
    made->setAccount(accountId);
    made->setStream(stream);
    // Outgoing is what makes `applyStreamInfoToStream` treat the actor as the user: "You" in the
    // default text and the GROUP_YOU_ keys.
    made->direction = EventHistory::Direction::outgoing;
    setEventText(*made, "transportId", info.get("sms_id").to_string());
    setEventText(*made, "contentType", qor::formatted("application/%{}", view(streamUpdateSubtype)));
    setEventText(*made, "body", qor::json::writer(info, {}).text());
    made->setMessageResult(EventHistory::MessageResult::sent);
    return made;
}

// The default text, the key and the parameters after the actor's.
void writeTexts(EventHistory::Event& event, view text, view key, bool actorIsSelf, view actor,
                std::initializer_list<view> parameters)
{
    setEventText(event, "localizedBodyKeyDefault", text);
    setEventText(event, "localizedBodyKey", key);
    // The parameters are numbered without a gap. When Ann renames the group to Team, parameter 0
    // is Ann and 1 is Team; when the user does it, parameter 0 is Team. The localized texts behind
    // the YOU and SOMEBODY keys have to count accordingly.
    int32_t index = 0;
    if (!actorIsSelf)
        setEventText(event, qor::formatted("localizedStringParameter%{}", index++), actor);
    for (view parameter : parameters)
        setEventText(event, qor::formatted("localizedStringParameter%{}", index++), parameter);
}

void hide(EventHistory::Event& event)
{
    event.hidden = true;
    event.markModified();
}

void writePropertyTexts(EventHistory::Event& event, const EventStream& stream, const Tally& tally, bool actorIsSelf,
                        view actor, view actorText)
{
    const char* who = actorIsSelf ? "YOU" : "SOMEBODY";
    const qor::string& name = stream.attributes.text("name");
    const qor::string& description = stream.attributes.text("description");
    // A property is named only when it is the sole change. A new name together with a new avatar
    // gives two changes and the general CHANGED_PROPS text, and so does a change of the
    // admins-only setting alone, which has no flag in the tally.
    const bool single = tally.changes == 1;
    if (single && tally.nameChanged)
        writeTexts(event, qor::formatted("%{} changed the group name to %{}", actorText, name),
                   qor::formatted("GROUP_%{}_CHANGED_NAME", who), actorIsSelf, actor, {name});
    else if (single && tally.descriptionChanged)
        writeTexts(event, qor::formatted("%{} changed the group description to %{}", actorText, description),
                   qor::formatted("GROUP_%{}_CHANGED_DESC", who), actorIsSelf, actor, {description});
    else if (single && tally.avatarChanged)
        writeTexts(event, qor::formatted("%{} changed the group avatar", actorText),
                   qor::formatted("GROUP_%{}_CHANGED_AVATAR", who), actorIsSelf, actor, {});
    else
        writeTexts(event, qor::formatted("%{} changed the group properties", actorText),
                   qor::formatted("GROUP_%{}_CHANGED_PROPS", who), actorIsSelf, actor, {});
}

// Gives the end of the localization key, to which the plural form later adds an S. The SELF_ kinds
// need another actor, as they tell the user what somebody did to them.
const char* memberKind(view action, const Tally& tally, bool actorIsSelf, view actor, view last)
{
    if (action == view(membersAdded))
        return !actorIsSelf && tally.selfAdded ? "SELF_ADDED_MEMBER" : "ADDED_MEMBER";
    if (action == view(membersRemoved)) {
        // A sole removed member with the actor's own name has left rather than been removed. This
        // is tested first, before the SELF_ kinds.
        if (tally.changes == 1 && actor == last)
            return "LEFT";
        return !actorIsSelf && tally.selfRemoved ? "SELF_REMOVED_MEMBER" : "REMOVED_MEMBER";
    }
    // The admin kinds need every listed member to have changed the same way: three listed and
    // three granted give SET_ADMIN, three listed and two granted give UPDATED_MEMBER.
    if (tally.changes != 0 && tally.changes == tally.granted)
        return !actorIsSelf && tally.selfGranted ? "SELF_SET_ADMIN" : "SET_ADMIN";
    if (tally.changes != 0 && tally.changes == tally.revoked)
        return !actorIsSelf && tally.selfRevoked ? "SELF_UNSET_ADMIN" : "UNSET_ADMIN";
    return !actorIsSelf && tally.selfRightsTouched ? "SELF_UPDATED_MEMBER" : "UPDATED_MEMBER";
}

void writeMemberTexts(EventHistory::Event& event, view action, const Tally& tally, bool actorIsSelf, view actor,
                      view actorText)
{
    // Nothing was applied, so there is nothing to tell; the event is kept but not shown.
    if (tally.changes == 0) {
        hide(event);
        return;
    }
    // The plural texts take the final name apart from the rest: Ann, Bob and Eve give "Ann, Bob"
    // in `others` and "Eve" in `last`.
    const qor::string last = tally.names.empty() ? qor::string() : tally.names[tally.names.size() - 1];
    qor::string others;
    for (int32_t i = 0; i + 1 < tally.names.size(); ++i) {
        if (i > 0)
            others.append(", ");
        others.append(tally.names[i]);
    }
    const char* who = actorIsSelf ? "YOU" : "SOMEBODY";
    const view kind(memberKind(action, tally, actorIsSelf, actor, last));
    const bool added = action == view(membersAdded);
    const bool removed = action == view(membersRemoved);
    // Somebody else's change that touches the user takes the singular form whatever the count,
    // because its text speaks only of the user. When Ann adds the user and Bob, the text is "Ann
    // added you to the group." with GROUP_SOMEBODY_SELF_ADDED_MEMBER.
    const bool single =
        tally.changes == 1 || (!actorIsSelf && (tally.selfAdded || tally.selfRemoved || tally.selfRightsTouched));
    if (single) {
        qor::string text;
        if (added)
            text = qor::formatted("%{} added %{} to the group.", actorText, tally.selfAdded ? view("you") : view(last));
        else if (kind == view("LEFT"))
            text = qor::formatted("%{} left the group.", actorText);
        else if (removed)
            text = qor::formatted("%{} removed %{} from the group.", actorText,
                                  tally.selfRemoved ? view("you") : view(last));
        else if (kind == view("SET_ADMIN"))
            text = qor::formatted("%{} made %{} the admin of the group.", actorText, last);
        else if (kind == view("SELF_SET_ADMIN"))
            text = qor::formatted("%{} made you the admin of the group.", actorText);
        else if (kind == view("UNSET_ADMIN"))
            text = qor::formatted("%{} took away admin rights from %{}.", actorText, last);
        else if (kind == view("SELF_UNSET_ADMIN"))
            text = qor::formatted("%{} took away admin rights from you.", actorText);
        else if (kind == view("SELF_UPDATED_MEMBER"))
            text = qor::formatted("%{} updated your rights.", actorText);
        else
            text = qor::formatted("%{} updated rights of %{}.", actorText, last);
        writeTexts(event, text, qor::formatted("GROUP_%{}_%{}", who, kind), actorIsSelf, actor, {last});
        return;
    }
    qor::string text;
    if (added && tally.selfAdded)
        text = qor::formatted("%{} added you to the group.", actorText);
    else if (added)
        text = qor::formatted("%{} added %{} and %{} to the group.", actorText, others, last);
    else if (removed && tally.selfRemoved)
        text = qor::formatted("%{} removed you to the group.", actorText);
    else if (removed)
        text = qor::formatted("%{} removed %{} and %{} from the group.", actorText, others, last);
    else if (kind == view("SET_ADMIN"))
        text = qor::formatted("%{} made %{} and %{} the admins of the group.", actorText, others, last);
    else if (kind == view("UNSET_ADMIN"))
        text = qor::formatted("%{} took away admin rights from %{} and %{}.", actorText, others, last);
    else
        text = qor::formatted("%{} updated rights of %{} and %{}.", actorText, others, last);
    // The added S makes the plural key, for example GROUP_YOU_ADDED_MEMBERS.
    writeTexts(event, text, qor::formatted("GROUP_%{}_%{}S", who, kind), actorIsSelf, actor, {others, last});
}

void checkVersion(Interface& transport, EventStream& stream, view action, int64_t version)
{
    // A missing or unreadable version counts as 0, so the first action expected on a new stream
    // has version 1.
    int32_t current = 0;
    if (!qor::parse_int32(current, stream.attributes.text("metadataVersion")))
        current = 0;
    // An action must follow the stored version directly. With 4 stored, version 5 is recorded, 7
    // leaves the 4 and marks the stream for a fetch, and 3 or a repeated 4 only schedules the
    // fetch. Information without an action is a full state: it may carry any version and clears
    // the mark. The sum is taken in 64 bits, so that the highest stored value does not overflow.
    if (!action.empty() && int64_t(current) + 1 != version) {
        if (current < version) {
            Incident::report(qor::formatted("Sequence broken in stream update %{} vs current %{}", version, current),
                             qor::incident::level::warning);
            setStreamText(stream, "needsFetchStreamInfo", "1");
        } else {
            Incident::report(qor::formatted("Old stream update %{} vs current %{}", version, current),
                             qor::incident::level::warning);
        }
        if (Base* base = scheduler(transport))
            base->scheduleFetchStreamInfo();
        return;
    }
    setStreamText(stream, "metadataVersion", qor::formatted("%{}", version));
    removeStreamAttribute(stream, "needsFetchStreamInfo");
}
} // namespace

StreamPointer applyStreamInfo(Interface& transport, const TransportHost& host, const qor::json::dict& info,
                              view accountId, view defaultStreamId, MessagePointer carrier)
{
    // An id that is not a string gives way to the caller's default; with neither there is no
    // stream to look for, and the result is empty.
    const qor::json::value& idValue = info.get("stream_id");
    const qor::string streamId =
        idValue.kind() == qor::json::value_kind::string ? idValue.get_string() : qor::string(defaultStreamId);
    if (streamId.empty())
        return {};
    const qor::string action = info.get("action").to_string();

    StreamPointer stream;
    EventHistory::Storage* storage = EventHistory::Storage::engine();
    if (storage) {
        EventHistory::StreamFilter filter;
        EventHistory::AttributeCondition condition{qor::string("id"), {}};
        condition.values.push_back(streamId);
        filter.withAttributes.push_back(std::move(condition));
        EventHistory::StreamQueryResult found;
        // Only a single match is taken. None, several or a failed query leave the pointer empty,
        // as does an engine without storage.
        if (storage->queryStreams(found, filter, {}) && found.entries.size() == 1)
            stream = found.entries[0].stream;
    }
    const bool creation = action == view(created);
    if (!stream) {
        // A change cannot be applied without the state it changes, so only a creation may make the
        // stream.
        if (!creation) {
            Logging::log("Stream update for non-existing stream");
            return {};
        }
        stream = EventStream::createGenerated();
        setStreamText(*stream, "id", streamId);
    }
    if (creation) {
        setStreamText(*stream, "owningAccountId", accountId);
        // The user name is kept beside the account id so that `rehomeGroupStream` can recognise
        // the owner under another account.
        if (const Registrator::Account* account = host.findAccount(accountId))
            setStreamText(*stream, "owningUser", account->username);
    }
    applyStreamInfoToStream(transport, accountId, stream, info, std::move(carrier));
    // Stored only after the update, when `stream` may already be another object than the one found
    // above.
    stream->store();
    return stream;
}

bool applyStreamInfoToStream(Interface& transport, view accountId, StreamPointer& stream, const qor::json::dict& info,
                             MessagePointer carrier)
{
    const int64_t version = info.get("version").to_int64();
    const qor::string action = info.get("action").to_string();
    // Full information replaces the members, while the other actions change only what they name.
    // Its message is hidden, so no names are collected for it.
    const bool full = action.empty() || action == view(created);
    Tally tally;
    tally.keepNames = !full;

    qor::array<StreamParty> replaced;
    // The properties come first, because for full information this step empties the party list
    // that `applyMembers` then fills from `parties`.
    if (full || action == view(propertiesUpdated))
        applyProperties(transport, stream, info, action, tally, replaced);
    const qor::json::array& parties = info.get("parties").get_array();
    if (action == view(membersRemoved))
        removeMembers(*stream, parties, accountId, tally);
    if (full || action == view(membersAdded) || action == view(membersUpdated))
        applyMembers(*stream, parties, accountId, tally, std::move(replaced));

    const qor::string actor = actorName(*stream, info, carrier.get());
    // An action that came without a message gets one made here. Full information without an action
    // and without a carrier leaves no message at all.
    if (!carrier && !action.empty())
        carrier = systemMessage(stream, info, accountId);
    if (carrier) {
        EventHistory::MessageEvent& event = *carrier;
        const bool actorIsSelf = event.direction == EventHistory::Direction::outgoing;
        const view actorText = actorIsSelf ? view("You") : view(actor);
        if (action == view(propertiesUpdated)) {
            writePropertyTexts(event, *stream, tally, actorIsSelf, actor, actorText);
        } else if (action == view(membersAdded) || action == view(membersRemoved) || action == view(membersUpdated)) {
            writeMemberTexts(event, action, tally, actorIsSelf, actor, actorText);
        } else {
            // The texts are written before the event is hidden; only a creation by somebody else
            // that brings the user in has any.
            if (action == view(created) && !actorIsSelf && tally.selfAdded) {
                setEventText(event, "localizedBodyKeyDefault",
                             qor::formatted("%{} added you to the group.", actorText));
                setEventText(event, "localizedBodyKey", "GROUP_SOMEBODY_SELF_ADDED_MEMBER");
                setEventText(event, "localizedStringParameter0", actor);
            }
            hide(event);
        }
        setEventText(event, "systemMessage", action);
        event.store();
    }
    // Comes after the update has been applied and the message stored. It may still change the
    // stream's attributes, so the caller's store has to follow.
    checkVersion(transport, *stream, action, version);
    return true;
}

// Hands a group over to another account of the same user. This happens only when the recorded
// owner is a different account that the host no longer finds and the given account has the
// recorded user name. The stream is marked modified but not stored here.
bool rehomeGroupStream(StreamPointer stream, view accountId, const TransportHost& host)
{
    if (!stream)
        return false;
    const qor::string& owner = stream->attributes.text("owningAccountId");
    if (owner.empty() || owner == accountId || host.findAccount(owner))
        return false;
    const Registrator::Account* account = host.findAccount(accountId);
    if (!account || !(account->username == stream->attributes.text("owningUser")))
        return false;
    setStreamText(*stream, "owningAccountId", accountId);
    return true;
}
} // namespace Softphone::Messaging::GroupManagementTransport
