// A combo box that can refuse the mouse wheel.
#pragma once

#include <QComboBox>

// With `wheelDisabled` set by its form, a wheel turn over the box neither changes the selection nor reaches the page
// around it. Each construction turns the animated opening of combo boxes off for the whole application. Main thread;
// owned by its parent.
class ComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ComboBox(QWidget* parent = nullptr);

    bool wheelDisabled = false;

protected:
    void wheelEvent(QWheelEvent* event) override;
};
