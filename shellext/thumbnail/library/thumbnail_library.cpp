// The shared library TeskThumbnail: the module of the thumbnail class and its entry points.
#include "shellext/common/extension_registration.h"
#include "shellext/thumbnail/thumbnail_shlext.h"

TESK_EXTENSION_LIBRARY(teskshellext::CTeskThumbnailShlExt, teskshellext::CLSID_TeskThumbnailShlExt,
                       "Tesk Thumbnail Provider",
                       (teskshellext::ExtensionHandler{teskshellext::ExtensionHandler::ShellExInterface,
                                                       teskcom::IID_IThumbnailProvider}),
                       g_module)
