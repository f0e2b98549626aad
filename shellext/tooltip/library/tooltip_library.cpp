// The shared library TeskTooltip: the module of the info-tip class and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/tooltip/tooltip_shlext.h"

TESK_EXTENSION_LIBRARY(teskshellext::CTeskTooltipShlExt, teskshellext::CLSID_TeskTooltipShlExt, "Tesk Info Tip Handler",
                       (teskshellext::ExtensionHandler{teskshellext::ExtensionHandler::ShellExInterface,
                                                       teskcom::IID_IQueryInfo}),
                       g_module)
