// A push button with a themed icon beside a round counter badge (the dial pad's voicemail button).
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

// The icon in "icon" shows `iconUrl`, `iconUrlHover` while hovered and `iconUrlPressed` while pressed, each only when
// its property is set; the badge "counter" shows "VM" until `setCounterText`. The style sheets write the properties
// ("qproperty-..."); a changed value emits `styleSheetChanged`. The counter and shadow properties are stored only.
// Main thread; owned by its parent.
class CounterButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString iconUrl READ iconUrl WRITE setIconUrl NOTIFY styleSheetChanged)
    Q_PROPERTY(QString iconUrlHover READ iconUrlHover WRITE setIconUrlHover NOTIFY styleSheetChanged)
    Q_PROPERTY(QString iconUrlPressed READ iconUrlPressed WRITE setIconUrlPressed NOTIFY styleSheetChanged)
    Q_PROPERTY(QString counterBgColor READ counterBgColor WRITE setCounterBgColor NOTIFY styleSheetChanged)
    Q_PROPERTY(QString counterColor READ counterColor WRITE setCounterColor NOTIFY styleSheetChanged)
    Q_PROPERTY(double shadowOffset READ shadowOffset WRITE setShadowOffset NOTIFY styleSheetChanged)
    Q_PROPERTY(double shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY styleSheetChanged)
    Q_PROPERTY(QString shadowColor READ shadowColor WRITE setShadowColor NOTIFY styleSheetChanged)

public:
    explicit CounterButton(QWidget* parent = nullptr);
    ~CounterButton() override;

    QString iconUrl() const { return mIconUrl; }
    void setIconUrl(const QString& value);
    QString iconUrlHover() const { return mIconUrlHover; }
    void setIconUrlHover(const QString& value);
    QString iconUrlPressed() const { return mIconUrlPressed; }
    void setIconUrlPressed(const QString& value);
    QString counterBgColor() const { return mCounterBgColor; }
    void setCounterBgColor(const QString& value);
    QString counterColor() const { return mCounterColor; }
    void setCounterColor(const QString& value);
    double shadowOffset() const { return mShadowOffset; }
    void setShadowOffset(double value);
    double shadowRadius() const { return mShadowRadius; }
    void setShadowRadius(double value);
    QString shadowColor() const { return mShadowColor; }
    void setShadowColor(const QString& value);

    void setCounterText(const QString& text);
    void setCounterVisible(bool visible);
    // A badge of height h gets a font of 2h/3 pixels and a corner radius of h/2.
    void setCounterSize(const QSize& size);
    // Shows `iconUrl` again, whether set or not, and fixes the icon at the size.
    void setIconLabelSize(const QSize& size);

signals:
    void styleSheetChanged();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void applyIconImage(const QString& image);
    void applyIfSet(const QString& image);
    void store(QString& field, const QString& value);
    void store(double& field, double value);

    QLabel* iconLabel;
    QLabel* counterLabel;
    QString mIconUrl;
    QString mIconUrlHover;
    QString mIconUrlPressed;
    QString mCounterBgColor;
    QString mCounterColor;
    double mShadowOffset = 0;
    double mShadowRadius = 0;
    QString mShadowColor;
    bool mPressed = false;
};
