// The emoji picker's grid: one group of the emoji table, or the user's favourite emojis, in a fixed number of columns.
#pragma once

#include "Contacts/Emoji.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

// Serves one group's run of the emoji table, or the favourites kept in the preference "favouriteEmojis", as cells of a
// grid read row by row; a cell past the last entry holds nothing and cannot be selected. The favourites are read once
// when the model is made and written by `saveFavourites`. GUI thread; owned by the emoji picker, without a Qt parent.
class EmojiModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The roles of a cell beyond Qt's display and tool tip roles, which repeat the first two.
    enum Role
    {
        UnicodeRole = Qt::UserRole,
        ShortNameRole,
        GroupRole,
        EmojiRole,
    };

    // Over the built-in emoji table, on `People`.
    EmojiModel();
    // Over another table laid out like the built-in one (one run per group); it outlives the model.
    explicit EmojiModel(const QList<Emoji>& table);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A table group's run, or the favourites for `Favorites`; a group without entries shows one empty row.
    void setGroup(Emoji::Group group);
    // Below 1 sets 1.
    void setColumnCount(int columns);
    // Appends a text that is neither empty nor a favourite yet; the grid shows it from the next `setGroup(Favorites)`.
    void addFavourite(const QString& emoji);
    // Stores the favourites, joined with ",", in "favouriteEmojis".
    void saveFavourites();

private:
    void loadFavourites();
    // The value of one of the four texts or records of a cell at the linear index.
    QVariant cellValue(int index, int role) const;

    const QList<Emoji>& mTable;
    int mStart = 0;
    int mCount = 0;
    int mColumns = 10;
    bool mFavouritesMode = false;
    QStringList mFavourites;
};
