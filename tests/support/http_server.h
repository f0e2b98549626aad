// A small HTTP/1.1 server for tests, on 127.0.0.1 and a free port: answers each request
// with the response arranged for its path (status, body, content type) and records what
// was asked. Runs on the thread's event loop; one request per connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace testsupport {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray body;
};

struct HttpResponse {
    HttpResponse(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
                 bool contentLength = true, QByteArray location = {}, bool stall = false)
        : status(status), body(std::move(body)), contentType(std::move(contentType)), contentLength(contentLength),
          location(std::move(location)), stall(stall)
    {
    }
    int status;
    QByteArray body;
    QByteArray contentType;
    bool contentLength;  // false: no Content-Length, the body ends with the connection
    QByteArray location; // a Location header when not empty (redirects)
    bool stall;          // announce a megabyte more than the body and keep the connection open
};

class HttpServer : public QObject {
public:
    HttpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // "http://127.0.0.1:<port>"
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    // The response for a path (without query); unknown paths get 404.
    void setResponse(const QByteArray &path, const HttpResponse &response) { responses.insert(path, response); }

    // While set, replies are kept back until releaseHeld() sends them (a stalling one then
    // stalls as usual).
    bool holdReplies = false;
    void releaseHeld()
    {
        const QList<Held> held = std::exchange(m_held, {});
        for (const Held &item : held) {
            if (item.socket) {
                item.socket->write(item.reply);
                if (!item.stall)
                    item.socket->disconnectFromHost();
            }
        }
    }

    QList<HttpRequest> requests;

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        qsizetype contentLength = 0;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                contentLength = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headerEnd + 4 + contentLength)
            return;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request{requestLine.value(0), requestLine.value(1), buffer.mid(headerEnd + 4, contentLength)};
        buffers.remove(socket);
        requests.append(request);
        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                    : request.target.indexOf('?'));
        const HttpResponse response = responses.value(path, HttpResponse{404, "not found", "text/plain"});
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status)
                           + " X\r\nContent-Type: " + response.contentType + "\r\n";
        if (response.contentLength)
            reply += "Content-Length: " + QByteArray::number(response.body.size() + (response.stall ? 1000000 : 0))
                     + "\r\n";
        if (!response.location.isEmpty())
            reply += "Location: " + response.location + "\r\n";
        reply += "Connection: close\r\n\r\n" + response.body;
        if (holdReplies) {
            m_held.append({socket, reply, response.stall});
            return;
        }
        socket->write(reply);
        if (!response.stall)
            socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QByteArray, HttpResponse> responses;
    QHash<QTcpSocket *, QByteArray> buffers;
    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray reply;
        bool stall;
    };
    QList<Held> m_held;
};

} // namespace testsupport
