// The country picker: the territory table against Qt 6.4, the model's rows, roles and filter, the flag pictures the
// build embeds, the item widget's re-polish on selection and the delegate's recycled rows.
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/CountryPicker/CountryFlag.h"
#include "Widgets/CountryPicker/CountryPickerDelegate.h"
#include "Widgets/CountryPicker/CountryPickerItemWidget.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"
#include "Widgets/CountryPicker/CountryTerritories.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPixmap>
#include <QProxyStyle>

#include <map>
#include <set>

namespace
{
// The codes of Debian's flag package has no picture of, which got the plain grey one (scripts/make-flags.sh).
const QStringList greyFlags = {QStringLiteral("SS")};

// The table maps Qt's territory numbers to two-letter codes. The test checks it from three sides:
// its size, the way each code leads back to its key, and the territories that have no entry.
TEST(CountryTerritories, HoldTheListedCountriesAsQtKnowsThemInAscendingOrder)
{
    const QMap<quint16, QString>& table = CountryTerritories::territoryIsoCodes();
    // The map holds one entry per territory, so two codes that Qt resolves to the same territory
    // would lower the count.
    EXPECT_EQ(table.size(), 225) << "each listed code is known to Qt";
    EXPECT_EQ(table.value(QLocale::Afghanistan), QStringLiteral("AF"));
    // The numbers are pinned because they are the table's keys and so decide the order of the
    // model's rows.
    EXPECT_EQ(int(QLocale::Afghanistan), 1);
    EXPECT_EQ(table.value(QLocale::Andorra), QStringLiteral("AD"));
    EXPECT_EQ(int(QLocale::Andorra), 6);
    // Zero is QLocale::AnyTerritory, which Qt also returns for a code it doesn't know, so an
    // unknown code in the list would show up under this key.
    EXPECT_FALSE(table.contains(0));
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry)
        EXPECT_EQ(int(QLocale::codeToTerritory(entry.value())), int(entry.key())) << entry.value().toStdString();
    // Of Qt's 261 territories, 36 are left out.
    int missing = 0;
    // The gaps and the size confirm each other: 261 territories less 36 gaps make the 225 entries,
    // so no key lies outside 1 to LastTerritory.
    for (int territory = 1; territory <= QLocale::LastTerritory; ++territory)
        missing += table.contains(quint16(territory)) ? 0 : 1;
    EXPECT_EQ(missing, 36);
    for (const QLocale::Territory left : {QLocale::AscensionIsland, QLocale::Kosovo, QLocale::VaticanCity})
        EXPECT_FALSE(table.contains(quint16(left))) << QLocale::territoryToString(left).toStdString();
}

