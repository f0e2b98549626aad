// Writing decoded bilevel rows as a binary PBM, shared by the fax and jbig2 subcommands.
#pragma once

#include "probe.h"

#include <QByteArray>
#include <QFile>

namespace teskprobe {

// Writes "P4\n<width> <height>\n" and the rows (1 = black). On failure reports it on standard
// error and returns false.
inline bool writePbm(const QString &path, int width, qsizetype height, const QByteArray &rows)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err(QStringLiteral("cannot write '%1'\n").arg(path));
        return false;
    }
    out.write(QStringLiteral("P4\n%1 %2\n").arg(width).arg(height).toLatin1());
    out.write(rows);
    return true;
}

} // namespace teskprobe
