#include "portal_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "Paths.h"
#include "stop_signal.h"

namespace lumavex::mirror {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// SelectSources: what may be shared, how the cursor is shown, how long permission lasts.
constexpr uint32_t kSourceMonitor = 1, kSourceWindow = 2;
constexpr uint32_t kCursorHidden = 1, kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;

// Receives the Response signal of one Request object.
class ResponseWaiter : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  uint32_t code = 2;
  QVariantMap results;
 public slots:
  void onResponse(uint response, const QVariantMap& values) {
    done = true;
    code = response;
    results = values;
  }
};

// Signals are delivered by the Qt event loop, which needs an application object; the sender
// has none of its own, so the first portal session makes one that lives until the process ends.
// True when it made one; a program with an application object of its own (lumavex-cli) ends Qt
// in its own order, as for its other uses of the bus.
bool ensure_event_loop() {
  if (QCoreApplication::instance()) return false;
  static int argc = 1;
  static char name[] = "lumavex-mirror";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
  return true;
}

std::string text(const QString& s) { return s.toStdString(); }

// In the sender, which has no application object of its own, Qt's D-Bus thread keeps
// dispatching what the bus sends while the process's statics are being destroyed at exit (it is
// stopped by one of them), and a message that arrives then is turned
// into types whose registry is already gone: Qt printed "Trying to construct an instance of an
// invalid type" after the sender's own last line. Once the bus has been used, the process ends
// at exit with its status and its output flushed, before any of Qt's statics is destroyed; the
// handler is registered after the bus's own, so it runs before them. Nothing the sender needs
// is left to those destructors: its session, stream and files are closed before main returns.
void end_before_qt_statics_at_exit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  on_exit(
      [](int status, void*) {
        std::fflush(nullptr);
        ::_exit(status);
      },
      nullptr);
}

std::optional<QVariant> portal_property(QDBusConnection& bus, const QString& name, std::string& error) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get.setArguments({kScreenCast, name});
  const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    error = "the screen-cast portal is not available (" + text(reply.errorName()) + ": " +
            text(reply.errorMessage()) + ")";
    return std::nullopt;
  }
  return reply.arguments().first().value<QDBusVariant>().variant();
}

// Calls a ScreenCast method that answers through a Request object and waits for the answer:
// the results, or nothing with `error` (cancelled, failed, or a stop signal while waiting).
std::optional<QVariantMap> request(QDBusConnection& bus, const QString& method, QList<QVariant> arguments,
                                   QVariantMap options, const std::string& step, std::string& error) {
  static int counter = 0;
  const QString token = QStringLiteral("lumavex%1_%2").arg(getpid()).arg(++counter);
  options.insert(QStringLiteral("handle_token"), token);
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  QString path = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  // Listen before calling: the answer may come before the call's reply.
  ResponseWaiter waiter;
  const char* slot = SLOT(onResponse(uint, QVariantMap));
  if (!bus.connect(kService, path, kRequest, QStringLiteral("Response"), &waiter, slot)) {
    error = "cannot listen for the screen-cast portal's answers (" + text(bus.lastError().message()) + ")";
    return std::nullopt;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
  arguments << options;
  call.setArguments(arguments);
  const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter, slot);
    error = "the screen-cast portal refused " + step + " (" + text(reply.errorName()) + ": " +
            text(reply.errorMessage()) + ")";
    return std::nullopt;
  }
  // Portals older than the handle token answer on a path of their own choosing.
  const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
  if (handle != path && !waiter.done) {
    bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter, slot);
    bus.connect(kService, handle, kRequest, QStringLiteral("Response"), &waiter, slot);
    path = handle;
  }
  // The Start dialog waits for the person: no deadline, but a stop signal ends the wait.
  QTimer wake;
  wake.start(100);
  while (!waiter.done && !StopSignal::requested())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter, slot);
  if (!waiter.done) {
    bus.call(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")), QDBus::Block,
             2000);
    error = "stopped while waiting for the screen-cast portal";
    return std::nullopt;
  }
  if (waiter.code == kResponseCancelled) {
    error = "screen sharing was cancelled";
    return std::nullopt;
  }
  if (waiter.code != 0) {
    error = "the screen-cast portal could not " + step;
    return std::nullopt;
  }
  return waiter.results;
}