// The first row is checked in every role, then the order of all rows, then two special cases: a
// country without a flag and one with a flag.
TEST(CountryPickerModel, ListsEveryCountryOfTheTableInTerritoryOrderWithItsNameCodeAndFlag)
{
    // The application comes first because QPixmap, which the model returns for the decoration
    // role, needs a running GUI application.
    softphone_test::OffscreenApplication offscreen;
    const CountryPickerModel model;
    ASSERT_EQ(model.rowCount(), 225);
    const QModelIndex first = model.index(0);
    // The text for display and editing starts with two spaces, which the item widget's name label
    // doesn't have.
    EXPECT_EQ(model.data(first, Qt::DisplayRole).toString(), QStringLiteral("  Afghanistan"));
    EXPECT_EQ(model.data(first, Qt::EditRole).toString(), QStringLiteral("  Afghanistan"));
    EXPECT_EQ(model.data(first, Qt::UserRole).toString(), QStringLiteral("93"));
    EXPECT_EQ(model.countryAt(0).threeLetterCode(), QStringLiteral("AFG"));
    EXPECT_EQ(model.countryAt(0).isoCode(), QStringLiteral("AF"));
    EXPECT_EQ(model.countryAt(0).territory(), 1);

    std::set<QString> names;
    // Starting at zero and asking for a strictly greater number each time rules out unsorted rows,
    // duplicates and territory 0 in one pass.
    int previous = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_GT(model.countryAt(row).territory(), previous) << "row " << row;
        previous = model.countryAt(row).territory();
        names.insert(model.countryAt(row).name());
    }
    for (const char* absent : {"Ascension Island", "Kosovo", "Vatican City"})
        EXPECT_EQ(names.count(QString::fromLatin1(absent)), 0u) << absent;

    // The Åland Islands are listed without a dialling code or a flag.
    const QModelIndex aland = model.index(1);
    // The two checks that follow make sense only for this row, so a shifted table stops the test
    // here.
    ASSERT_EQ(model.countryAt(1).isoCode(), QStringLiteral("AX"));
    EXPECT_TRUE(model.data(aland, Qt::UserRole).toString().isEmpty());
    EXPECT_TRUE(model.data(aland, Qt::DecorationRole).value<QPixmap>().isNull());

    // Germany's flag is the embedded picture of its three-letter code.
    int germany = -1;
    // The row is searched by code, so the test doesn't depend on Germany's position. If it is
    // missing, germany stays -1 and the assertion below ends the test before an index is made from
    // it.
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.countryAt(row).isoCode() == QStringLiteral("DE"))
            germany = row;
    ASSERT_GE(germany, 0);
    const QPixmap flag = model.data(model.index(germany), Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(flag.isNull());
    // Both pictures are brought to one format first, since QImage treats images of different
    // formats as unequal even when they look the same.
    EXPECT_EQ(
        flag.toImage().convertToFormat(QImage::Format_ARGB32),
        QImage(QStringLiteral(":/Flags/Resources/Images/Flags/flag_ger.png")).convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(model.data(model.index(germany), Qt::UserRole).toString(), QStringLiteral("49"));
}

// Makes indexes of any row.
class OpenModel : public CountryPickerModel
{
public:
    using CountryPickerModel::createIndex;
};

// Rows and roles without an answer must give an invalid QVariant, which views take as "no data".
TEST(CountryPickerModel, AnswersNothingOutsideItsRowsAndRoles)
{
    softphone_test::OffscreenApplication offscreen;
    const OpenModel model;
    EXPECT_EQ(model.rowCount(model.index(3)), 0) << "a valid parent has no children";
    const int count = model.rowCount();
    // index() would refuse rows outside the range, so createIndex() builds them. The index for row
    // 225 even passes isValid(), so data() has to compare the row with the count itself.
    EXPECT_FALSE(model.data(model.createIndex(-1, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.createIndex(count, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
    for (const int role : {int(Qt::ToolTipRole), int(Qt::FontRole), int(Qt::UserRole) + 1})
        EXPECT_FALSE(model.data(model.index(0), role).isValid()) << "role " << role;
}

TEST(CountryPickerModel, AFilterKeepsTheListedCodesInTerritoryOrderAndAnEmptyOneKeepsAll)
{
    softphone_test::OffscreenApplication offscreen;
    // One filter call: the codes passed in and the codes of the rows that must remain, in row
    // order.
    struct Row
    {
        QStringList codes;
        QStringList kept;
    };
    // The first row lists CH before DE and still gets DE first, because territory order wins, and
    // the unknown XX is ignored. Lower-case codes match nothing and leave no rows. US given twice
    // yields one row.
    const Row rows[] = {
        {{QStringLiteral("CH"), QStringLiteral("DE"), QStringLiteral("XX")},
         {QStringLiteral("DE"), QStringLiteral("CH")}},
        {{QStringLiteral("ch"), QStringLiteral("de")}, {}},
        {{QStringLiteral("US"), QStringLiteral("AF"), QStringLiteral("ZW"), QStringLiteral("US")},
         {QStringLiteral("AF"), QStringLiteral("US"), QStringLiteral("ZW")}},
    };
    // Each case gets its own model because a filter lasts: no later call in this test brings
    // removed rows back.
    for (const Row& row : rows) {
        CountryPickerModel model;
        model.filterCountries(row.codes);
        QStringList kept;
        for (int i = 0; i < model.rowCount(); ++i)
            kept.append(model.countryAt(i).isoCode());
        EXPECT_EQ(kept, row.kept) << row.codes.join(QLatin1Char(',')).toStdString();
    }
    // The counts go 225, 2, 2. An empty list is not a reset, and it differs from a list that
    // matches nothing, which empties the model.
    CountryPickerModel model;
    model.filterCountries({});
    EXPECT_EQ(model.rowCount(), 225);
    model.filterCountries({QStringLiteral("CH"), QStringLiteral("DE")});
    model.filterCountries({});
    EXPECT_EQ(model.rowCount(), 2) << "an empty list changes nothing";
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("  Germany"));
    EXPECT_EQ(model.data(model.index(1), Qt::UserRole).toString(), QStringLiteral("41"));
}

TEST(CountryFlags, EveryCountryWithAThreeLetterCodeHasItsEmbeddedFlagAndTheGreyOnesAreTheListedFew)
{
    softphone_test::OffscreenApplication offscreen;
    std::set<QString> embedded;
    // The iterator returns full resource paths, so they can be compared directly with what
    // flagPath() builds.
    QDirIterator files(QStringLiteral(":/Flags/Resources/Images/Flags"));
    while (files.hasNext())
        embedded.insert(files.next());
    EXPECT_EQ(embedded.size(), 230u) << "one per three-letter code of the engine's table";

    const CountryPickerModel model;
    QStringList grey;
    for (int row = 0; row < model.rowCount(); ++row) {
        const CountryRecord& country = model.countryAt(row);
        // Countries such as the Åland Islands have no three-letter code and therefore no picture
        // to look for.
        if (country.threeLetterCode().isEmpty())
            continue;
        const QString path = CountryFlag::flagPath(country.threeLetterCode());
        EXPECT_EQ(embedded.count(path), 1u) << path.toStdString();
        const QImage picture(path);
        // The size must be right before the loops below read fixed pixel positions.
        ASSERT_EQ(picture.size(), QSize(32, 24)) << path.toStdString();
        // The flag fills the middle 22 rows; the grey placeholder is one colour there.
        const QRgb corner = picture.pixel(0, 1);
        // Rows 1 to 22 of all 32 columns are compared with the first pixel, and both loops stop at
        // the first difference. Only uniformity counts; the colour itself isn't compared.
        bool plain = true;
        for (int y = 1; y < 23 && plain; ++y)
            for (int x = 0; x < 32 && plain; ++x)
                plain = picture.pixel(x, y) == corner;
        if (plain)
            grey.append(country.isoCode());
    }
    // The lists are compared in order, so further codes in greyFlags must follow territory order.
    EXPECT_EQ(grey, greyFlags);
}

// Counts the polish calls per widget.
class PolishCounter : public QProxyStyle
{
public:
    // Counts first, then forwards, so that widgets are still polished as usual.
    void polish(QWidget* widget) override
    {
        ++polished[widget];
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    // Reading a missing widget with [] adds it with a count of zero, so a check for emptiness has
    // to come before such reads.
    std::map<QWidget*, int> polished;
};

// Style sheet rules that depend on a property take effect only after a new polish, so the item
// must polish its labels whenever "selected" changes.
TEST(CountryPickerItemWidget, ShowsTheCountryAndPolishesItsLabelsAgainOnlyWhenSelectedChanges)
{
    softphone_test::OffscreenApplication offscreen;
    // Declared before the item so that it outlives it: setStyle() doesn't take ownership of the
    // style.
    PolishCounter counter;
    CountryPickerItemWidget item;
    EXPECT_EQ(item.objectName(), QStringLiteral("CountryPickerItemWidget"));
    EXPECT_EQ(item.size(), QSize(320, 44));
    EXPECT_TRUE(item.autoFillBackground());
    EXPECT_TRUE(item.testAttribute(Qt::WA_StyledBackground));
    auto* flag = item.findChild<QLabel*>(QStringLiteral("countryFlag"));
    auto* name = item.findChild<QLabel*>(QStringLiteral("countryName"));
    ASSERT_TRUE(flag && name);

    item.setCountry(makeCountryRecord(QLocale::Germany));
    EXPECT_EQ(name->text(), QStringLiteral("Germany"));
    EXPECT_EQ(flag->styleSheet(), QStringLiteral("QLabel {image: url(:/Flags/Resources/Images/Flags/flag_ger.png);}"));
    // Equal minimum and maximum sizes mean the flag's size is fixed, whatever the layout does.
    EXPECT_EQ(flag->minimumSize(), QSize(32, 24));
    EXPECT_EQ(flag->maximumSize(), QSize(32, 24));

    item.setStyle(&counter);
    // Drops whatever installing the style has counted, so that the numbers below come from the
    // property changes alone.
    counter.polished.clear();
    item.setProperty("hovered", true);
    EXPECT_TRUE(counter.polished.empty()) << "another property polishes nothing";
    item.setProperty("selected", true);
    EXPECT_EQ(counter.polished[flag], 1);
    EXPECT_EQ(counter.polished[name], 1);
    // The way back counts too: the second change brings the label from 1 to 2.
    item.setProperty("selected", false);
    EXPECT_EQ(counter.polished[name], 2);
}

TEST(CountryFlag, StylesAWidgetWithTheFlagAndFixesItsSizeAndLeavesNoWidgetAlone)
{
    softphone_test::OffscreenApplication offscreen;
    // A null widget must be accepted; the test passes this line simply by not crashing.
    setCountryFlag(nullptr, QStringLiteral("GER"));
    QLabel label;
    // The size at the time of the call, here 40 by 30, becomes the fixed one. The mixed-case "SuI"
    // ends up in lower case in the file name.
    label.resize(40, 30);
    setCountryFlag(&label, QStringLiteral("SuI"));
    EXPECT_EQ(label.styleSheet(), QStringLiteral("QLabel {image: url(:/Flags/Resources/Images/Flags/flag_sui.png);}"));
    EXPECT_EQ(label.minimumSize(), QSize(40, 30));
    EXPECT_EQ(label.maximumSize(), QSize(40, 30));
}

// Runs the delegate in a real combo box popup, since its item widgets live in the view's viewport.
TEST(CountryPickerDelegate, ShowsEachRowAsAnItemWidgetOfItsCountryAndReusesThemForOtherRows)
{
    softphone_test::OffscreenApplication offscreen;
    QComboBox box;
    CountryPickerModel model;
    model.filterCountries({QStringLiteral("AT"), QStringLiteral("DE"), QStringLiteral("CH"), QStringLiteral("CZ")});
    box.setModel(&model);
    CountryPickerDelegate delegate;
    box.setItemDelegate(&delegate);
    box.resize(320, 44);
    box.show();
    box.showPopup();
    QCoreApplication::processEvents();
    auto* view = box.view();
    ASSERT_NE(view, nullptr);
    // repaint() paints at once, whereas update() would wait for the event loop, so the rows are
    // drawn before they are collected.
    view->viewport()->repaint();
    QStringList shown;
    for (CountryPickerItemWidget* item : view->viewport()->findChildren<CountryPickerItemWidget*>())
        if (item->isVisible())
            shown.append(item->findChild<QLabel*>(QStringLiteral("countryName"))->text());
    // Children are found in no row order, so the names are sorted and the expected list is
    // alphabetical.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Austria"), QStringLiteral("Czechia"), QStringLiteral("Germany"),
                                  QStringLiteral("Switzerland")}));
    // The box selects the first row when it gets its model; in territory order that is Austria,
    // although the popup was never clicked.
    EXPECT_EQ(box.currentData(Qt::UserRole).toString(), QStringLiteral("43"));
    box.hidePopup();
    // Called while the box and its viewport, the parent of the item widgets, still exist.
    delegate.clearWidgets();
}
} // namespace
