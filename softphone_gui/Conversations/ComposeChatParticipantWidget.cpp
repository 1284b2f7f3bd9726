// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"

#include "Conversations/ComposeChatParticipantWidget.h"

#include "ApplicationTables.h"
#include "Conversations/ComposeChatModel.h"
#include "Conversations/GroupChatModel.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "ui_ComposeChatParticipantWidget.h"

#include <QDynamicPropertyChangeEvent>
#include <QList>
#include <QMouseEvent>
#include <QStyle>

ComposeChatParticipantWidget::ComposeChatParticipantWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::ComposeChatParticipantWidget)
{
    ui->setupUi(this);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The row filters its own events so that eventFilter() sees changes of its dynamic properties.
    installEventFilter(this);
    ui->displayNameLabel->setElideMode(Qt::ElideRight);
    // Rows follow the shared selection through this signal, so a change made elsewhere updates
    // them too. Qt drops the connection when the row is destroyed.
    connect(GroupChatModel::instance(), &GroupChatModel::groupChatMemebersUpdated, this,
            &ComposeChatParticipantWidget::updateSelected);
}

ComposeChatParticipantWidget::~ComposeChatParticipantWidget()
{
    delete ui;
}

void ComposeChatParticipantWidget::setParticipant(const ComposeChatParticipant& participant)
{
    // Stored before anything else, because updateSelected() at the end looks up this party in the
    // selection.
    mParty = participant.streamParty();
    const QString name = QtText::fromUtf8(mParty.displayName);
    ui->displayNameLabel->setText(name);
    QString picture = participant.avatarPath();
    // Initials need a name with more than digits; a bare number without a picture gets the custom
    // avatar icon. Both branches set the visibility of both widgets, since a recycled row may
    // still show the other one.
    if (picture.isEmpty() && Utils::containsNonDigits(name)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        const QPair<QString, QString> colours = ContactUtils::initialsColorsOfParty(mParty);
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(17, colours.first, 20));
        ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colours.second, 20));
    } else {
        if (picture.isEmpty())
            picture = Utils::customAvatarIcon();
        ui->contactInitialsContainerWidget->hide();
        ui->contactAvatar->show();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, picture, Qt::KeepAspectRatioByExpanding);
    }
    // A reused row still carries the mark of its previous party, and no selection signal comes on
    // rebinding.
    updateSelected();
}

void ComposeChatParticipantWidget::updateSelected()
{
    WidgetUtils::setCustomSelected(this, GroupChatModel::instance()->indexOf(mParty) != -1);
}

void ComposeChatParticipantWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The click changes no mark itself: it only emits a request, and the mark follows when
    // GroupChatModel reports its new members. A request refused at the group limit therefore
    // leaves the row unmarked.
    if (GroupChatModel::instance()->indexOf(mParty) != -1) {
        emit itemDeselected(StreamParty(mParty));
        QWidget::mousePressEvent(event);
        return;
    }
    Softphone::Instance* root = Softphone::Implementation::instance();
    // A party without a contact id skips the lookup. A contact that is not found is treated the
    // same way: the party is selected as it stands.
    const qor::json::dict* contact = !mParty.contactId.empty() && root && root->contacts
                                         ? root->contacts->findContact(mParty.contactSource, mParty.contactId)
                                         : nullptr;
    if (!contact) {
        emit itemSelected(StreamParty(mParty));
        event->accept();
        return;
    }
    QList<ContactEntry> entries;
    for (const qor::json::value& element : contact->get("contactEntries").get_array()) {
        const qor::json::dict& entry = element.get_dict();
        // The same test picks the address in ContactParticipant, so a row and its chooser agree on
        // which entries count.
        if (!ContactParticipant::qualifies(entry))
            continue;
        entries.append(ContactEntry{
            GuiConstants::contactFieldMap.value(QtText::fromUtf8(entry.get("type").get_string())),
            QtText::fromUtf8(entry.get("label").get_string()), QtText::fromUtf8(entry.get("uri").get_string())});
    }
    if (entries.size() == 1) {
        selectContactEntry(entries.front());
    } else if (entries.size() > 1) {
        // Assigning the new chooser deletes the previous one, so a row has at most one. The choice
        // arrives later through the signal and takes the same path as a single entry.
        mContactUriForm = std::make_unique<SelectContactUriForm>(entries, this);
        connect(mContactUriForm.get(), &SelectContactUriForm::onContactEntrySelected, this,
                &ComposeChatParticipantWidget::selectContactEntry);
        mContactUriForm->show();
    }
    QWidget::mousePressEvent(event);
}

void ComposeChatParticipantWidget::selectContactEntry(ContactEntry contactEntry)
{
    // Starts from an empty party, so the name and contact fields of the row are not carried over;
    // whatever is added to the URI comes from the matching.
    StreamParty party;
    party.genericUri = QtText::toUtf8(contactEntry.uri);
    ComposeChatParticipant::matchForActiveAccount(party);
    emit itemSelected(party);
}

bool ComposeChatParticipantWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        // Qt does not apply style sheet rules again when a property they depend on changes, so
        // each child is unpolished and polished anew.
        for (QWidget* child : findChildren<QWidget*>()) {
            child->style()->unpolish(child);
            child->style()->polish(child);
        }
    }
    // The base implementation returns false, so the event still reaches the widget.
    return QWidget::eventFilter(watched, event);
}
