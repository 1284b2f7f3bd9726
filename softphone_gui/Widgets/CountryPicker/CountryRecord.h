// One country of the picker: its name, dialling code and codes.
#pragma once

#include <QString>

#include <utility>

// A plain value copied into the picker's model; territory 0 marks an empty record. Any thread; owned by value.
class CountryRecord
{
public:
    CountryRecord() = default;
    CountryRecord(int territory, QString name, QString dialingCode, QString isoCode, QString threeLetterCode)
        : mTerritory(territory),
          mName(std::move(name)),
          mDialingCode(std::move(dialingCode)),
          mIsoCode(std::move(isoCode)),
          mThreeLetterCode(std::move(threeLetterCode))
    {
    }

    // The Qt territory value (`QLocale::Territory`).
    int territory() const { return mTerritory; }
    QString name() const { return mName; }
    // Digits without "+" ("93"); empty when the country has none.
    QString dialingCode() const { return mDialingCode; }
    QString isoCode() const { return mIsoCode; }
    // The code that names the flag picture ("AFG"); empty when the country has none.
    QString threeLetterCode() const { return mThreeLetterCode; }

private:
    int mTerritory = 0;
    QString mName;
    QString mDialingCode;
    QString mIsoCode;
    QString mThreeLetterCode;
};

// The record of the territory value: Qt's English name, the listed two-letter code and the dialling and three-letter
// codes of that code; an empty record for a territory that is not listed. Main thread.
CountryRecord makeCountryRecord(int territory);
