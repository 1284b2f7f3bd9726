#include "Widgets/MessageLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace
{
// A whole word that these accept is a link; case-sensitive.
const QRegularExpressionValidator& webPattern()
{
    static const QRegularExpressionValidator validator(QRegularExpression(QStringLiteral(
        R"((((ftp|http|https):\/\/)|(www.))(\w+:{0,1}\w*@)?(\S+)(:[0-9]+)?(\/|\/([\w#!:.?+=&%@!\-\/]))?)")));
    return validator;
}

const QRegularExpressionValidator& phonePattern()
{
    static const QRegularExpressionValidator validator(
        QRegularExpression(QStringLiteral("(tel|sips?):[^<>()\"'{}]*$")));
    return validator;
}

bool accepts(const QRegularExpressionValidator& validator, QString word)
{
    int position = 0;
    return validator.validate(word, position) == QValidator::Acceptable;
}

// Added to each measured line's width and to the height, in pixels.
constexpr int margin = 10;
} // namespace

MessageLabel::MessageLabel(QWidget* parent)
    : QWidget(parent),
      mCursor(nullptr),
      mTextOption(new QTextOption),
      mFontMetrics(new QFontMetrics(font())),
      mDocument(new QTextDocument(this))
{
    mCursor = new QTextCursor(mDocument);
    mTextOption->setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mDocument->setDefaultTextOption(*mTextOption);
    mNormalFormat.setUnderlineStyle(QTextCharFormat::NoUnderline);
    mNormalFormat.setForeground(QBrush(Qt::blue));
    mHoverFormat.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    mHoverFormat.setUnderlineColor(Qt::blue);
    mHoverFormat.setForeground(QBrush(Qt::blue));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    connect(this, &MessageLabel::styleSheetChanged, this, [this] {
        applyLinkColor();
        detectLinks();
    });
}

MessageLabel::~MessageLabel()
{
    delete mCursor;
    delete mTextOption;
    delete mFontMetrics;
}

void MessageLabel::setLinkColor(const QString& color)
{
    if (color == mLinkColor)
        return;
    mLinkColor = color;
    emit styleSheetChanged();
}

void MessageLabel::applyLinkColor()
{
    const QColor color(mLinkColor);
    mNormalFormat.setForeground(QBrush(color));
    mHoverFormat.setUnderlineColor(color);
    mHoverFormat.setForeground(QBrush(color));
}

void MessageLabel::detectLinks()
{
    mLinks.clear();
    const QString text = mDocument->toPlainText();
    QString word;
    for (int position = 0; position <= text.size(); ++position) {
        const bool end = position == text.size();
        const QChar c = end ? QChar() : text.at(position);
        if (!end && c != QLatin1Char(' ') && c != QLatin1Char('\n')) {
            word.append(c);
            continue;
        }
        if (word.isEmpty())
            continue;
        const int start = position - int(word.size());
        const bool web = accepts(webPattern(), word);
        if (web || accepts(phonePattern(), word)) {
            mCursor->setPosition(start);
            mCursor->setPosition(position, QTextCursor::KeepAnchor);
            mCursor->setCharFormat(mNormalFormat);
            mLinks.append({web ? Link::Regular : Link::Sip, start, position, word});
        }
        word.clear();
    }
}

void MessageLabel::measureLines()
{
    mDocument->setDefaultFont(font());
    delete mFontMetrics;
    mFontMetrics = new QFontMetrics(font());
    mLineWidths.clear();
    for (const QString& line : mDocument->toPlainText().split(QLatin1Char('\n')))
        mLineWidths.append(mFontMetrics->horizontalAdvance(line) + margin);
    std::sort(mLineWidths.begin(), mLineWidths.end());
}

void MessageLabel::setText(const QString& text)
{
    mDocument->setPlainText(text);
    measureLines();
    detectLinks();
    updateLayout();
}

void MessageLabel::updateLayout()
{
    if (mLineWidths.isEmpty())
        return;
    const int widest = mLineWidths.last();
    const int available = mAvailableWidth;
    int rows = int(mLineWidths.size());
    if (widest < available) {
        if (widest < mPreviousAvailableWidth)
            return;
        mTextWidth = widest;
    } else if (available < 100) {
        mTextWidth = widest;
    } else {
        mTextWidth = available;
        for (const int width : mLineWidths)
            rows += width / available + (width > available ? 1 : 0);
        rows -= 1;
    }
    setMinimumWidth(mTextWidth);
    mDocument->setTextWidth(mTextWidth);
    mHeight = rows * mFontMetrics->lineSpacing() + margin;
    setFixedHeight(mHeight);
    mDocument->markContentsDirty(0, mDocument->characterCount());
    updateGeometry();
    update();
}

void MessageLabel::setAvailableWidth(int width)
{
    if (width == mPreviousAvailableWidth)
        return;
    mPreviousAvailableWidth = mAvailableWidth;
    mAvailableWidth = width;
    updateLayout();
}

int MessageLabel::positionAt(const QPointF& point) const
{
    return mDocument->documentLayout()->hitTest(point, Qt::ExactHit);
}

bool MessageLabel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
        updateLayout();
        return true;
    case QEvent::ContentsRectChange:
        updateLayout();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MessageLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        measureLines();
        updateLayout();
    }
    QWidget::changeEvent(event);
}

void MessageLabel::resizeEvent(QResizeEvent* event)
{
    updateLayout();
    QWidget::resizeEvent(event);
}

void MessageLabel::mouseMoveEvent(QMouseEvent* event)
{
    const int position = positionAt(event->position());
    for (const Link& link : std::as_const(mLinks)) {
        mCursor->setPosition(link.start);
        mCursor->setPosition(link.end, QTextCursor::KeepAnchor);
        mCursor->setCharFormat(link.start <= position && position <= link.end ? mHoverFormat : mNormalFormat);
    }
    update();
    QWidget::mouseMoveEvent(event);
}

void MessageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const int position = positionAt(event->position());
    for (const Link& link : std::as_const(mLinks)) {
        if (link.start <= position && position <= link.end) {
            if (link.kind == Link::Sip)
                emit onSipLink(link.text);
            else
                emit onRegularLink(link.text);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void MessageLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    mDocument->drawContents(&painter, QRectF(0, 0, mTextWidth, mHeight));
    painter.end();
    QWidget::paintEvent(event);
}

int MessageLabel::heightForWidth(int) const
{
    QCoreApplication::postEvent(const_cast<MessageLabel*>(this), new QEvent(QEvent::UpdateRequest));
    return mHeight;
}

QSize MessageLabel::sizeHint() const
{
    return {mTextWidth, heightForWidth(mTextWidth)};
}
