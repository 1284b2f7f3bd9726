// A pill-shaped button that names one contact source and can be selected.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui
{
class ContactSourceButton;
}

// The source's title in a rounded outline: filled with the theme's primary colour while selected, outlined while the
// mouse is over it, and plain otherwise. A left press reports the button. Main thread; owned by its parent.
class ContactSourceButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected)

public:
    explicit ContactSourceButton(QWidget* parent = nullptr);
    ~ContactSourceButton() override;

    void setTitle(const QString& title);
    QString title() const;
    bool isSelected() const { return mSelected; }
    // The look follows at once.
    void setSelected(bool selected);

signals:
    void onContactSourceSelected(ContactSourceButton* sourceButtonClicked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyStyle(bool hovered);

    std::unique_ptr<Ui::ContactSourceButton> ui;
    bool mSelected = false;
};
