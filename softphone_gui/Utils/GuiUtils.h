// Small text and state helpers that several screens share.
#pragma once

#include "core/qor_array_ref.h"

#include <QLocale>
#include <QString>

class QDateTime;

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
