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

    // The resident bytes of the mapping that starts at `start` (its Rss in /proc/self/smaps),
    // or -1 when that cannot be read.
    static qint64 mappingResident(const void *start)
    {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray head = QByteArray::number(quintptr(start), 16) + '-';
        bool inside = false;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            // A mapping's line starts with its address range in lower-case hexadecimal, its
            // fields' lines with a capitalised name.
            const char first = line.isEmpty() ? ' ' : line.front();
            if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f'))
                inside = line.startsWith(head);
            else if (inside && line.startsWith("Rss:"))
                return line.mid(4).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return -1;
    }

private:
    bool m_reset = false;
    qint64 m_start = 0;
};

} // namespace testsupport
