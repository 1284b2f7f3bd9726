// The list models of the contact lists: one source of the contact store, paged and searched through the contact
// index, and the quick-dial entries.
#pragma once

#include "Contacts/Contact.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariant>

#ifndef Q_MOC_RUN
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#endif

#include <cstdint>

namespace Softphone::Index
{
class Query;
}

// What a contact list is bound to: the rows as `Contact` values under the user role (no display role: the row
// widgets draw everything), the search text, and the state of the source behind the rows. GUI thread; owned by its
// screen.
class ContactViewModelBase : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    virtual Contact item(int row) const = 0;
    // -1 when the identified contact is not among the rows.
    virtual int rowOf(const ModelId& id) const = 0;
    // Drops any search and lists every row again; an empty source keeps the one listed.
    virtual void reload(const qor::string& sourceId) = 0;
    virtual void search(const QString& text) = 0;
    virtual int32_t contactCount() const = 0;
    // Empty while no search is active.
    virtual QString searchText() const { return mSearchText; }
    virtual int32_t sourceState() const = 0;

signals:
    void contactsCountChanged();

protected:
    QString mSearchText;
};

// One source of the engine's contact store, of which only a window of at most 100 contacts around the last row asked
// for is held; a search lists the contact index's hits instead, looked up in the store as they are shown. Emits
// `contactsCountChanged()` when a reset changed the number of rows. GUI thread; owned by the contacts screen.
class ContactViewModel : public ContactViewModelBase
{
    Q_OBJECT

public:
    // The most contacts of the window, and how many of them come before the row asked for.
    static constexpr int32_t windowSize = 100;
    static constexpr int32_t windowLead = 50;

    explicit ContactViewModel(const qor::string& sourceId, QObject* parent = nullptr);

    // A hit whose contact left the store gives an empty contact.
    Contact item(int row) const override;
    // The row of the identifier while that row lies in the window; the ids themselves are not compared.
    int rowOf(const ModelId& id) const override;
    void reload(const qor::string& sourceId) override;
    // Every word (the text split at spaces) must begin the name, with or without diacritics, or the company, or occur
    // in one of the contact's entries. An empty text reloads.
    void search(const QString& text) override;
    int32_t contactCount() const override { return mCount; }
    int32_t sourceState() const override;

    const qor::string& sourceId() const noexcept { return mSourceId; }

    // The contact index's query of a search: the source's contacts, and for every word of the text (split at spaces,
    // trimmed, empty ones dropped) a name, name without diacritics or company that begins with it, or an entry that
    // holds it.
    static qor::auto_ptr<Softphone::Index::Query> searchQuery(const qor::string& sourceId, const QString& text);

private:
    // Refills the window around the row unless it holds it already.
    void fetchAround(int32_t row) const;

    qor::string mSourceId;
    int32_t mCount = 0;
    // The hits' contact ids in the index's order.
    qor::array<qor::string> mHits;
    // Filled lazily by `item`, which Qt's interface makes const.
    mutable int32_t mWindowFirst = 0;
    mutable qor::array<qor::json::dict> mWindow;
};

// The quick-dial entries in their stored order as contacts of the source "qd", searched by name; rebuilt whole on
// every reset. GUI thread; owned by the quick dial screen.
class QuickDialContactViewModel : public ContactViewModelBase
{
    Q_OBJECT

public:
    explicit QuickDialContactViewModel(QObject* parent = nullptr);

    Contact item(int row) const override;
    int rowOf(const ModelId& id) const override;
    void reload(const qor::string& sourceId) override;
    // The entries whose display name holds the text, ASCII letters in any case.
    void search(const QString& text) override;
    int32_t contactCount() const override { return int32_t(mContacts.size()); }
    // Always ready (3).
    int32_t sourceState() const override { return 3; }

private:
    void rebuild(const qor::string& filter);

    QList<Contact> mContacts;
};
