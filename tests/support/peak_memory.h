// The growth of this process's peak resident memory over a stretch of a test, for checks that
// large data is not held whole. The kernel's peak is reset when the object is made (Linux,
// /proc/self/clear_refs); where it cannot be, isReset() is false and the check is skipped.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstring>

namespace testsupport {

class PeakMemory {
public:
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return;
        clear.close();
        m_start = statusField("VmRSS:");
        m_reset = m_start >= 0;
    }

    bool isReset() const { return m_reset; }

    // Bytes by which the peak has grown over the resident memory at the reset.
    qint64 growth() const { return (statusField("VmHWM:") - m_start) * 1024; }

    // A field of /proc/self/status in KiB, or -1.
    static qint64 statusField(const char *name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

private:
    bool m_reset = false;
    qint64 m_start = 0;
};

} // namespace testsupport
