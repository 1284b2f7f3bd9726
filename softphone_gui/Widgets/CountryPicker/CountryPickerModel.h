// The list of countries that the phone-number sign-in screen's combo box offers.
#pragma once

#include "Widgets/CountryPicker/CountryRecord.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

// Every listed country in ascending order of its territory value: its name after two spaces as display and edit text,
// its flag as decoration and its dialling code in the user role. Filter it before giving it to a view. Main thread;
// owned by its Qt parent or its creator.
class CountryPickerModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CountryPickerModel(QObject* parent = nullptr);

    // Keeps only the countries whose two-letter code is listed (exactly, case-sensitive), in the model's order; an
    // empty list keeps all. Emits no reset.
    void filterCountries(const QStringList& isoCodes);
    // The record of a row from 0 to rowCount - 1.
    const CountryRecord& countryAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<CountryRecord> mCountries;
};
