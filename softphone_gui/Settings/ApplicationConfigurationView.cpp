/*
 * Builds the top bar and the page stack, and keeps the bar in step with the page on top. Adding a
 * page, taking one off and changing a button's visibility all end in showCurrentPage(), which
 * works out the title, the back button and the action buttons afresh. What a page wants of a
 * button is kept apart from what is on screen, in the button's dynamic property "shownByPage". The
 * button appears only if that property is true and the current page also asks for action buttons.
 */
#include "Settings/ApplicationConfigurationView.h"

#include "Settings/ApplicationConfigurationsWidget.h"
#include "Utils/GuiTranslate.h"
#include "Widgets/ThemedButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

ApplicationConfigurationView::ApplicationConfigurationView(QWidget* parent)
    : QWidget(parent), mBackButton(nullptr), mTitle(nullptr), mButtons{}, mStack(nullptr)
{
    setObjectName(QStringLiteral("ApplicationConfigurationView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("topBar"));
    auto* bar = new QHBoxLayout(topBar);
    mBackButton = new ThemedButton(topBar);
    mBackButton->setObjectName(QStringLiteral("backButton"));
    const QString back = GuiTranslate::translate("back");
    mBackButton->setToolTip(back);
    mBackButton->setAccessibleName(back);
    bar->addWidget(mBackButton);
    mTitle = new QLabel(topBar);
    mTitle->setObjectName(QStringLiteral("titlePage"));
    bar->addWidget(mTitle, 1);
    const char* names[] = {"actionButtonOne", "actionButtonTwo", "actionButtonThree"};
    for (int i = 0; i < 3; ++i) {
        mButtons[i] = new QPushButton(topBar);
        mButtons[i]->setObjectName(QString::fromLatin1(names[i]));
        mButtons[i]->hide();
        bar->addWidget(mButtons[i]);
        // The lambda keeps its own copy of i, which is also the enum value: a click on mButtons[1]
        // emits Two.
        connect(mButtons[i], &QPushButton::clicked, this, [this, i] { emit actionButtonClicked(ActionButton(i)); });
    }
    layout->addWidget(topBar);
    mStack = new QStackedWidget(this);
    layout->addWidget(mStack, 1);
    connect(mBackButton, &QAbstractButton::clicked, this, &ApplicationConfigurationView::popPage);
    // The stack is still empty here, which gives an empty title and no back button.
    showCurrentPage();
}

QPushButton* ApplicationConfigurationView::actionButton(ActionButton button) const
{
    return mButtons[int(button)];
}

void ApplicationConfigurationView::setActionButtonVisible(ActionButton button, bool visible)
{
    actionButton(button)->setProperty("shownByPage", visible);
    showCurrentPage();
}

void ApplicationConfigurationView::setActionButtonStyle(ActionButton button, const char* style)
{
    QPushButton* target = actionButton(button);
    // Exactly the named property becomes true: "secondary" also clears "primary" and "tertiary". A
    // name outside the three clears them all.
    for (const char* name : {"primary", "secondary", "tertiary"})
        target->setProperty(name, qstrcmp(name, style) == 0);
    // Style sheet rules that select on a property are not applied again when it changes; polishing
    // anew makes the new look appear.
    target->style()->unpolish(target);
    target->style()->polish(target);
}

void ApplicationConfigurationView::setActionButtonText(ActionButton button, const QString& text)
{
    actionButton(button)->setText(text);
}

void ApplicationConfigurationView::pushPage(ApplicationConfigurationsWidget* page)
{
    mStack->addWidget(page);
    // addWidget() makes a page current only when the stack was empty, so later pages need this
    // call. The stack also becomes the page's parent and thereby its owner.
    mStack->setCurrentWidget(page);
    showCurrentPage();
}

void ApplicationConfigurationView::popPage()
{
    // The last page cannot be popped: with two pages one remains, with one or none nothing
    // happens.
    if (mStack->count() < 2)
        return;
    QWidget* leaving = mStack->currentWidget();
    // Only takes the page out of the stack and makes another one current; the page object lives
    // on, so it has to be closed and deleted separately.
    mStack->removeWidget(leaving);
    // Closed (a page may refuse nothing here) and gone once control is back in the event loop.
    leaving->close();
    leaving->deleteLater();
    // The buttons belonged to the page that set them up.
    for (QPushButton* button : mButtons)
        button->setProperty("shownByPage", false);
    // Needs the properties cleared first, since it reads them. The page now on top gets its
    // buttons back only by asking for them again.
    showCurrentPage();
}

ApplicationConfigurationsWidget* ApplicationConfigurationView::currentPage() const
{
    // Null for an empty stack and for a widget of another class; showCurrentPage() then shows no
    // title and no action buttons.
    return qobject_cast<ApplicationConfigurationsWidget*>(mStack->currentWidget());
}

int ApplicationConfigurationView::pageCount() const
{
    return mStack->count();
}

void ApplicationConfigurationView::showCurrentPage()
{
    ApplicationConfigurationsWidget* page = currentPage();
    mTitle->setText(page ? page->title() : QString());
    mTitle->setProperty("rootPage", mStack->count() < 2);
    mBackButton->setVisible(mStack->count() > 1);
    // A page that wants no action buttons hides all of them without touching "shownByPage", so the
    // stored wishes survive.
    const bool buttons = page && page->hasActionButtons();
    for (QPushButton* button : mButtons)
        button->setVisible(buttons && button->property("shownByPage").toBool());
}
