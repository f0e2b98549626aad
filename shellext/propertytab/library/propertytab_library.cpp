// The shared library TeskPropertyTab: the module of the property-page class, its dialog
// template and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/propertytab/propertytab_shlext.h"

TESK_EXTENSION_LIBRARY(teskshellext::CTeskPropertyTabShlExt, teskshellext::CLSID_TeskPropertyTabShlExt,
                       "Tesk Property Sheet Handler",
                       (teskshellext::ExtensionHandler{teskshellext::ExtensionHandler::PropertySheet, {}}), g_module)

namespace {
// The load-time work of the library: its dialog template becomes findable under its instance.
const bool g_loaded = (teskshellext::registerPageTemplate(g_module), true);
} // namespace
