// The framed input field of the sign-in screens.
#pragma once

#include <QString>
#include <QWidget>

class QValidator;

namespace Ui
{
class IconLineEdit;
}

// A leading icon, a hidden read-only prefix of at most 4 characters, the text, a small end button and a status icon
// in a frame; the style sheets write its look through the properties ("qproperty-..."), and every changed value
// emits `styleSheetChanged`, which applies them all again. The status icons are stored only. Main thread; owned by its
// parent.
class IconLineEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY styleSheetChanged)
    Q_PROPERTY(QString textColor READ textColor WRITE setTextColor NOTIFY styleSheetChanged)
    Q_PROPERTY(QString border READ border WRITE setBorder NOTIFY styleSheetChanged)
    Q_PROPERTY(QString borderRadius READ borderRadius WRITE setBorderRadius NOTIFY styleSheetChanged)
    Q_PROPERTY(QString editIcon READ editIcon WRITE setEditIcon NOTIFY styleSheetChanged)
    Q_PROPERTY(QString buttonIconNormal READ buttonIconNormal WRITE setButtonIconNormal NOTIFY styleSheetChanged)
    Q_PROPERTY(QString buttonIconHover READ buttonIconHover WRITE setButtonIconHover NOTIFY styleSheetChanged)
    Q_PROPERTY(QString statusErrorIcon READ statusErrorIcon WRITE setStatusErrorIcon NOTIFY styleSheetChanged)
    Q_PROPERTY(QString statusVerifiedIcon READ statusVerifiedIcon WRITE setStatusVerifiedIcon NOTIFY styleSheetChanged)

public:
    explicit IconLineEdit(QWidget* parent = nullptr);
    ~IconLineEdit() override;

    QString backgroundColor() const { return mBackgroundColor; }
    void setBackgroundColor(const QString& value);
    QString textColor() const { return mTextColor; }
    void setTextColor(const QString& value);
    QString border() const { return mBorder; }
    void setBorder(const QString& value);
    // Pixels, digits only.
    QString borderRadius() const { return mBorderRadius; }
    void setBorderRadius(const QString& value);
    QString editIcon() const { return mEditIcon; }
    void setEditIcon(const QString& value);
    QString buttonIconNormal() const { return mButtonIconNormal; }
    void setButtonIconNormal(const QString& value);
    QString buttonIconHover() const { return mButtonIconHover; }
    void setButtonIconHover(const QString& value);
    QString statusErrorIcon() const { return mStatusErrorIcon; }
    void setStatusErrorIcon(const QString& value);
    QString statusVerifiedIcon() const { return mStatusVerifiedIcon; }
    void setStatusVerifiedIcon(const QString& value);

    QString text() const;
    bool isEmpty() const;
    // Emits `editChanged`.
    void setText(const QString& text);
    void setPlaceholderText(const QString& text);
    void setValidator(QValidator* validator);
    void setPasswordMode(bool password);
    void focusInput();
    // The prefix stays hidden until `showPrefix`.
    void setPrefix(const QString& prefix);
    void showPrefix();
    void applyStyle();

signals:
    void buttonPressed();
    void styleSheetChanged();
    void editChanged(QString input);

private:
    void store(QString& field, const QString& value);

    Ui::IconLineEdit* ui;
    QString mBackgroundColor;
    QString mTextColor;
    QString mBorder;
    QString mBorderRadius;
    QString mEditIcon;
    QString mButtonIconNormal;
    QString mButtonIconHover;
    QString mStatusErrorIcon;
    QString mStatusVerifiedIcon;
};
