// A one-line label that cuts its text on the right and shows the whole text as its tool tip while cut.
#pragma once

#include <QLabel>
#include <QString>

// A label that keeps its own full text (the `QLabel` text stays empty) and paints it on one line at the top left, cut
// on the right with an ellipsis to the label's width; each paint sets the full text as tool tip while it is cut and
// clears the tool tip while it fits. It never gets narrower than six average characters once painted. Main thread;
// owned by its parent.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The tool tip is the text until the next paint decides.
    void setText(const QString& text);
    const QString& fullText() const { return mFullText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mFullText;
};
