// The settings' details view: a top bar with the back button, the page title and three action buttons over a stack
// of pages.
#pragma once

#include <QWidget>

class ApplicationConfigurationsWidget;
class QLabel;
class QPushButton;
class QStackedWidget;
class ThemedButton;

// Shows the current page of its stack under the top bar; the action buttons are shown only while the current page
// has them, and their press is told to that page through `actionButtonClicked`. Main thread; owned by its parent.
class ApplicationConfigurationView : public QWidget
{
    Q_OBJECT

public:
    enum class ActionButton
    {
        One,
        Two,
        Three
    };
    Q_ENUM(ActionButton)

    explicit ApplicationConfigurationView(QWidget* parent = nullptr);

    QPushButton* actionButton(ActionButton button) const;
    void setActionButtonVisible(ActionButton button, bool visible);
    // Marks the button with the style sheet's property of that name ("primary", "secondary" or "tertiary").
    void setActionButtonStyle(ActionButton button, const char* style);
    void setActionButtonText(ActionButton button, const QString& text);

    // Puts the page on top of the stack and shows its title.
    void pushPage(ApplicationConfigurationsWidget* page);
    // The back button's work: the current page leaves the stack, is closed and deleted; the root page stays.
    void popPage();
    ApplicationConfigurationsWidget* currentPage() const;
    int pageCount() const;

signals:
    void actionButtonClicked(ApplicationConfigurationView::ActionButton button);

private:
    void showCurrentPage();

    ThemedButton* mBackButton;
    QLabel* mTitle;
    QPushButton* mButtons[3];
    QStackedWidget* mStack;
};
