// One engine context for a whole process, as the fuzz targets use it: the tests' fakes, a user folder of its own, the
// settings and the key catalogue loaded.
#pragma once

#include "Context_TestParts.h"
#include "PreferenceKeys_TestSettings.h"

#include "Context/Softphone_Context.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"

namespace Registrator::test
{
// Made on first use and kept until the process ends.
inline Softphone::Context& processContext()
{
    static qor::test::temp_folder home;
    static EngineGround ground;
    static Softphone::Context* context = [] {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        Softphone::Context* made = new Softphone::Context(qor::stable_string::intern("fuzz.app"), ground.parts());
        made->createSettings();
        made->createPreferenceKeys();
        made->getSettings()->load();
        return made;
    }();
    return *context;
}
} // namespace Registrator::test
