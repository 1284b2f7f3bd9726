// Contact initials, the colours of an initials avatar and the picture files of contacts and remote parties, with a
// few text helpers.
#pragma once

#include <QPair>
#include <QString>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"
#endif

// The contact store, quick-dial records and pictures are the running engine's, asked afresh on every call; without
// it the answers are empty. Main thread.
namespace ContactUtils
{
// A contact of the contact store: its id and its source.
struct ContactReference
{
    qor::string contactId;
    qor::string contactSource;
};

// The first letter or number of each space-separated part but the last, which may give two, up to two in all and
// upper-cased; "--" when there is none.
QString initials(const QString& name);
// (text colour, background colour) keyed by the contact's id and source, else by the fallback.
QPair<QString, QString> initialsColors(const ContactReference& contact, const QString& fallback);
// Keyed by the contact, else the quick-dial record ("qd"), else the display name.
QPair<QString, QString> initialsColorsOfRemoteUser(const Softphone::EventHistory::RemoteUser& user);
QPair<QString, QString> initialsColorsOfParty(const Softphone::EventHistory::StreamParty& party);
// The file of the contact's "avatar", or the portrait of the quick-dial record of that id; empty when it has none.
QString contactAvatarPath(const ContactReference& contact);
// The record's "portrait"."portraitExt" in the quick-dial pictures' folder; empty without a portrait.
QString quickDialAvatarPath(const qor::xml::tree& record);
// The first source of "contactMatchOrder" that the party is linked to decides its picture.
QString remotePartyAvatarPath(const Softphone::EventHistory::RemoteUser& user);
// A quick-dial record under the contact's id answers by its portrait without asking the contact store.
bool hasAvatar(const ContactReference& contact);
} // namespace ContactUtils

namespace Utils
{
// Any character but 0 to 9; false for an empty text.
bool containsNonDigits(const QString& text);
// The "uri" of a quick-dial record contains the text, letter case ignored.
bool isQuickDialNumber(const QString& text);
// The themed picture of a contact without one of its own.
QString customAvatarIcon();
} // namespace Utils
