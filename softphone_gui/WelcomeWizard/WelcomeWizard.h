// The welcome wizard: the pages that ask the user for what the application needs.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_array.h"
#endif

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

// The wizard's pages for permissions and location, shown one after another; a least form that shows its page names.
// Main thread; deleted when closed (its maker sets the parent).
class WelcomeWizard : public QWidget
{
    Q_OBJECT

public:
    enum Page
    {
        MicrophonePage,
        CameraPage,
        LocationPage,
        NotificationsPage,
        ContactsPage,
    };

    // The pages of the kinds in their order, each once; kinds without a page give none.
    static QList<Page> pagesFor(const qor::array<Softphone::PermissionType>& kinds);
    // A permission page needs showing while the platform has not granted its permission; the location page always.
    static bool needsShowing(Page page);
    // The wizard is due while the version it records once the user has been through it ("welcomeWizardVersion"),
    // in any letter case, is not the current one.
    static bool shouldShow();
    // Shows a wizard of the pages over the parent.
    static WelcomeWizard* show(const QList<Page>& pages, QWidget* parent = nullptr);
    // Shows a wizard of the kinds' pages; once it closes with every kind granted by the platform, calls the
    // completion (never otherwise).
    static WelcomeWizard* showForPermissions(const qor::array<Softphone::PermissionType>& kinds,
                                             std::function<void()> completion, QWidget* parent = nullptr);
    // Whether a wizard is on screen.
    static bool isShowing();

    const QList<Page>& pages() const { return mPages; }

signals:
    void wizardClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WelcomeWizard(const QList<Page>& pages, QWidget* parent);

    QList<Page> mPages;
};
