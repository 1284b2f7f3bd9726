// The provider's terms of use in a web view, and the user's acceptance of them.
#pragma once

#include <QWidget>

#include <memory>

class QCloseEvent;
class QWebEnginePage;
class QWebEngineView;
namespace Ui
{
class EulaScreen;
}

// Loads the "eulaUrl" page, its placeholders filled for the active account, and refuses to close until "eulaAgreed"
// is on. Accepting lets the accounts register, opens the account settings when needed and asks whoever shows the
// screen to go on. Main thread; its opener owns it.
class EulaScreen : public QWidget
{
    Q_OBJECT

public:
    explicit EulaScreen(QWidget* parent = nullptr);
    ~EulaScreen() override;

    QWebEngineView* webView() const { return mView; }

signals:
    void moveToNextPage();

public slots:
    // The acceptance, for the control of whoever shows the screen.
    void on_iagreeButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::EulaScreen> ui;
    // The page is the screen's child, made after the form: the view goes before it.
    QWebEnginePage* mPage = nullptr;
    QWebEngineView* mView = nullptr;
};
