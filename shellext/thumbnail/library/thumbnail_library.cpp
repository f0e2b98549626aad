// The shared library TeskThumbnail: the module of the thumbnail class and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/thumbnail/thumbnail_shlext.h"

namespace {

teskcom::Module g_module;

const QList<teskcom::RegistryKeyEntry> &script()
{
    static const auto table = teskshellext::extensionRegistryScript(
        teskshellext::CLSID_TeskThumbnailShlExt, QStringLiteral("Tesk Thumbnail Provider"),
        {teskshellext::ExtensionHandler::ShellExInterface, teskcom::IID_IThumbnailProvider});
    return table;
}

} // namespace

TESK_EXTENSION_ENTRY_POINTS(teskshellext::CTeskThumbnailShlExt, teskshellext::CLSID_TeskThumbnailShlExt, g_module,
                            script())
