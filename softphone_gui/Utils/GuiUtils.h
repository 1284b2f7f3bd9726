// Small text and state helpers that several screens share.
#pragma once

#include "core/qor_array_ref.h"

#include <QLocale>
#include <QMap>
#include <QString>

class QDateTime;
class QRect;

namespace GuiUtils
{
// Whole seconds as "%d:%02d" below an hour and "%d:%02d:%02d" from an hour on; empty for a negative value.
QString formatCallDuration(int seconds);
// A switch's text as the preferences give it is on: "on" in any letter case, or "1".
bool isOnText(qor::array_const_ref<char> value);
// The locale of the screens' display language: the first of the preferred locales that names a language, else
// English.
QLocale applicationLocale();
// An event's time as a row shows it against now: the short time for today (or later), "yesterday_at_1" with it for
// the calendar day before, else the short date, a blank and the short time, all in the application locale.
QString formatEventTime(const QDateTime& eventTime, const QDateTime& now);
// Whole seconds as "---" for 0, "%02d:%02d" below an hour and "%d:%02d:%02d" from an hour on.
QString formatDuration(int seconds);
} // namespace GuiUtils

namespace Softphone::Gui
{
// The preference "showSmsTab": "always" offers messaging, "auto" when an enabled account's agent has a messaging
// transport, anything else not. Main thread; false without a running SDK for "auto".
bool isMessagingAvailable();
} // namespace Softphone::Gui

class QJsonDocument;

namespace GuiUtils
{
// The file read as UTF-8 text and parsed as JSON; a null document when it cannot be opened, is empty or does not
// parse. Any thread.
QJsonDocument readJsonFile(const QString& path);
} // namespace GuiUtils

namespace GuiUtils
{
// A message text as a rich-text label shows it: the text escaped for HTML, each web address (a "http", "https" or
// "ftp" URL, or one starting "www.") and then each "tel", "sip" or "sips" URI wrapped as "<a href='…'>…</a>", and line
// breaks as "<br>". A text that might be rich text shows as its plain text, escaped, without links. Any thread.
QString linkify(const QString& text);
// The active account can send messages with attachments: its agent has a messaging transport configured, an
// outgoing transport and an upload agent for the files. Main thread; false without a running SDK or an active
// account.
bool canSendMessages();
// The text elided in its middle to the width in pixels, as measured in "Arial" at 15 points.
QString elideText(const QString& text, int width);
// The rectangle the text takes laid out in "Arial" at 15 points from (0, 0) and wrapped at words within the width.
QRect textBoundingRect(const QString& text, int width);
// The languages the application offers, language code (as the translations name it, "fr-BE") to display name: each
// language of the translation service but the bare "fr", "pt", "de" and "zh", named by its native language name with
// the first letter in upper case ("fr-BE" is "Français (Belgique)"). Empty without a translation service. Main thread.
QMap<QString, QString> supportedLanguages();
// The first of the system's preferred locales when an offered language has its language and country, else English.
// Main thread.
QLocale defaultLocale();
// A message text as it is sent: an empty or blank text as it is; otherwise the blank lines before the first and after
// the last non-blank line dropped, the first non-blank line trimmed, at most four blank lines of a run kept, and the
// last line's trailing white space removed. Any thread.
QString normalizeMessageText(const QString& text);
} // namespace GuiUtils

namespace GuiUtils
{
// The active account can send messages with attachments: its agent has a messaging transport configured, an
// outgoing transport and an upload agent for the files. Main thread; false without a running SDK or an active
// account.
bool canSendMessages();
} // namespace GuiUtils

class QRect;

namespace GuiUtils
{
// The text elided in its middle to the width in pixels, as measured in "Arial" at 15 points.
QString elideText(const QString& text, int width);
// The rectangle the text takes laid out in "Arial" at 15 points from (0, 0) and wrapped at words within the width.
QRect textBoundingRect(const QString& text, int width);
} // namespace GuiUtils

class QLayout;
class QWidget;

namespace GuiUtils
{
// Takes every item out of the layout and deletes it (spacers and nested layouts go with their items; the widgets
// the items held stay, without a place in the layout); nothing for null.
void clearLayout(QLayout* layout);
// Hides every direct child widget of the widget and deletes it once control is back in the event loop, so that a
// child may be removed from inside its own signal; nothing for null.
void deleteChildWidgets(QWidget* widget);
} // namespace GuiUtils
