// Font names as PDF files write them.
#pragma once

#include <QByteArray>

namespace teskpdf {

// The name without a subset tag: six capital letters and "+" in front of it.
inline QByteArray stripSubsetTag(const QByteArray &name)
{
    if (name.size() > 7 && name[6] == '+') {
        for (int i = 0; i < 6; ++i)
            if (name[i] < 'A' || name[i] > 'Z')
                return name;
        return name.mid(7);
    }
    return name;
}

} // namespace teskpdf
