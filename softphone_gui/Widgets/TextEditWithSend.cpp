/*
 * Turns a text edit into a composer field: a key press sends, edits or is dropped, and a drop only
 * reports its URLs.
 */
#include "Widgets/TextEditWithSend.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace
{
// The longest text that still takes keys.
constexpr qsizetype longestText = 1000;
} // namespace

TextEditWithSend::TextEditWithSend(QWidget* parent) : QTextEdit(parent)
{
    // Measured after the change, so the input that crosses the limit still goes in: at 1000 units
    // a key is taken, at 1001 the next one is dropped, Backspace included.
    connect(this, &QTextEdit::textChanged, this, [this] { mTooLong = toPlainText().size() > longestText; });
}

void TextEditWithSend::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Tested before the length, so that an overlong text can still be sent; Shift+Return falls
    // through to the base class.
    if (event->key() == Qt::Key_Return && (modifiers == Qt::NoModifier || modifiers == Qt::KeypadModifier)) {
        emit sendTrigger();
        return;
    }
    if (!mTooLong)
        QTextEdit::keyPressEvent(event);
}

void TextEditWithSend::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls())
        emit onFilesDragged(event->mimeData()->urls());
}
