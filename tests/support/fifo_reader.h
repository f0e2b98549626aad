// Reads a named pipe whole on a thread of its own, so that the code under test can open it for
// writing and write to it; take() waits for the writer to close it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <thread>

namespace testsupport {

class FifoReader {
public:
    explicit FifoReader(const QString &path)
        : m_thread([this, path] {
              QFile in(path);
              if (in.open(QIODevice::ReadOnly))
                  m_received = in.readAll();
          })
    {
    }
    ~FifoReader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;

    // Everything written before the writer closed the pipe.
    QByteArray take()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    QByteArray m_received; // made before the thread that fills it
    std::thread m_thread;
};

} // namespace testsupport
