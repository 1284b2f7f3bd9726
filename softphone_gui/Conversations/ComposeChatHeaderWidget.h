// A section header row of the new-chat list.
#pragma once

#include <QString>
#include <QWidget>

namespace Ui
{
class ComposeChatHeaderWidget;
}

// Shows one section's title. GUI thread; made by the compose chat delegate, which shares it while the row shows.
class ComposeChatHeaderWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ComposeChatHeaderWidget(QWidget* parent = nullptr);
    ~ComposeChatHeaderWidget() override;

    void setTitle(const QString& title);
    QString title() const;

private:
    Ui::ComposeChatHeaderWidget* ui;
};
