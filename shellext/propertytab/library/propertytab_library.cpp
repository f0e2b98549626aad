// The shared library TeskPropertyTab: the module of the property-page class, its dialog
// template and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/propertytab/propertytab_shlext.h"

namespace {

teskcom::Module g_module;

const QList<teskcom::RegistryKeyEntry> &script()
{
    static const auto table = teskshellext::extensionRegistryScript(
        teskshellext::CLSID_TeskPropertyTabShlExt, QStringLiteral("Tesk Property Sheet Handler"),
        {teskshellext::ExtensionHandler::PropertySheet, {}});
    return table;
}

// The load-time work of the library: its dialog template becomes findable under its instance.
const bool g_loaded = (teskshellext::registerPageTemplate(g_module), true);

} // namespace

TESK_EXTENSION_ENTRY_POINTS(teskshellext::CTeskPropertyTabShlExt, teskshellext::CLSID_TeskPropertyTabShlExt, g_module,
                            script())
