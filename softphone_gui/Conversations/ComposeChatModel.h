// The rows of the new-chat list: the parties of recent conversations, or the contacts and quick-dial entries that
// match a search under their section headers, or the typed text itself.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariant>

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_StreamParty.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"
#endif

#include <cstdint>
#include <memory>
#include <vector>

// One row of the new-chat list: a party to write to, or a section header. Made without a Qt parent; the model that
// lists it owns it. GUI thread.
class ComposeChatParticipant : public QObject
{
    Q_OBJECT

public:
    using StreamParty = Softphone::EventHistory::StreamParty;

    // The empty party.
    ComposeChatParticipant() = default;
    // A party whose display name and generic URI are the text, every other field empty.
    explicit ComposeChatParticipant(const QString& text);

    virtual StreamParty streamParty() const { return mParty; }
    // The picture to show; empty here.
    virtual QString avatarPath() const { return {}; }
    virtual bool isHeader() const { return false; }

    // Fills the party from the contacts for the active account; unchanged without one.
    static void matchForActiveAccount(StreamParty& party);

protected:
    StreamParty mParty;
};

// A section title: the party's display name is the title. GUI thread; owned by its model.
class ComposeChatHeaderParticipant : public ComposeChatParticipant
{
    Q_OBJECT

public:
    explicit ComposeChatHeaderParticipant(const QString& title);

    bool isHeader() const override { return true; }
};

// A contact of the contact store, reached at its last telephone or SIP entry and matched for the active account; a
// null contact leaves the party empty. GUI thread; owned by its model.
class ContactParticipant : public ComposeChatParticipant
{
    Q_OBJECT

public:
    explicit ContactParticipant(const qor::json::dict* contact);

    // The matched contact's picture or the quick-dial portrait; empty when there is none.
    QString avatarPath() const override;

    // The entry is reached by a chat: its type is exactly "tel", or its URI's scheme is "sip" or "sips" in any
    // letter case.
    static bool qualifies(const qor::json::dict& entry);
};

// A quick-dial record (source "qd"), matched for the active account. GUI thread; owned by its model.
class QuickDialParticipant : public ComposeChatParticipant
{
    Q_OBJECT

public:
    explicit QuickDialParticipant(const qor::xml::tree& record);

    QString avatarPath() const override;
};

// A party of a recent conversation, copied whole. GUI thread; owned by its model.
class RecentParticipant : public ComposeChatParticipant
{
    Q_OBJECT

public:
    explicit RecentParticipant(const StreamParty& party);

    QString avatarPath() const override;
};

// The list behind the new-chat screen in one of three states, decided by the search text alone: the recents (no
// text), the search results (a text with hits) or the typed text as the one row (a text without hits). Rows reach the
// view under role 256 only, as `ComposeChatParticipant*`; a pointer handed out stays valid until the next reset, when
// the model deletes the participants it no longer lists. GUI thread; owned by the compose screen.
class ComposeChatModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Loads the recents.
    explicit ComposeChatModel(QObject* parent = nullptr);
    ~ComposeChatModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    ComposeChatParticipant* participantAt(int row) const;
    // In one reset: the search for a text, or the recents reloaded for the empty text.
    void setSearchString(const QString& text);
    const QString& searchString() const { return mSearchText; }
    // The window of the recents in days: 7 at first, widened by 7 while it finds nobody.
    int32_t recentDays() const { return mRecentDays; }

private:
    using Participants = std::vector<std::unique_ptr<ComposeChatParticipant>>;

    void loadRecents();
    void search(const QString& text);

    QString mSearchText;
    Participants mRecents;
    // The search results with their headers.
    Participants mFiltered;
    // Made once per search text, when the search found nothing.
    std::unique_ptr<ComposeChatParticipant> mTyped;
    int32_t mRecentDays = 7;
};
