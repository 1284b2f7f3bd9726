// What a rich-text document makes of markup, for the rows and fuzz targets that check what a label would show.
#pragma once

#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace softphone_test
{
// The text a document shows, its paragraphs joined by line feeds, the targets of its links (one per run of linked
// text: a link over several paragraphs is one) and whether it holds a picture.
struct ShownRichText
{
    QString text;
    QStringList targets;
    bool hasImage = false;
};

inline ShownRichText readRichText(const QString& markup)
{
    QTextDocument document;
    document.setHtml(markup);
    ShownRichText shown;
    QString previous;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            shown.text += QLatin1Char('\n');
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                shown.hasImage = true;
            shown.text += fragment.text();
            const QString target = fragment.charFormat().anchorHref();
            if (!target.isEmpty() && target != previous)
                shown.targets.append(target);
            previous = target;
        }
    }
    return shown;
}

// The text layout's document needs the application's fonts: one offscreen application for a fuzz target's whole run,
// never destroyed, since Qt's own statics go before those of the program at its exit.
inline void ensureOffscreenApplication()
{
    static QGuiApplication* application = nullptr;
    if (application)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
}
} // namespace softphone_test
