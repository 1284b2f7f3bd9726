// The header row of a section of the active calls list.
#pragma once

#include <QString>
#include <QWidget>

namespace Ui
{
class ActiveCallHeaderWidget;
}

// A strip 40 pixels high, at least 310 wide, that shows the section's title in its label "headerTitle"; the
// application style sheet colours it by its class and object names. Main thread; the active calls list holds it
// through a shared pointer, without a Qt parent.
class ActiveCallHeaderWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ActiveCallHeaderWidget(QWidget* parent = nullptr);
    // Deletes the form first, then the widget with its layout and label.
    ~ActiveCallHeaderWidget() override;

    // The section's title, shown as it is.
    void setTitle(QString title);

private:
    Ui::ActiveCallHeaderWidget* ui;
};
