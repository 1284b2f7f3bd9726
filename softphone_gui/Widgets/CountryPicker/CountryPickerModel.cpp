// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "CountryCode/CountryCode_CallingCodes.h"

#include "Widgets/CountryPicker/CountryPickerModel.h"

#include "Utils/QtText.h"
#include "Widgets/CountryPicker/CountryFlag.h"
#include "Widgets/CountryPicker/CountryTerritories.h"

#include <QLocale>
#include <QPixmap>

namespace
{
// The last value of Qt's territory enumeration that the model looks at.
constexpr int lastTerritory = 261;
} // namespace

// Looks up the two-letter code first, because the dialling code and the three-letter code are both
// derived from it.
CountryRecord makeCountryRecord(int territory)
{
    const QString name = QLocale::territoryToString(static_cast<QLocale::Territory>(territory));
    const QMap<quint16, QString>& table = CountryTerritories::territoryIsoCodes();
    // The cast wraps: 65537 would look up 1 and -1 would look up 65535. The range test below must
    // therefore reject such values even when an entry is found.
    const auto entry = table.constFind(static_cast<quint16>(territory));
    if (territory < 0 || territory > 0xFFFF || entry == table.constEnd() || entry->isEmpty())
        return {};
    const qor::string iso = QtText::toUtf8(*entry);
    return {territory, name, QtText::fromUtf8(Softphone::CountryCode::getCallingCode(iso)), *entry,
            QtText::fromUtf8(Softphone::CountryCode::getIso3Code(iso))};
}

CountryPickerModel::CountryPickerModel(QObject* parent) : QAbstractListModel(parent)
{
    // Counting upwards gives the rows their order. A territory that is not listed comes back as an
    // empty record with territory 0 and is skipped.
    for (int territory = 0; territory <= lastTerritory; ++territory) {
        CountryRecord record = makeCountryRecord(territory);
        if (record.territory() != 0)
            mCountries.append(std::move(record));
    }
}

// Dropped countries do not come back: a second call narrows the result of the first. Since no
// reset is emitted, an attached view would keep its old row count.
void CountryPickerModel::filterCountries(const QStringList& isoCodes)
{
    if (isoCodes.isEmpty())
        return;
    QList<CountryRecord> kept;
    for (const CountryRecord& record : mCountries)
        if (isoCodes.contains(record.isoCode(), Qt::CaseSensitive))
            kept.append(record);
    mCountries = std::move(kept);
}

const CountryRecord& CountryPickerModel::countryAt(int row) const
{
    // The reference points into the list, so it must not be kept across `filterCountries`, which
    // replaces that list.
    return mCountries.at(row);
}

int CountryPickerModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent must report 0.
    return parent.isValid() ? 0 : static_cast<int>(mCountries.size());
}

QVariant CountryPickerModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= mCountries.size())
        return {};
    const CountryRecord& record = mCountries.at(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QStringLiteral("  ") + record.name();
    case Qt::DecorationRole:
        // The pixmap is null when no picture exists for the code.
        return QPixmap(CountryFlag::flagPath(record.threeLetterCode()));
    case Qt::UserRole:
        return record.dialingCode();
    default:
        return {};
    }
}
