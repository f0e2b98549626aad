// The shared library TeskTooltip: the module of the info-tip class and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/tooltip/tooltip_shlext.h"

namespace {

teskcom::Module g_module;

const QList<teskcom::RegistryKeyEntry> &script()
{
    static const auto table = teskshellext::extensionRegistryScript(
        teskshellext::CLSID_TeskTooltipShlExt, QStringLiteral("Tesk Info Tip Handler"),
        {teskshellext::ExtensionHandler::ShellExInterface, teskcom::IID_IQueryInfo});
    return table;
}

} // namespace

TESK_EXTENSION_ENTRY_POINTS(teskshellext::CTeskTooltipShlExt, teskshellext::CLSID_TeskTooltipShlExt, g_module,
                            script())
