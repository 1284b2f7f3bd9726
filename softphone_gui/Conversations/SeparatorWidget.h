// The row between the events of different days and above the first unread one.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui
{
class SeparatorWidget;
}

// One centred label with a date text or the unread marker, 34 to 100 pixels high; the conversation style sheet
// colours it by its class and object names. Main thread; made without a parent by the events delegate, which owns it.
class SeparatorWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SeparatorWidget(QWidget* parent = nullptr);
    ~SeparatorWidget() override;

    void setText(const QString& text);

private:
    std::unique_ptr<Ui::SeparatorWidget> ui;
};
