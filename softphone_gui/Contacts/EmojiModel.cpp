// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/EmojiModel.h"

#include "Emoji/EmojiTable.h"
#include "Utils/QtText.h"

#include <algorithm>

namespace
{
const char favouritesKey[] = "favouriteEmojis";

void logPreference(const char* what, const QString& value)
{
    // Both texts go in through one arg call, so a "%1" inside the stored value is not taken for a
    // placeholder.
    Logging::log(QtText::toUtf8(QStringLiteral("%1 favouriteEmojis: %2").arg(QLatin1String(what), value)));
}

QString storedFavourites()
{
    // A key that cannot be found reads as empty text, the same as having no favourites.
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(favouritesKey);
    return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
}
} // namespace

EmojiModel::EmojiModel() : EmojiModel(emojiList) {}

EmojiModel::EmojiModel(const QList<Emoji>& table) : mTable(table)
{
    loadFavourites();
    setGroup(Emoji::Group::People);
}

void EmojiModel::loadFavourites()
{
    const QString stored = storedFavourites();
    logPreference("Read", stored);
    // Splitting an empty text while keeping empty parts would give a list with one empty entry,
    // which would count as a favourite and show as a blank cell.
    if (stored.isEmpty())
        return;
    mFavourites = stored.split(QLatin1Char(','), Qt::KeepEmptyParts);
    mFavourites.removeAll(QStringLiteral(" "));
}

int EmojiModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // This matters for an empty group: the rounding below would give it 0 rows, while the grid
    // keeps one empty row.
    if (mCount < mColumns)
        return 1;
    // Rounds up so that a partly filled last row counts: 23 entries in 10 columns give (23 + 9) /
    // 10 = 3 rows.
    return (mCount + mColumns - 1) / mColumns;
}

int EmojiModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : mColumns;
}

QVariant EmojiModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= mColumns)
        return QVariant();
    if (mFavouritesMode && mFavourites.isEmpty())
        return QVariant();
    // The position in the table, or in the favourites, where mStart is 0. With a group starting at
    // 40 and 10 columns, row 2, column 3 is entry 63. The check after it keeps the unused cells of
    // the last row from showing the next group's entries or reading past the end of the list.
    const int linear = mStart + mColumns * index.row() + index.column();
    if (linear >= mStart + mCount)
        return QVariant();
    return cellValue(linear, role);
}

QVariant EmojiModel::cellValue(int index, int role) const
{
    // A favourite is kept as its text alone, so its short name is empty and its group is Invalid,
    // even if the table has the same emoji.
    const Emoji emoji =
        mFavouritesMode ? Emoji(mFavourites.at(index), QString(), Emoji::Group::Invalid) : mTable.at(index);
    switch (role) {
    case Qt::DisplayRole:
    case UnicodeRole:
        return emoji.unicode;
    case Qt::ToolTipRole:
    case ShortNameRole:
        return emoji.shortName;
    case GroupRole:
        return QVariant::fromValue(emoji.group);
    case EmojiRole:
        return QVariant::fromValue(emoji);
    default:
        return QVariant();
    }
}

Qt::ItemFlags EmojiModel::flags(const QModelIndex& index) const
{
    // Counted from the start of the group, so mStart plays no part: with 23 entries in 10 columns,
    // row 2, column 3 is cell 23, the first one without flags.
    if (!index.isValid() || mColumns * index.row() + index.column() >= mCount)
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable;
}

QHash<int, QByteArray> EmojiModel::roleNames() const
{
    // Built once for the process; every model hands out the same shared table.
    static const QHash<int, QByteArray> names = [this] {
        QHash<int, QByteArray> all = QAbstractTableModel::roleNames();
        all.insert(UnicodeRole, QByteArrayLiteral("unicode"));
        all.insert(ShortNameRole, QByteArrayLiteral("shortName"));
        all.insert(GroupRole, QByteArrayLiteral("group"));
        all.insert(EmojiRole, QByteArrayLiteral("emoji"));
        return all;
    }();
    return names;
}

void EmojiModel::setGroup(Emoji::Group group)
{
    // Start, count and mode change together, so the whole change sits inside one model reset and
    // attached views drop their old indexes.
    beginResetModel();
    if (group == Emoji::Group::Favorites) {
        // The count is taken here and not when a favourite is added, so the number of rows never
        // changes outside a reset.
        mCount = int(mFavourites.size());
        mStart = 0;
        mFavouritesMode = true;
    } else {
        mFavouritesMode = false;
        // A group that the table lacks keeps this 0. mStart then holds its former value, which
        // does no harm because data() rejects every cell.
        mCount = 0;
        const auto first =
            std::find_if(mTable.cbegin(), mTable.cend(), [group](const Emoji& emoji) { return emoji.group == group; });
        if (first != mTable.cend()) {
            // The run ends at the first entry of another group, so entries of this group further
            // on would not be shown. A run at indexes 40 to 62 gives start 40 and count 23.
            const auto end =
                std::find_if(first, mTable.cend(), [group](const Emoji& emoji) { return emoji.group != group; });
            mStart = int(first - mTable.cbegin());
            mCount = int(end - first);
        }
    }
    endResetModel();
}

void EmojiModel::setColumnCount(int columns)
{
    beginResetModel();
    // rowCount() divides by this value, so it must never be 0.
    mColumns = std::max(1, columns);
    endResetModel();
}

void EmojiModel::addFavourite(const QString& emoji)
{
    if (!emoji.isEmpty() && !mFavourites.contains(emoji))
        mFavourites.append(emoji);
}

void EmojiModel::saveFavourites()
{
    PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(favouritesKey);
    if (!key)
        return;
    PreferenceKeys::setKeyValue(*key, QtText::toUtf8(mFavourites.join(QLatin1Char(','))));
    // Reads the preference again, so the log shows what is now stored and not merely what was
    // passed in.
    logPreference("Stored", storedFavourites());
}
