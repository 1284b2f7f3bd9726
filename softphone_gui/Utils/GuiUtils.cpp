// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Platform.h"
#include "Translations/Translations_Service.h"

#include "Utils/GuiUtils.h"

#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QLayout>
#include <QLayoutItem>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace GuiUtils
{
// The leading part has no padding and the later ones have two digits: 65 gives "1:05" and 3725
// gives "1:02:05".
QString formatCallDuration(int seconds)
{
    if (seconds < 0)
        return QString();
    const int hours = seconds / 3600;
    // Evaluated from left to right: 3725 / 60 is 62 whole minutes, and 62 % 60 leaves 2 beyond the
    // hour.
    const int minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest);
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
}

bool isOnText(qor::array_const_ref<char> value)
{
    return value == qor::array_const_ref<char>("1") ||
           QtText::fromUtf8(value).compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0;
}

QLocale applicationLocale()
{
    for (const qor::string& name : Softphone::Platform::preferredLocales()) {
        const QLocale locale(QtText::fromUtf8(name));
        // Qt answers a name it cannot read with its C locale.
        if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage)
            return locale;
    }
    return QLocale(QLocale::English);
}

QString formatEventTime(const QDateTime& eventTime, const QDateTime& now)
{
    const QLocale locale = applicationLocale();
    // Counts calendar days, not spans of 24 hours: an event at 23:59 seen at 00:01 is one day old.
    // A later date gives a negative number and falls through to the bare time.
    const qint64 days = eventTime.date().daysTo(now.date());
    const QString time = locale.toString(eventTime.time(), QLocale::ShortFormat);
    if (days == 1)
        return GuiTranslate::translate("yesterday_at_1", {time});
    if (days > 1)
        return locale.toString(eventTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') + time;
    return time;
}

// Unlike formatCallDuration(), it pads the minutes below an hour too: 65 gives "01:05" here and
// "1:05" there.
QString formatDuration(int seconds)
{
    if (seconds == 0)
        return QStringLiteral("---");
    const auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
    return QString::number(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           twoDigits(seconds % 60);
}
} // namespace GuiUtils

namespace Softphone::Gui
{
bool isMessagingAvailable()
{
    const qor::string mode = PreferenceStorage().readString("showSmsTab");
    // The comparison is exact, so a value in other letter case counts as neither mode and turns
    // messaging off.
    if (mode == qor::array_const_ref<char>("always"))
        return true;
    if (mode != qor::array_const_ref<char>("auto"))
        return false;
    Instance* sdk = Implementation::instance();
    if (!sdk || !sdk->registration)
        return false;
    // One enabled account with messaging is enough; with no enabled account the loop does not run
    // and the answer is false.
    for (const int32_t index : sdk->registration->enabledAccountIndexes())
        if (sdk->registration->isMessagingAvailable(sdk->registration->accountIdAt(index)))
            return true;
    return false;
}
} // namespace Softphone::Gui

QJsonDocument GuiUtils::readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonDocument();
    // A parse error leaves the document null.
    return QJsonDocument::fromJson(file.readAll());
}

