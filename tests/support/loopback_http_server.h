// Test support: a small HTTP/1.1 server on 127.0.0.1, served from the test's own event loop. Each
// GET is answered by its path from a table of canned answers (unknown paths get 404); an answer
// marked silent accepts the request and never replies. It counts the requests of each path, so a
// test can tell a fresh request from a cached one. Main thread only.
#pragma once

#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <vector>

namespace lumavex::testing {

class LoopbackHttpServer : public QObject {
 public:
  struct Answer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QByteArray extraHeaders;  // whole lines, each ending in "\r\n"
    bool silent = false;      // accept, read, never answer
  };

  LoopbackHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      }
    });
  }

  bool isListening() const { return server_.isListening(); }
  void answer(const QString& path, Answer answer) { answers_[path] = std::move(answer); }
  // "http://127.0.0.1:PORT/" and the address of a path on it.
  QUrl baseURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }
  QUrl url(const QString& path) const { return baseURL().resolved(QUrl(path)); }
  int requestCount(const QString& path) const { return requests_.value(path); }

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& pending = buffers_[socket];
    pending += socket->readAll();
    if (!pending.contains("\r\n\r\n")) return;
    const QList<QByteArray> requestLine = pending.left(pending.indexOf("\r\n")).split(' ');
    buffers_.remove(socket);
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    requests_[path] += 1;
    Answer reply;
    if (answers_.contains(path)) {
      reply = answers_.value(path);
    } else {
      reply = Answer{404, "text/html", "<html><body>Not Found</body></html>", {}, false};
    }
    if (reply.silent) return;  // the socket stays open and says nothing
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    response += reply.extraHeaders;
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    socket->disconnectFromHost();
  }

  static QByteArray reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 302: return "Found";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  QTcpServer server_;
  QMap<QString, Answer> answers_;
  QMap<QString, int> requests_;
  QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace lumavex::testing
