// Fuzzes the links of a message text. The input is the text as UTF-8, malformed bytes replaced. Its markup, read as
// rich text, shows the text up to runs of white space (or, for a text that might be rich text, that text's plain text),
// holds no picture, and links only to addresses that appear in the text as sent (percent-encoded where a quote or
// bracket would end the link).
#include "qor_fuzz_support.h"

#include "Utils/GuiUtils.h"

#include <QGuiApplication>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>

#include <cstdint>
#include <utility>

namespace
{
// The text layout's document needs the application's fonts: one offscreen application for the whole run, never
// destroyed, since Qt's own statics go before those of the program at its exit.
void ensureApplication()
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

// The text as a rich-text document lays it out: runs of white space (line breaks among them) as one blank.
QString asShown(const QString& text)
{
    QString shown = text;
    for (const char16_t breaking : {u'\x2028', u'\x2029'})
        shown.replace(QChar(breaking), QLatin1Char('\n'));
    return shown.simplified();
}

// The text with the characters that a link target percent-encodes so encoded.
QString asTarget(QString text)
{
    const std::pair<char16_t, const char*> encoded[] = {
        {u'<', "%3C"}, {u'>', "%3E"}, {u'"', "%22"}, {u'\'', "%27"}, {u'\n', "%0A"}};
    for (const auto& [c, code] : encoded)
        text.replace(QChar(c), QLatin1String(code));
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool rich = Qt::mightBeRichText(text);
    const QString expected = rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;

    QTextDocument document;
    document.setHtml(GuiUtils::linkify(text));
    QString shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            shown += QLatin1Char('\n');
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QOR_FUZZ_CHECK(!fragment.charFormat().isImageFormat());
            shown += fragment.text();
            const QString target = fragment.charFormat().anchorHref();
            QOR_FUZZ_CHECK(target.isEmpty() || (!rich && asTarget(text).contains(target)));
        }
    }
    QOR_FUZZ_CHECK(asShown(shown) == asShown(expected));
    return 0;
}
