#include "Conversations/TextMessageLabel.h"

TextMessageLabel::TextMessageLabel(QWidget* parent) : QLabel(parent) {}

QSize TextMessageLabel::sizeHint() const
{
    // A signal without a receiver returns a default-constructed value, the invalid size.
    return const_cast<TextMessageLabel*>(this)->fetchMessageLabelSize();
}
