/*
 * Puts a conversation list beside a stack that shows either the details view or a placeholder. A
 * choice in the list arrives as a signal, binds the stream to the view and raises it; a choice
 * without a stream, a deletion, or the view hiding while it holds no stream raises the
 * placeholder. Opening by key looks the stream up first and then drives the list.
 */
#include "MainWindow/RecentsTabView.h"

#include "Conversations/EventStreamsDelegate.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Widgets/ListViewWithEvents.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

// Members are initialised in the order of their declaration. The placeholder takes the stack as
// its parent, so `mStack` has to stay declared before it, and its text is chosen from the
// parameter because `mType` is not set yet at that point.
RecentsTabView::RecentsTabView(EventStreamType type, QWidget* parent)
    : QWidget(parent),
      mList(new EventStreamsListViewScreen(type, this,
                                           [](EventStreamsModel* model, EventStreamsListViewScreen* screen) {
                                               return std::make_unique<EventStreamsDelegate>(model, screen);
                                           })),
      mDetails(std::make_unique<StreamDetailsViewScreen>(type, nullptr)),
      mStack(new QStackedWidget(this)),
      mPlaceholder(
          new QLabel(GuiTranslate::translate(type == EventStreamType::Calls ? "select_an_item_to_see_history"
                                                                            : "select_a_chat_to_see_history_and_start"),
                     mStack)),
      mType(type)
{
    setObjectName(QStringLiteral("RecentsTabView"));
    mPlaceholder->setObjectName(QStringLiteral("emptyDetailsLabel"));
    mPlaceholder->setAlignment(Qt::AlignCenter);
    mPlaceholder->setWordWrap(true);
    mStack->addWidget(mPlaceholder);
    // The stack becomes the view's Qt parent here although `mDetails` owns it; the destructor
    // undoes this.
    mStack->addWidget(mDetails.get());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mList);
    layout->addWidget(mStack, 1);

    connect(mList, &EventStreamsListViewScreen::eventStreamsListViewOnEventStreamSelected, this,
            &RecentsTabView::onEventStreamsListViewOnEventStreamSelected);
    // For a list view of another class the cast gives null and the click connection is left out.
    if (auto* rows = qobject_cast<ListViewWithEvents*>(mList->listView()))
        connect(rows, &ListViewWithEvents::onLeftMouseClicked, mList, &EventStreamsListViewScreen::onItemSelected);
    connect(mList, &EventStreamsListViewScreen::eventStreamListReloaded, mDetails.get(),
            &StreamDetailsViewScreen::refreshStreamInfo);
    connect(mList, &EventStreamsListViewScreen::eventStreamListOnCurrentStreamDeleted, this, [this] {
        mDetails->onCurrentStreamDeleted();
        showPlaceholder();
    });
    connect(mList, &EventStreamsListViewScreen::contactCreationRequest, this, &RecentsTabView::contactCreationRequest);
    connect(mList, &EventStreamsListViewScreen::blfStatusChanged, mDetails.get(),
            &StreamDetailsViewScreen::onBlfStatusChanged);
    // The view closes itself once its conversation is deleted from its own menus.
    mDetails->installEventFilter(this);
    showPlaceholder();
}

// The stack holds the view as a Qt child: it is taken out before the view goes.
RecentsTabView::~RecentsTabView()
{
    mStack->removeWidget(mDetails.get());
    // Taking a page out of a stack leaves the stack as its parent, so the parent is cleared as
    // well. `mDetails` then deletes the view when the members go, before the QWidget base deletes
    // the stack.
    mDetails->setParent(nullptr);
}

bool RecentsTabView::showsDetails() const
{
    // Asks the stack and not the widget's visibility, so the answer also holds while the whole tab
    // is hidden.
    return mStack->currentWidget() == mDetails.get();
}

void RecentsTabView::onEventStreamsListViewOnEventStreamSelected(EventStream eventStream, bool)
{
    // The view keeps the stream it was bound to; it is only covered by the placeholder.
    if (!eventStream.stream) {
        showPlaceholder();
        return;
    }
    // Bound before it is raised, so the previous conversation does not come up first.
    mDetails->setEventStream(eventStream);
    mStack->setCurrentWidget(mDetails.get());
}

void RecentsTabView::refresh()
{
    mList->reloadList();
}

bool RecentsTabView::showsStream(const QString& streamKey) const
{
    const EventStream* shown = mDetails->streamItem();
    // The view may still hold a stream behind the placeholder, so a matching key alone is not
    // enough.
    return showsDetails() && shown && shown->streamKey() == streamKey;
}

void RecentsTabView::openStream(const QString& streamKey)
{
    const Softphone::EventHistory::StreamPointer stream =
        Softphone::EventHistory::EventStream::get(QtText::toUtf8(streamKey));
    if (!stream)
        return;
    const EventStream entry(stream, mType);
    mList->selectStream(entry);
    // A conversation the list does not hold (yet) still opens in the view.
    if (!showsDetails())
        onEventStreamsListViewOnEventStreamSelected(entry, false);
}

void RecentsTabView::showPlaceholder()
{
    mStack->setCurrentWidget(mPlaceholder);
}

bool RecentsTabView::eventFilter(QObject* watched, QEvent* event)
{
    // Hide events also come when the tab is hidden or another page is raised. Only a view that no
    // longer holds a stream gives way to the placeholder, so switching tabs keeps an open
    // conversation.
    if (watched == mDetails.get() && event->type() == QEvent::Hide && !mDetails->streamItem())
        showPlaceholder();
    return QWidget::eventFilter(watched, event);
}
