// Collects the Qt warnings emitted while the object lives (one capture at a time).
#pragma once

#include <QStringList>
#include <QtGlobal>

namespace testsupport {

class WarningCapture {
public:
    WarningCapture() : previous(qInstallMessageHandler(&WarningCapture::capture)) { current() = this; }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    // How many captured warnings contain the text.
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &w : warnings)
            n += w.contains(text) ? 1 : 0;
        return n;
    }

    QStringList warnings;

private:
    static WarningCapture *&current()
    {
        static WarningCapture *instance = nullptr;
        return instance;
    }
    static void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (current() && type == QtWarningMsg)
            current()->warnings.append(text);
    }
    QtMessageHandler previous;
};

} // namespace testsupport
