// A tab of the main window's side panel: icon, title and unread-count badge in the theme's colours.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#endif

#include <QString>
#include <QUrl>
#include <QWidget>

namespace Ui
{
class TabButton;
}

// The name of a tab kind: "browser" (0 to 5), "conferencing", "contacts", "keypad", "history", "messages"; "invalid"
// for any other value.
QString tabKindName(int kind);

// One tab of the side panel: its looks (default, hover while not selected, selected) come from the theme's colours and
// the three image keys its style sets, and follow a theme update; a click on it, its button or its badge is
// `buttonClicked()`. Main thread; owned by its Qt parent, the main window's side panel.
class TabButton : public QWidget, public ThemeDelegate
{
    Q_OBJECT
    Q_PROPERTY(int imageWidth READ imageWidth WRITE setImageWidth NOTIFY styleSheetChanged)
    Q_PROPERTY(int imageHeight READ imageHeight WRITE setImageHeight NOTIFY styleSheetChanged)
    Q_PROPERTY(QString defaultImageKey READ defaultImageKey WRITE setDefaultImageKey NOTIFY styleSheetChanged)
    Q_PROPERTY(QString hoverImageKey READ hoverImageKey WRITE setHoverImageKey NOTIFY styleSheetChanged)
    Q_PROPERTY(QString selectedImageKey READ selectedImageKey WRITE setSelectedImageKey NOTIFY styleSheetChanged)

public:
    // An indexed web tab ("browser<index>Tab") with its address template.
    TabButton(int index, const QString& name, const QString& title, const QString& urlTemplate, QWidget* parent);
    // A tab of the kind ("<tabKindName>Tab").
    TabButton(int kind, const QString& name, const QString& title, QWidget* parent);
    ~TabButton() override;

    // Nothing when the state is already the one asked for.
    void setSelected(bool selected);
    // The badge shows any text but the empty one.
    void setNotificationText(const QString& text);

    QString name() const { return mName; }
    QString title() const;
    int kind() const { return mKind; }
    // The address template expanded for the active account, its values percent-encoded; unchanged without one.
    QUrl url() const;

    int imageWidth() const { return mImageWidth; }
    int imageHeight() const { return mImageHeight; }
    QString defaultImageKey() const { return mDefaultImageKey; }
    QString hoverImageKey() const { return mHoverImageKey; }
    QString selectedImageKey() const { return mSelectedImageKey; }
    void setImageWidth(int width);
    void setImageHeight(int height);
    void setDefaultImageKey(const QString& key);
    void setHoverImageKey(const QString& key);
    void setSelectedImageKey(const QString& key);

    void onApplicationThemeUpdated() override;

signals:
    void buttonClicked();
    void styleSheetChanged();

protected:
    // Show, enter, leave and a release outside the button set the look and end there; every other event goes to
    // QWidget::event.
    bool event(QEvent* event) override;

private slots:
    void on_button_clicked();

private:
    TabButton(int kind, const QString& name, const QString& title, const QString& urlTemplate, QWidget* parent,
              const QString& objectName);

    bool isSelected() const;
    void applyImages();
    void applyThemeColors();
    // The tab's own sheet only when one is given.
    void applyLook(const QString* tabSheet, const QString& titleSheet, const QString& image);
    void applyDefaultLook();
    void applySelectedLook();
    void applyHoverLook();

    Ui::TabButton* ui;
    int mKind;
    QString mUrlTemplate;
    QString mName;
    int mImageWidth = 0;
    int mImageHeight = 0;
    QString mDefaultImageKey;
    QString mHoverImageKey;
    QString mSelectedImageKey;
    QString mDefaultImage;
    QString mHoverImage;
    QString mSelectedImage;
    QString mTabSheet;
    QString mTabSelectedSheet;
    QString mTitleDefaultSheet;
    QString mTitleHoverSheet;
    QString mTitleSelectedSheet;
    QString mBadgeSheet;
};
