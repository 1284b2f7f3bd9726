// Fuzzes the links of a message text. The input is the text as UTF-8, malformed bytes replaced. Its markup, read as
// rich text, shows the text up to runs of white space (or, for a text that might be rich text, that text's plain text),
// holds no picture, and links only to addresses that appear in the text as sent (percent-encoded where a quote or
// bracket would end the link).
#include "qor_fuzz_support.h"

#include "RichTextReading.h"
#include "Utils/GuiUtils.h"

#include <QString>
#include <QTextDocumentFragment>

#include <cstdint>
#include <utility>

namespace
{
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
    softphone_test::ensureOffscreenApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool rich = Qt::mightBeRichText(text);
    const QString expected = rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;

    const softphone_test::ShownRichText shown = softphone_test::readRichText(GuiUtils::linkify(text));
    QOR_FUZZ_CHECK(!shown.hasImage);
    for (const QString& target : shown.targets)
        QOR_FUZZ_CHECK(!rich && asTarget(text).contains(target));
    QOR_FUZZ_CHECK(asShown(shown.text) == asShown(expected));
    return 0;
}