// A stream's "size" property, (ii): its width and height in pixels; nothing when the portal left
// it out (it is optional) or gave no positive size.
std::optional<StreamSize> stream_size(const QVariantMap& properties) {
  const QVariant value = properties.value(QStringLiteral("size"));
  if (!value.canConvert<QDBusArgument>()) return std::nullopt;
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QLatin1String("(ii)")) return std::nullopt;
  int width = 0, height = 0;
  argument.beginStructure();
  argument >> width >> height;
  argument.endStructure();
  if (width <= 0 || height <= 0) return std::nullopt;
  return StreamSize{width, height};
}

std::string read_token(const std::string& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

// Written to a new file and renamed over the old one, readable by the owner only.
void write_token(const std::string& file, const std::string& token) {
  const std::string temporary = file + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

std::string default_restore_token_file() { return configDirectory() + "/screencast-restore-token"; }

std::unique_ptr<PortalSession> PortalSession::start(const std::string& token_file, std::string& error) {
  const bool own_application = ensure_event_loop();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (own_application) end_before_qt_statics_at_exit();
  if (!bus.isConnected()) {
    error = "the screen-cast portal is not available: no D-Bus session bus";
    return nullptr;
  }
  const auto version = portal_property(bus, QStringLiteral("version"), error);
  if (!version) return nullptr;
  const auto source_types = portal_property(bus, QStringLiteral("AvailableSourceTypes"), error);
  const auto cursor_modes = portal_property(bus, QStringLiteral("AvailableCursorModes"), error);
  if (!source_types || !cursor_modes) return nullptr;

  auto session = std::unique_ptr<PortalSession>(new PortalSession);
  const QString session_token = QStringLiteral("lumavex%1").arg(getpid());
  auto created =
      request(bus, QStringLiteral("CreateSession"), {},
              {{QStringLiteral("session_handle_token"), session_token}}, "create a session", error);
  if (!created) return nullptr;
  session->session_handle_ = text(created->value(QStringLiteral("session_handle")).toString());
  const QDBusObjectPath session_path(QString::fromStdString(session->session_handle_));

  QVariantMap selection;
  const uint32_t types = source_types->toUInt() & (kSourceMonitor | kSourceWindow);
  selection.insert(QStringLiteral("types"), types ? types : kSourceMonitor);
  selection.insert(QStringLiteral("multiple"), false);
  const uint32_t modes = cursor_modes->toUInt();
  if (modes & (kCursorEmbedded | kCursorHidden))
    selection.insert(QStringLiteral("cursor_mode"),
                     (modes & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden);
  // Restore tokens came with version 4 of the interface.
  if (version->toUInt() >= 4) {
    selection.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    if (const std::string token = read_token(token_file); !token.empty())
      selection.insert(QStringLiteral("restore_token"), QString::fromStdString(token));
  }
  if (!request(bus, QStringLiteral("SelectSources"), {QVariant::fromValue(session_path)}, selection,
               "select what to share", error))
    return nullptr;

  auto started = request(bus, QStringLiteral("Start"), {QVariant::fromValue(session_path), QString()}, {},
                         "start sharing", error);
  if (!started) return nullptr;
  if (const QString token = started->value(QStringLiteral("restore_token")).toString(); !token.isEmpty())
    write_token(token_file, text(token));
  const QDBusArgument streams = started->value(QStringLiteral("streams")).value<QDBusArgument>();
  bool found = false;
  streams.beginArray();
  while (!streams.atEnd() && !found) {
    uint node = 0;
    QVariantMap properties;
    streams.beginStructure();
    streams >> node >> properties;
    streams.endStructure();
    session->node_ = node;
    session->size_ = stream_size(properties);
    found = true;
  }
  if (!found) {
    error = "the screen-cast portal shared nothing";
    return nullptr;
  }

  QDBusMessage open =
      QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
  open.setArguments({QVariant::fromValue(session_path), QVariantMap{}});
  const QDBusMessage remote = bus.call(open, QDBus::Block, 30000);
  const auto fd = remote.arguments().value(0).value<QDBusUnixFileDescriptor>();
  if (remote.type() != QDBusMessage::ReplyMessage || !fd.isValid()) {
    error = "the screen-cast portal gave no PipeWire connection (" + text(remote.errorMessage()) + ")";
    return nullptr;
  }
  session->remote_fd_ = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  return session;
}

PortalSession::~PortalSession() {
  if (remote_fd_ >= 0) ::close(remote_fd_);
  if (session_handle_.empty()) return;
  QDBusMessage close = QDBusMessage::createMethodCall(kService, QString::fromStdString(session_handle_),
                                                      QStringLiteral("org.freedesktop.portal.Session"),
                                                      QStringLiteral("Close"));
  QDBusConnection::sessionBus().call(close, QDBus::Block, 2000);
}

}  // namespace lumavex::mirror

#include "portal_session.moc"
