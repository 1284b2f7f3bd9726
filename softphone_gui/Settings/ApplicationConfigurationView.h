// The details view of a settings group: a top bar with back button, title and action buttons over a stack of pages.
#pragma once

#include "Settings/Items/SettingsItemBaseWidget.h"
#include "Settings/SettingsItemDetailsViewBase.h"

class QPushButton;
class QStackedWidget;

namespace Ui
{
class ApplicationConfigurationView;
}

// Holds a group's pages: pages push further pages and pop themselves; the current page's title and its wish for
// action buttons shape the top bar, and pages that take over the action buttons listen to `actionButtonClicked`. It
// holds the settings screen's two storage slots for the pages that live in it. Main thread; owned by the settings
// screen (or a test).
class ApplicationConfigurationView : public SettingsItemDetailsViewBase
{
    Q_OBJECT

public:
    enum ActionButton
    {
        One = 0,
        Two = 1,
        Three = 2,
    };
    Q_ENUM(ActionButton)

    ApplicationConfigurationView(SettingsItemBaseWidget::StorageReference accountStorage,
                                 SettingsItemBaseWidget::StorageReference preferenceStorage, QWidget* parent = nullptr);
    ~ApplicationConfigurationView() override;

    SettingsItemBaseWidget::StorageReference accountStorage() const { return mAccountStorage; }
    SettingsItemBaseWidget::StorageReference preferenceStorage() const { return mPreferenceStorage; }

    // Adds the page on top and makes it current.
    void pushPage(QWidget* page);
    // More than one page on the stack.
    bool canGoBack() const;
    QPushButton* actionButton(ActionButton button) const;
    void setActionButtonVisible(ActionButton button, bool visible);
    void setActionButtonText(ActionButton button, const QString& text);
    // 0 "primary", 1 "secondary", 2 "tertiary": that boolean property set, and the button re-polished.
    void setActionButtonStyle(ActionButton button, int style);
    // Passed on to every page, in stack order.
    void setEditable(bool editable) override;

    QStackedWidget* pages() const { return mPages; }

signals:
    void actionButtonClicked(ApplicationConfigurationView::ActionButton button);

public slots:
    // Removes the current page and deletes it later.
    void on_backButton_clicked();

private slots:
    void on_actionButtonOne_clicked();
    void on_actionButtonTwo_clicked();
    void on_actionButtonThree_clicked();
    void onWidgetRemoved(int index);

private:
    void updateTopBar(QWidget* page);

    SettingsItemBaseWidget::StorageReference mAccountStorage;
    SettingsItemBaseWidget::StorageReference mPreferenceStorage;
    Ui::ApplicationConfigurationView* mForm;
    QStackedWidget* mPages;
};