namespace
{
// The characters that could open markup, as entities; a line feed as a line break.
QString escapedForLabel(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the characters keeps the entities whole: replacing "&" after "<" had become
    // "&lt;" would give "&amp;lt;".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        case u'"':
            escaped += QLatin1String("&quot;");
            break;
        case u'\'':
            escaped += QLatin1String("&#39;");
            break;
        case u'\n':
            escaped += QLatin1String("<br>");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A link target for a single-quoted attribute. The rich-text reader takes an attribute's characters as they stand
// (an entity stays its letters), so the characters that could end the attribute or open markup are percent-encoded,
// which names the same address.
QString escapedForAttribute(const QString& target)
{
    QString escaped;
    escaped.reserve(target.size());
    for (const QChar c : target) {
        switch (c.unicode()) {
        case u'<':
            escaped += QLatin1String("%3C");
            break;
        case u'>':
            escaped += QLatin1String("%3E");
            break;
        case u'"':
            escaped += QLatin1String("%22");
            break;
        case u'\'':
            escaped += QLatin1String("%27");
            break;
        case u'\n':
            escaped += QLatin1String("%0A");
            break;
        default:
            // An "&" passes unchanged, so a query such as "a=1&b=2" keeps its form.
            escaped += c;
        }
    }
    return escaped;
}
} // namespace

// Finds the links in the raw text and escapes only while the output is put together. Escaping
// first would shift the positions and put entities inside the addresses.
QString GuiUtils::linkify(const QString& text)
{
    // Markup a sender typed is never rendered: its plain text shows, escaped like any other text.
    if (Qt::mightBeRichText(text))
        return escapedForLabel(QTextDocumentFragment::fromHtml(text).toPlainText());

    // After the scheme or the "www" start, the address runs on to the next white space, so port,
    // path and query stay in the link.
    static const QRegularExpression webAddress(QString::fromLatin1(
        R"((((ftp|http|https):\/\/)|(www.))(\w+:{0,1}\w*@)?(\S+)(:[0-9]+)?(\/|\/([\w#!:.?+=&%@!\-\/]))?)"));
    // The "$" ties the address to the end of the searched text, so each piece between web
    // addresses yields at most one, and none if an excluded character such as ")" follows it.
    static const QRegularExpression callAddress(QString::fromLatin1(R"re((tel|sip|sips):[^<>()"'{}]+$)re"));

    // The matches over the text as sent, web addresses first; a call address counts only outside them.
    std::vector<std::pair<qsizetype, qsizetype>> links;
    for (auto it = webAddress.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        links.emplace_back(match.capturedStart(), match.capturedEnd());
    }
    qsizetype from = 0;
    // Taken before the loop appends call addresses to the same vector, so that only web addresses
    // bound the pieces.
    const qsizetype webLinks = qsizetype(links.size());
    for (qsizetype index = 0; index <= webLinks; ++index) {
        const qsizetype to = index < webLinks ? links[size_t(index)].first : text.size();
        // Cutting the text at the next web address gives the "$" its end, and starting at `from`
        // skips the web address before the piece.
        const QRegularExpressionMatch match = callAddress.match(text.left(to), from);
        if (match.hasMatch())
            links.emplace_back(match.capturedStart(), match.capturedEnd());
        if (index < webLinks)
            from = links[size_t(index)].second;
    }
    // The call addresses were appended behind the web ones; the loop below needs ascending
    // positions to copy the text between links. The ranges do not overlap.
    std::sort(links.begin(), links.end());

    QString shown;
    qsizetype at = 0;
    for (const auto& [start, end] : links) {
        shown += escapedForLabel(text.mid(at, start - at));
        const QString target = text.mid(start, end - start);
        // The target is escaped twice from the same raw text, once by the rules of the attribute
        // and once by those of the visible label.
        shown += QLatin1String("<a href='") + escapedForAttribute(target) + QLatin1String("'>") +
                 escapedForLabel(target) + QLatin1String("</a>");
        at = end;
    }
    // The text behind the last link, or the whole text when there was none.
    shown += escapedForLabel(text.mid(at));
    return shown;
}

bool GuiUtils::canSendMessages()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return false;
    const qor::optional<qor::string> id = root->registration->activeAccountId();
    Softphone::Context* context = Softphone::Context::current();
    const Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    // The order matters: `id` and `agents` are tested before they are dereferenced.
    return id && !id->empty() && agents && agents->isMessagingAvailable(*id) && agents->getOutgoingTransport(*id) &&
           agents->getMediaUploadAgent(*id);
}

namespace
{
// The font the message rows are measured in; made once, as its metrics are.
const QFontMetrics& messageFontMetrics()
{
    // Made at the first call rather than at program start, because font metrics need the Qt GUI
    // application to exist.
    static const QFontMetrics metrics(QFont(QStringLiteral("Arial"), 15));
    return metrics;
}
} // namespace

QString GuiUtils::elideText(const QString& text, int width)
{
    return messageFontMetrics().elidedText(text, Qt::ElideMiddle, width);
}

QRect GuiUtils::textBoundingRect(const QString& text, int width)
{
    // The height of 0 does not limit the result, which grows downwards with the wrapped lines.
    return messageFontMetrics().boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text);
}
namespace GuiUtils
{
QMap<QString, QString> supportedLanguages()
{
    QMap<QString, QString> languages;
    const qor::shared_ptr<Softphone::Translations::TranslationService> service =
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>();
    if (!service)
        return languages;
    for (const qor::string& language : service->availableLanguages()) {
        const QString code = QtText::fromUtf8(language);
        // Whole codes are compared, so dropping "fr" keeps "fr-BE".
        if (code == QLatin1String("fr") || code == QLatin1String("pt") || code == QLatin1String("de") ||
            code == QLatin1String("zh"))
            continue;
        QString name = QLocale(code).nativeLanguageName();
        // The first character may be touched only if there is one; Qt gives an empty name for a
        // language it does not know.
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        languages.insert(code, code == QLatin1String("fr-BE") ? QStringLiteral("Français (Belgique)") : name);
    }
    return languages;
}

// Looks at the first preferred locale alone, while applicationLocale() goes on to the next ones.
QLocale defaultLocale()
{
    const qor::array<qor::string> preferred = Softphone::Platform::preferredLocales();
    if (!preferred.empty()) {
        const QLocale first(QtText::fromUtf8(preferred[0]));
        const QMap<QString, QString> languages = supportedLanguages();
        for (auto it = languages.keyBegin(); it != languages.keyEnd(); ++it) {
            const QLocale offered(*it);
            // Qt gives a bare language code its usual country, "es" becoming Spain, so a preferred
            // "es_MX" does not match an offered "es".
            if (offered.language() == first.language() && offered.territory() == first.territory())
                return first;
        }
    }
    return QLocale(QLocale::English);
}
} // namespace GuiUtils

QString GuiUtils::normalizeMessageText(const QString& text)
{
    // Past this check at least one line is not blank, which is what ends both searches below
    // before they leave the list.
    if (text.trimmed().isEmpty())
        return text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto blank = [](const QString& line) { return line.trimmed().isEmpty(); };
    qsizetype first = 0;
    while (blank(lines[first]))
        ++first;
    qsizetype last = lines.size() - 1;
    while (blank(lines[last]))
        --last;
    // Trimmed on both sides; the lines after it keep their indentation.
    QStringList kept{lines[first].trimmed()};
    int blankRun = 0;
    for (qsizetype i = first + 1; i <= last; ++i) {
        // The count starts again at each line with text. Of five blank lines between "hi" and
        // "you" the first four are kept, and the fifth brings the count to 5 and is dropped.
        blankRun = blank(lines[i]) ? blankRun + 1 : 0;
        if (blankRun <= 4)
            kept << lines[i];
    }
    // Only the end is cut, so the last line keeps its indentation when it is not also the first.
    while (!kept.back().isEmpty() && kept.back().back().isSpace())
        kept.back().chop(1);
    return kept.join(QLatin1Char('\n'));
}

void GuiUtils::clearLayout(QLayout* layout)
{
    if (!layout)
        return;
    // Taking an item moves the others up, so index 0 is taken until the layout gives null.
    // takeAt() hands the item over to the caller, hence the delete.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
}

void GuiUtils::deleteChildWidgets(QWidget* widget)
{
    if (!widget)
        return;
    // findChildren() returns a list of its own, so the loop does not depend on the widget's child
    // list staying as it is.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The deletion waits for the event loop; without hiding, the old child could still show
        // beside its replacement until then.
        child->hide();
        child->deleteLater();
    }
}
