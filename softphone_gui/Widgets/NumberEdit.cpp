#include "Widgets/NumberEdit.h"

#include "Utils/WidgetUtils.h"

#include <QByteArray>
#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>

namespace
{
// Whether the text is empty or one of its UTF-8 bytes is a control character; the bytes of multi-byte characters are
// all 128 or above, so only single-byte characters can match.
bool leftToTheLineEdit(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return bytes.isEmpty() || std::any_of(bytes.begin(), bytes.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 32 || byte == 127;
           });
}
} // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(50);
}

void NumberEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cut)) {
        mCutStart = selectionStart();
        mCutEnd = selectionEnd();
    }
    if (event->matches(QKeySequence::Paste)) {
        emit onPaste();
        event->accept();
        return;
    }
    if (Utils::isDtmfKey(event->key())) {
        emit onDtmfKeyPressed(event);
    } else if (event->key() == Qt::Key_Backspace) {
        emit onBackspacePressed();
        event->accept();
        return;
    } else if (event->key() == Qt::Key_Delete) {
        emit onDeletePressed();
        event->accept();
        return;
    }
    if (leftToTheLineEdit(event->text())) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    emit onKeyPressed(event);
    event->accept();
}

void NumberEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cut)) {
        emit onCut(mCutStart, mCutEnd);
        event->accept();
        return;
    }
    if (Utils::isDtmfKey(event->key()))
        emit onDtmfKeyReleased(event);
    QLineEdit::keyReleaseEvent(event);
}

void NumberEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    emit onFocusIn();
}

void NumberEdit::focusOutEvent(QFocusEvent* event)
{
    const int start = selectionStart();
    const int length = selectionLength();
    QLineEdit::focusOutEvent(event);
    if (start >= 0)
        setSelection(start, length);
    emit onFocusOut();
}
