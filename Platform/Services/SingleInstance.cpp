/*
 * Keeps one running instance per user over a local socket. start() first probes the socket path;
 * if something accepts the connection it drops that probe and sends the request through forward(),
 * otherwise it clears a stale socket file, listens, and acceptConnections() answers each later
 * request and passes valid types to the stored handler. Client and listener share one line format,
 * kPrefix plus a type and a newline, capped at kMaxRequest bytes, and both sides check the type
 * with isValidShortcutType. server_ holds the listener until destruction.
 */
#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdio>
#include <cstdlib>

#include "Log.h"
#include "Paths.h"

constexpr lumavex::Log kLog{"instance"};

namespace lumavex {

namespace {

// Upper bound in bytes on a request line and on an answer; the listener reads at most one byte
// past it so that an overlong line can be noticed.
constexpr qsizetype kMaxRequest = 128;
constexpr size_t kMaxType = 64;
const QByteArray kPrefix = QByteArrayLiteral("shortcut ");

// Asks the kernel for the connecting process's credentials with SO_PEERCRED and compares its uid
// with this process's; a missing descriptor or a failed query counts as another user.
bool samePeerUser(QLocalSocket* socket) {
  struct ucred credentials{};
  socklen_t length = sizeof credentials;
  const int fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

std::string SingleInstance::defaultSocketPath() {
  // Only absolute values are taken; a relative or empty variable falls through to the next choice.
  if (const char* home = std::getenv("LUMAVEX_HOME"); home && home[0] == '/') {
    return std::string(home) + "/instance.socket";
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/lumavex.socket";
  }
  return dataDirectory() + "/instance.socket";
}

// An empty type passes, which is how a start without a quick action asks only to bring the
// instance forward. Example: "record.start_1" passes, "a b" fails on the space, and a 65-character
// type fails on length.
bool SingleInstance::isValidShortcutType(const std::string& type) {
  if (type.size() > kMaxType) return false;
  for (const char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

SingleInstance::SingleInstance(std::string socketPath, int timeoutMs)
    : socketPath_(std::move(socketPath)), timeoutMs_(timeoutMs) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket file
}

// The type is checked before connecting, so a malformed one never reaches the listener.
bool SingleInstance::forward(const std::string& socketPath, const std::string& shortcutType, int timeoutMs) {
  if (!isValidShortcutType(shortcutType)) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kPrefix + QByteArray::fromStdString(shortcutType) + '\n');
  // One deadline covers the write wait and every read below, so several partial reads cannot each
  // wait the full timeout.
  QDeadlineTimer deadline(timeoutMs);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  // Reads until a newline arrives or kMaxRequest bytes are in; a timeout breaks out with whatever
  // came, and anything but exactly "ok\n", including "refused\n", counts as failure.
  while (!answer.contains('\n') && answer.size() < kMaxRequest) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) break;
    answer += socket.read(kMaxRequest - answer.size());
  }
  return answer == "ok\n";
}

SingleInstance::Role SingleInstance::start(const std::string& shortcutType, Handler handler) {
  const QString path = QString::fromStdString(socketPath_);
  {
    QLocalSocket probe;
    probe.connectToServer(path);
    // A successful connection means an instance is listening; the probe carries no request and is
    // dropped at once.
    if (probe.waitForConnected(timeoutMs_)) {
      probe.abort();
      // A type the listener would refuse still brings the running instance forward.
      std::string type = shortcutType;
      if (!isValidShortcutType(type)) {
        kLog("not a quick action type; only bringing the running instance forward");
        type.clear();
      }
      if (forward(socketPath_, type, timeoutMs_)) return Role::Forwarded;
      kLog("the running instance at %s did not take the request", socketPath_.c_str());
      return Role::Failed;
    }
  }
  // Nobody answers: a socket file left by an instance that died is removed before listening.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  // UserAccessOption limits the socket file to the current user; the peer-uid check in
  // acceptConnections applies on top of it.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    kLog("cannot listen on %s: %s", socketPath_.c_str(), qPrintable(server_->errorString()));
    server_.reset();
    return Role::Failed;
  }
  handler_ = std::move(handler);
  acceptConnections();
  return Role::Primary;
}

void SingleInstance::acceptConnections() {
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    // Drains every pending connection on each signal, since one newConnection can stand for
    // several clients.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      // Every accepted socket, refused ones included, is freed once it disconnects.
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!samePeerUser(socket)) {
        kLog("refused a request from another user");
        socket->abort();
        continue;
      }
      // Shared with the readyRead handler so that partial reads accumulate across its calls.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->read(kMaxRequest + 1 - buffer->size());
        // The read above takes at most kMaxRequest + 1 bytes in total, so a buffer over the limit
        // with no newline is an overlong request, while one still at or under it may simply be
        // incomplete.
        const qsizetype newline = buffer->indexOf('\n');
        if (newline < 0) {
          if (buffer->size() > kMaxRequest) socket->disconnectFromServer();  // too long: no answer
          return;
        }
        const QByteArray line = buffer->left(newline);
        // The type is everything between the prefix and the newline; bytes after the newline are
        // ignored. Example: "shortcut \n" yields an empty type, which is valid.
        const std::string type = line.mid(kPrefix.size()).toStdString();
        const bool valid = line.startsWith(kPrefix) && isValidShortcutType(type);
        // The answer is written and flushed, and the socket closed, before the handler runs, so
        // the client's forward() does not wait on the handler's work.
        socket->write(valid ? "ok\n" : "refused\n");
        socket->flush();
        socket->disconnectFromServer();
        if (!valid) {
          kLog("refused a malformed request");
          return;
        }
        if (handler_) handler_(type);
      });
    }
  });
}

}  // namespace lumavex
