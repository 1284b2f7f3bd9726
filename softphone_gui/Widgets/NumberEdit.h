// The number entry line of the keypads, which leaves the editing to its owner.
#pragma once

#include <QLineEdit>

class QKeyEvent;

// A line edit of at most 50 characters that inserts nothing by itself: printable keys, DTMF keys, Backspace, Delete
// and Paste are reported as signals for the owner to act on, while cursor keys, shortcuts other than Paste and keys
// without text keep the line edit's handling. Cut is done by the line edit and reported on release with the bounds
// the selection had at the press. The selection stays visible while another widget has the focus. The key-event
// signals pass the event being handled, for use during the emission only. Main thread; owned by its parent.
class NumberEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit NumberEdit(QWidget* parent = nullptr);

signals:
    void onFocusIn();
    void onFocusOut();
    void onDtmfKeyPressed(QKeyEvent* e);
    void onDtmfKeyReleased(QKeyEvent* e);
    void onKeyPressed(QKeyEvent* e);
    void onBackspacePressed();
    void onDeletePressed();
    void onCut(int start, int end);
    void onPaste();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int mCutStart = 0;
    int mCutEnd = 0;
};
