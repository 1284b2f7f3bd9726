// Shows the busy-lamp state of a contact: a state icon and, in the full form, a coloured badge with the state's name.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

class QFrame;
class QLabel;
class QWidget;
class ThemedLabel;

// A busy-lamp state as the engine reports it: kind 0 none, 1 waiting, 2 not found, 3 idle, 4 ringing, 5 on call,
// 6 error; with 4 the text is the address that picks the ringing call up.
struct BlfState
{
    int32_t kind = 0;
    QString text;
};

// Turns the states of one watched entity into its screen's widgets, which the screen owns and outlives the handler
// with. Main thread; a member of its screen, without a Qt parent.
class BlfStatusHandler : public QObject
{
    Q_OBJECT

public:
    BlfStatusHandler();

    // Before `attachWidgets`: only the icon is used.
    void setIconOnly(bool iconOnly) { mIconOnly = iconOnly; }
    // The badge's widgets are kept only in the full form.
    void attachWidgets(ThemedLabel* icon, QObject* reserved, QWidget* badgeContainer, QFrame* badgeFrame,
                       QLabel* badgeText);
    // A state of the kind shown already changes nothing, not even its text.
    void setState(const BlfState& state);

    int32_t currentKind() const { return mKind; }
    const QString& currentText() const { return mText; }

    static QString stateText(const BlfState& state);
    // Ringing, on call and error show a badge.
    static bool showsBadge(const BlfState& state);
    // The preference "enableBlf" is "on" or "1".
    static bool isBlfEnabled();
    // The entity's state as the first account's subscriptions know it, asked only while some account is active;
    // kind 0 without an active account or an entity.
    static BlfState lookUp(const qor::string& entity);

public slots:
    void onSelectedChanged(bool selected);
    void onHoverChanged(bool hovered);

private:
    void highlight(bool on);

    ThemedLabel* mIcon = nullptr;
    QObject* mReserved = nullptr;
    QWidget* mBadgeContainer = nullptr;
    QFrame* mBadgeFrame = nullptr;
    QLabel* mBadgeText = nullptr;
    int32_t mKind = 0;
    QString mText;
    bool mIconOnly = false;
};
