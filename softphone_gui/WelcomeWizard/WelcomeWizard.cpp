// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "WelcomeWizard/WelcomeWizard.h"

#include "Utils/QtText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace
{
// Each page with the permission it asks for and its name.
struct PageRow
{
    WelcomeWizard::Page page;
    Softphone::PermissionType kind;
    const char* name;
};
// Each enumerator of Page has one row here, so rowOf finds a match for them all. A page added to
// the enum needs its own row, or rowOf gives it the microphone's permission and name.
constexpr PageRow pageRows[] = {
    {WelcomeWizard::MicrophonePage, Softphone::PermissionType::microphone, "microphone"},
    {WelcomeWizard::CameraPage, Softphone::PermissionType::camera, "camera"},
    {WelcomeWizard::LocationPage, Softphone::PermissionType::location, "location"},
    {WelcomeWizard::NotificationsPage, Softphone::PermissionType::notifications, "notifications"},
    {WelcomeWizard::ContactsPage, Softphone::PermissionType::contacts, "contacts"},
};

const PageRow& rowOf(WelcomeWizard::Page page)
{
    for (const PageRow& row : pageRows)
        if (row.page == page)
            return row;
    return pageRows[0];
}
} // namespace

QList<WelcomeWizard::Page> WelcomeWizard::pagesFor(const qor::array<Softphone::PermissionType>& kinds)
{
    QList<Page> pages;
    // The outer loop sets the order: camera, microphone, camera gives CameraPage then
    // MicrophonePage, the repeat dropped by the contains check.
    for (const Softphone::PermissionType kind : kinds)
        for (const PageRow& row : pageRows)
            if (row.kind == kind && !pages.contains(row.page))
                pages.append(row.page);
    return pages;
}

bool WelcomeWizard::needsShowing(Page page)
{
    if (page == LocationPage)
        return true;
    Softphone::Context* context = Softphone::Context::current();
    Softphone::PermissionManager* permissions = context ? context->getPermissionManager() : nullptr;
    // Without a context or a permission manager the grant can't be read, and the page counts as
    // needing to be shown.
    return !permissions || !permissions->isGranted(rowOf(page).kind);
}

bool WelcomeWizard::shouldShow()
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName("welcomeWizardVersion");
    // An unknown key leaves the text empty, which differs from the current version, so the wizard
    // is due.
    const QString recorded = key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
    return recorded.compare(QLatin1String("WW22062022"), Qt::CaseInsensitive) != 0;
}

WelcomeWizard* WelcomeWizard::show(const QList<Page>& pages, QWidget* parent)
{
    auto* wizard = new WelcomeWizard(pages, parent);
    // The static show of this class hides the inherited one, hence the qualified call.
    wizard->QWidget::show();
    return wizard;
}

WelcomeWizard* WelcomeWizard::showForPermissions(const qor::array<Softphone::PermissionType>& kinds,
                                                 std::function<void()> completion, QWidget* parent)
{
    const QList<Page> pages = pagesFor(kinds);
    WelcomeWizard* wizard = show(pages, parent);
    // The handler runs after this function has returned, so it holds its own copies of the pages
    // and the completion.
    connect(wizard, &WelcomeWizard::wizardClosed, wizard, [pages, completion = std::move(completion)] {
        // Grants are read again at closing time. The location page is skipped because needsShowing
        // is true for it at all times and would block the completion.
        for (const Page page : pages)
            if (page != LocationPage && needsShowing(page))
                return;
        if (completion)
            completion();
    });
    return wizard;
}

bool WelcomeWizard::isShowing()
{
    // The Qt::Window flag makes a wizard top-level even when it has a parent, so this list
    // includes it.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<WelcomeWizard*>(widget) && widget->isVisible())
            return true;
    return false;
}

WelcomeWizard::WelcomeWizard(const QList<Page>& pages, QWidget* parent) : QWidget(parent, Qt::Window), mPages(pages)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    for (const Page page : mPages)
        layout->addWidget(new QLabel(QString::fromLatin1(rowOf(page).name), this));
}

void WelcomeWizard::closeEvent(QCloseEvent* event)
{
    // WA_DeleteOnClose deletes the wizard only after this handler returns, so receivers of the
    // signal still find it alive.
    QWidget::closeEvent(event);
    emit wizardClosed();
}
