// The base of the settings pages that live in a configuration view's stack.
#pragma once

#include "Settings/SettingsItemDetailsViewBase.h"

#include <QString>

class ApplicationConfigurationView;
class DesktopConfigurationStorage;

// One page of the settings: its title, the view hosting it and the view's storage slot. This least form holds no
// description items: the pages that derive from it build their own content. Main thread; owned by its parent (the
// hosting view's stack once pushed).
class ApplicationConfigurationsWidget : public SettingsItemDetailsViewBase
{
    Q_OBJECT

public:
    // The description's name (empty for a page that builds its own content), the hosting view's storage slot, the
    // hosting view (null for a page shown alone) and the parent.
    ApplicationConfigurationsWidget(const QString& descriptionName, DesktopConfigurationStorage** storage,
                                    ApplicationConfigurationView* view, QWidget* parent = nullptr);

    const QString& descriptionName() const { return mDescriptionName; }
    // The translated title the hosting view shows above the page.
    const QString& title() const { return mTitle; }
    ApplicationConfigurationView* hostingView() const { return mView; }

public slots:
    // Whether the hosting view shows its action buttons while this page is current.
    virtual bool hasActionButtons();

protected:
    void setTitle(const QString& title) { mTitle = title; }
    DesktopConfigurationStorage** storage() const { return mStorage; }

private:
    QString mDescriptionName;
    QString mTitle;
    DesktopConfigurationStorage** mStorage;
    ApplicationConfigurationView* mView;
};
