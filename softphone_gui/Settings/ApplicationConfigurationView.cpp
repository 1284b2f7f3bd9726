#include "Settings/ApplicationConfigurationView.h"

#include "Settings/ApplicationConfigurationsWidget.h"
#include "Utils/WidgetUtils.h"

#include "ui_ApplicationConfigurationView.h"

#include <QStackedWidget>
#include <QStyle>

ApplicationConfigurationView::ApplicationConfigurationView(SettingsItemBaseWidget::StorageReference accountStorage,
                                                           SettingsItemBaseWidget::StorageReference preferenceStorage,
                                                           QWidget* parent)
    : SettingsItemDetailsViewBase(parent),
      mAccountStorage(accountStorage),
      mPreferenceStorage(preferenceStorage),
      mForm(new Ui::ApplicationConfigurationView),
      mPages(new QStackedWidget(this))
{
    mForm->setupUi(this);
    connect(mPages, &QStackedWidget::widgetRemoved, this, &ApplicationConfigurationView::onWidgetRemoved);
    mForm->verticalLayout->addWidget(mPages);
    for (ActionButton button : {One, Two, Three})
        setActionButtonVisible(button, false);
    mForm->backButtonContainer->hide();
}

ApplicationConfigurationView::~ApplicationConfigurationView()
{
    delete mForm;
}

QPushButton* ApplicationConfigurationView::actionButton(ActionButton button) const
{
    switch (button) {
    case One:
        return mForm->actionButtonOne;
    case Two:
        return mForm->actionButtonTwo;
    case Three:
        break;
    }
    return mForm->actionButtonThree;
}

void ApplicationConfigurationView::pushPage(QWidget* page)
{
    mPages->addWidget(page);
    mPages->setCurrentWidget(page);
    updateTopBar(page);
}

bool ApplicationConfigurationView::canGoBack() const
{
    return mPages->count() > 1;
}

void ApplicationConfigurationView::setActionButtonVisible(ActionButton button, bool visible)
{
    actionButton(button)->setVisible(visible);
}

void ApplicationConfigurationView::setActionButtonText(ActionButton button, const QString& text)
{
    actionButton(button)->setText(text);
}

void ApplicationConfigurationView::setActionButtonStyle(ActionButton button, int style)
{
    static const char* const styles[] = {"primary", "secondary", "tertiary"};
    if (style < 0 || style > 2)
        return;
    WidgetUtils::setBoolProperty(actionButton(button), styles[style], true);
}

void ApplicationConfigurationView::setEditable(bool editable)
{
    for (int i = 0; i < mPages->count(); ++i)
        if (auto* page = qobject_cast<SettingsItemDetailsViewBase*>(mPages->widget(i)))
            page->setEditable(editable);
}

void ApplicationConfigurationView::on_backButton_clicked()
{
    QWidget* page = mPages->currentWidget();
    if (!page)
        return;
    mPages->removeWidget(page);
    page->deleteLater();
}

void ApplicationConfigurationView::on_actionButtonOne_clicked()
{
    emit actionButtonClicked(One);
}

void ApplicationConfigurationView::on_actionButtonTwo_clicked()
{
    emit actionButtonClicked(Two);
}

void ApplicationConfigurationView::on_actionButtonThree_clicked()
{
    emit actionButtonClicked(Three);
}

void ApplicationConfigurationView::onWidgetRemoved(int index)
{
    QWidget* below = mPages->widget(index - 1);
    if (!below)
        return;
    mPages->setCurrentWidget(below);
    updateTopBar(below);
}

void ApplicationConfigurationView::updateTopBar(QWidget* widget)
{
    auto* page = qobject_cast<ApplicationConfigurationsWidget*>(widget);
    if (!page)
        return;
    WidgetUtils::setBoolProperty(mForm->titlePage, "rootPage", mPages->count() < 2);
    mForm->backButtonContainer->setVisible(mPages->count() > 1);
    if (!page->title().isNull())
        mForm->titlePage->setText(page->title());
    mForm->actionButtonsContainer->setVisible(page->hasActionButtons());
}
