// A gesture button whose state icons and icon size come from the style sheets.
#pragma once

#include "Widgets/GesturedButton.h"

#include <QString>

// The keys of keypads, call action bars and list rows. The style sheets set its icons ("qproperty-icon",
// "qproperty-iconHover", "qproperty-iconPressed": a theme icon key, a resource path or a "url(...)" text) and its icon
// size ("qproperty-iconWidth", "qproperty-iconHeight") one at a time; once all three icons are known the button's own
// style sheet holds them, and the size follows once both dimensions are set. The string property "icon" stands in the
// meta-object in place of the button's picture of that name. Main thread; owned by its parent.
class ActionButton : public GesturedButton
{
    Q_OBJECT
    Q_PROPERTY(QString icon READ normalIcon WRITE setNormalIcon NOTIFY styleSheetChanged)
    Q_PROPERTY(QString iconHover READ iconHover WRITE setIconHover NOTIFY styleSheetChanged)
    Q_PROPERTY(QString iconPressed READ iconPressed WRITE setIconPressed NOTIFY styleSheetChanged)
    Q_PROPERTY(int iconWidth READ iconWidth WRITE setIconWidth NOTIFY styleSheetChanged)
    Q_PROPERTY(int iconHeight READ iconHeight WRITE setIconHeight NOTIFY styleSheetChanged)

public:
    explicit ActionButton(QWidget* parent = nullptr);

    // Each write of a value other than the stored one stores it and emits `styleSheetChanged`.
    const QString& normalIcon() const { return mIcon; }
    void setNormalIcon(const QString& icon);
    const QString& iconHover() const { return mIconHover; }
    void setIconHover(const QString& icon);
    const QString& iconPressed() const { return mIconPressed; }
    void setIconPressed(const QString& icon);
    // -1 until set.
    int iconWidth() const { return mIconWidth; }
    void setIconWidth(int width);
    int iconHeight() const { return mIconHeight; }
    void setIconHeight(int height);

signals:
    void styleSheetChanged();

private:
    void applyIcons();

    QString mIcon;
    QString mIconHover;
    QString mIconPressed;
    int mIconWidth = -1;
    int mIconHeight = -1;
};
