// The build's embedded initial screen document read into the shared settings of the sign-in screens.
#pragma once

#include "Provisioning/Provisioning_InitialScreen.h"

#include <QString>

#include <memory>

// Reads an initial screen document through Qt's file access. Main thread; holds nothing, its callers own what it
// makes.
namespace InitialScreenLoader
{
// ":/Provisioning/Resources/Xml/initialscreen.xml", the document this build carries.
QString embeddedPath();
// The settings of the document at the path (a resource or a file); null when it cannot be read or parsed, or its
// root has no name, text, children or attributes.
std::shared_ptr<const Softphone::Provisioning::InitialScreen> load(const QString& path = embeddedPath());
} // namespace InitialScreenLoader
