// The text of a chat message, with its web, SIP and telephone links.
#pragma once

#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QWidget>

class QFontMetrics;
class QTextCursor;
class QTextDocument;
class QTextOption;

// Lays its document out at the widest measured line, or at the width its owner allows when a line is wider, fixes its
// height from the rows that gives, colours the words that are whole web addresses or "tel:", "sip:" and "sips:"
// addresses in `linkColor`, underlines the one under the pointer and reports a release over one as `onRegularLink` or
// `onSipLink` with its text. Main thread; owned by its parent.
class MessageLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString linkColor READ linkColor WRITE setLinkColor NOTIFY styleSheetChanged)

public:
    // A link found in the text: the range of its characters in the plain text, in UTF-16 units.
    struct Link
    {
        enum Kind
        {
            Regular = 0,
            Sip = 1,
        };
        int kind = Regular;
        int start = 0;
        int end = 0;
        QString text;
    };

    explicit MessageLabel(QWidget* parent = nullptr);
    ~MessageLabel() override;

    QString linkColor() const { return mLinkColor; }
    void setLinkColor(const QString& color);
    // The width the owner allows the text; nothing happens when it equals the one before.
    void setAvailableWidth(int width);

    // The message: its lines measured in the label's font, its links found and the label laid out again.
    void setText(const QString& text);
    // The document that lays the message out.
    const QTextDocument* document() const { return mDocument; }
    const QList<Link>& links() const { return mLinks; }
    int textWidth() const { return mTextWidth; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

signals:
    void onRegularLink(QString action_url);
    void onSipLink(QString action_url);
    void styleSheetChanged();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyLinkColor();
    void detectLinks();
    void measureLines();
    void updateLayout();
    // The document position under the point; -1 off the text.
    int positionAt(const QPointF& point) const;

    int mAvailableWidth = 0;
    int mPreviousAvailableWidth = 0;
    int mTextWidth = 0;
    int mHeight = 0;
    QList<int> mLineWidths;
    QList<Link> mLinks;
    QTextCharFormat mNormalFormat;
    QTextCharFormat mHoverFormat;
    QTextCursor* mCursor;
    QTextOption* mTextOption;
    QFontMetrics* mFontMetrics;
    QTextDocument* mDocument;
    QString mLinkColor;
};
