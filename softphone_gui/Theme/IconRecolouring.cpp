// The recoloured copies of the built-in icons in the prepared folder, written from the theme's colours of the moment.
#include "Theme/Resources.h"

#include "Theme/RecolourTable.h"

#include "Utils/QtText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>

#include <array>

namespace
{
const QString mainPlaceholder = QStringLiteral("#7A7C7E");
const QString secondPlaceholder = QStringLiteral("#E2DAF4");

using RecolourTable::Taken;

static_assert(std::size(RecolourTable::rows) == 147);

using Replacements = QList<QPair<QString, QString>>;

// The source's text with each placeholder in turn replaced (case-sensitive), written whole over the target; nothing
// is written when either cannot be opened.
void writeReplaced(const QString& source, const QString& target, const Replacements& replacements)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return;
    QString text = QString::fromUtf8(input.readAll());
    for (const auto& [placeholder, colour] : replacements)
        text.replace(placeholder, colour, Qt::CaseSensitive);
    QFile output(target);
    if (output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        output.write(text.toUtf8());
}
} // namespace

void Resources::recolorIcon(QString source, QString targetName, QMap<QString, QString> replacements)
{
    checkThread("Resources::recolorIcon");
    Replacements ordered;
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
        ordered.append({it.key(), it.value()});
    writeReplaced(source, QDir(QtText::fromPath(preparedFolder())).filePath(targetName), ordered);
}

void Resources::recolorKeypadIcon(QString source, QString targetName, QString border, QString background,
                                  QString content)
{
    checkThread("Resources::recolorKeypadIcon");
    // In this order: a frame colour that is itself the face placeholder becomes the face colour.
    writeReplaced(source, QDir(QtText::fromPath(preparedFolder())).filePath(targetName),
                  {{QStringLiteral("#FF0000"), border},
                   {QStringLiteral("#00FF00"), background},
                   {QStringLiteral("#0000FF"), content}});
}

void Resources::recolorKeypadIcons()
{
    checkThread("Resources::recolorKeypadIcons");
    struct State
    {
        const char* name;
        QString border;
        QString background;
        QString content;
    };
    const std::array<State, 3> states = {{
        {"default", colorValue(QStringLiteral("desktopth_color_keypad_digits_border_default")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_bg_default")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_content_default"))},
        {"hovered", colorValue(QStringLiteral("desktopth_color_keypad_digits_border_hovered")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_bg_hovered")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_content_hovered"))},
        {"selected", colorValue(QStringLiteral("desktopth_color_keypad_digits_border_selected")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_bg_selected")),
         colorValue(QStringLiteral("desktopth_color_keypad_digits_content_selected"))},
    }};
    QStringList keys;
    for (int digit = 0; digit <= 9; ++digit)
        keys.append(QString::number(digit));
    keys << QStringLiteral("asterisk") << QStringLiteral("pound");
    for (const QString& key : keys) {
        const QString source =
            QStringLiteral(":/Images/Resources/Images/Keypad/desktopth_icon_keypad_key_%1.svg").arg(key);
        for (const State& state : states)
            recolorKeypadIcon(source,
                              QStringLiteral("desktopth_icon_keypad_key_%1_%2.svg").arg(key, QLatin1String(state.name)),
                              state.border, state.background, state.content);
    }
}

void Resources::recolorProvisioningIcons()
{
    checkThread("Resources::recolorProvisioningIcons");
    const QString hint = colorValue(QStringLiteral("desktopth_color_text_input_hint"));
    QMap<QString, QString> table;
    for (const char* name : {"user_icon.svg", "passw_icon.svg", "phone_icon.svg", "show_icon.svg"})
        table.insert(QLatin1String(name), hint);
    table.insert(QStringLiteral("show_icon_hover.svg"), colorValue(QStringLiteral("desktopth_color_text_input")));
    table.insert(QStringLiteral("close_icon.svg"), colorValue(QStringLiteral("desktopth_color_base_tertiary")));
    table.insert(QStringLiteral("close_icon_hover.svg"),
                 colorValue(QStringLiteral("desktopth_color_base_tertiary_focus")));
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        recolorIcon(QStringLiteral(":/Images/Resources/Images/Icons/") + it.key(), it.key(),
                    {{mainPlaceholder, it.value()}});
}

void Resources::recolorApplicationIcons()
{
    checkThread("Resources::recolorApplicationIcons");
    // A stored colour is the text as the theme wrote it; a key it lacks is kept from now on with an empty text. A
    // resolved one follows a reference written as the key's colour to the colour it names.
    const auto colour = [this](const char* key, Taken taken) {
        const QString name = QLatin1String(key);
        if (taken == Taken::stored)
            return mColors[name];
        const QString text = mColors.value(name);
        return colorValue(text.startsWith(u'@') ? text : name);
    };
    for (const RecolourTable::Row& row : RecolourTable::rows) {
        QMap<QString, QString> replacements = {{mainPlaceholder, colour(row.key, row.taken)}};
        if (row.secondKey)
            replacements.insert(secondPlaceholder, colour(row.secondKey, row.taken));
        mRecolorTable.insert(QLatin1String(row.path), replacements);
    }
    for (auto it = mRecolorTable.cbegin(); it != mRecolorTable.cend(); ++it)
        recolorIcon(it.key(), QFileInfo(it.key()).fileName(), it.value());
}
