// The base of the property page and the info tip: the one selected file.
#pragma once

#include <QString>

namespace teskshellext {

class TeskFileInfoShlExt {
protected:
    QString filePath;
};

} // namespace teskshellext
