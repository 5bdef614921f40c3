// The HTTP client against a server of the test's own on loopback: the transport rule, the status,
// content-type and JSON rules, size limits, redirects, the time limit, fresh requests every time,
// and where completions run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "QtApplication.h"
#include "loopback_http_server.h"

namespace lumavex::testing {
namespace {

// Spins the event loop in slices of up to 20 ms, because both the client's completions and the
// loopback server run on it; returns false once the deadline (20 s by default) passes, so callers
// can assert on it instead of hanging.
bool waitFor(const std::function<bool()>& condition, int deadlineMs = 20000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

struct JSONResult {
  // Set by the completion; a missing error means success.
  bool done = false;
  QJsonDocument document;
  std::optional<HttpError> error;
};

// Made before the fixture's members, which need the application's event loop.
struct WithApplication {
  // Being a base class, this is constructed before server_ and client_, which are members; that
  // ordering is what brings the application up first.
  WithApplication() { testApplication(); }
};

class HttpClientTest : public ::testing::Test, private WithApplication {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.isListening()); }

  // The default limit is 1 << 20 = 1,048,576 bytes. The helper checks that the completion never
  // runs inside getJSON itself and then waits for it on the event loop.
  JSONResult getJSON(const QUrl& url, qint64 maxBytes = 1 << 20) {
    JSONResult result;
    client_.getJSON(url, maxBytes, [&result](const QJsonDocument& document, const std::optional<HttpError>& error) {
      result = {true, document, error};
    });
    EXPECT_FALSE(result.done) << "never completes inside the call";
    EXPECT_TRUE(waitFor([&] { return result.done; }));
    return result;
  }

  LoopbackHttpServer server_;
  HttpClient client_;
};

// Plain http passes only for a literal loopback IP, v4 anywhere in 127/8 or [::1]; a host name
// such as localhost is refused even though it usually resolves to loopback.
TEST(HttpClientAddressTest, HttpsEverywherePlainHttpOnlyToALoopbackAddress) {
  struct Case {
    const char* url;
    bool permitted;
  } cases[] = {
      {"https://updates.lumavex.app/LumavexUpdate.json", true},
      {"HTTPS://updates.lumavex.app/", true},
      {"http://127.0.0.1:8080/LumavexUpdate.json", true},
      {"http://127.1.2.3/x", true},
      {"http://[::1]:8080/x", true},
      {"http://localhost:8080/x", false},  // a name, which could resolve anywhere
      {"http://updates.lumavex.app/LumavexUpdate.json", false},
      {"http://10.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"https:///no-host", false},
      {"LumavexUpdate.json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpClient::isPermittedAddress(QUrl(QString::fromLatin1(c.url))), c.permitted) << c.url;
  }
}

TEST_F(HttpClientTest, JSONAnswersAreCheckedForStatusContentTypeAndSyntax) {
  struct Case {
    const char* name;
    LoopbackHttpServer::Answer answer;
    std::optional<HttpError::Kind> error;
    int statusCode;
  } cases[] = {
      {"object", {200, "application/json", R"({"version":"2"})"}, std::nullopt, 0},
      {"array", {200, "application/json", "[1,2]"}, std::nullopt, 0},
      {"with charset", {200, "application/json; charset=utf-8", "{}"}, std::nullopt, 0},
      {"text/json", {200, "text/json", "{}"}, std::nullopt, 0},
      {"text/javascript", {200, "Text/JavaScript", "{}"}, std::nullopt, 0},
      {"another 2xx status", {203, "application/json", "{}"}, std::nullopt, 0},
      {"not found", {404, "application/json", "{}"}, HttpError::Kind::BadStatus, 404},
      {"server error", {500, "application/json", "{}"}, HttpError::Kind::BadStatus, 500},
      {"text/plain with valid JSON", {200, "text/plain", R"({"version":"2"})"}, HttpError::Kind::BadContentType, 0},
      {"no content type", {200, "", "{}"}, HttpError::Kind::BadContentType, 0},
      {"invalid JSON", {200, "application/json", R"({"version": )"}, HttpError::Kind::BadJSON, 0},
      {"empty body", {200, "application/json", ""}, HttpError::Kind::BadJSON, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path, e.g. "with charset" becomes "/with-charset", so its answer does
    // not overwrite an earlier case's.
    const QString path = QStringLiteral("/") + QString::fromLatin1(c.name).replace(' ', '-');
    server_.answer(path, c.answer);
    const JSONResult result = getJSON(server_.url(path));
    // Checking presence first makes the dereferences of result.error below valid.
    ASSERT_EQ(result.error.has_value(), c.error.has_value()) << (result.error ? result.error->localizedDescription.toStdString() : "");
    if (c.error) {
      EXPECT_EQ(result.error->kind, *c.error);
      EXPECT_EQ(result.error->statusCode, c.statusCode);
      EXPECT_FALSE(result.error->localizedDescription.isEmpty());
      // A failed answer leaves the document null even when the body was valid JSON, as in the
      // text/plain case; success only needs a non-null document, which an array like [1,2]
      // satisfies as well.
      EXPECT_TRUE(result.document.isNull());
    } else {
      EXPECT_FALSE(result.document.isNull());
    }
  }
}

TEST_F(HttpClientTest, ErrorTextsNameWhatWentWrong) {
  server_.answer("/plain", {200, "text/plain", "{}"});
  EXPECT_EQ(getJSON(server_.url("/plain")).error->localizedDescription,
            "Request failed: unacceptable content-type: text/plain");
  // "/missing" was never given an answer, so the server replies 404.
  EXPECT_EQ(getJSON(server_.url("/missing")).error->localizedDescription, "Request failed: not found (404)");
}

TEST_F(HttpClientTest, AnAnswerLargerThanTheLimitIsRefused) {
  // The body is the 2000 x's plus four bracket and quote bytes: 2004 bytes. A limit of 1000
  // refuses it, while a limit of exactly 2004 accepts it.
  const QByteArray big = "[\"" + QByteArray(2000, 'x') + "\"]";
  server_.answer("/big", {200, "application/json", big});
  const JSONResult refused = getJSON(server_.url("/big"), 1000);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, HttpError::Kind::TooLarge);
  EXPECT_FALSE(getJSON(server_.url("/big"), big.size()).error) << "exactly at the limit is fine";
}

// A server on a thread of its own that answers one request with a head and then streams forever:
// an endless chunked body, or a header line that never ends. Counts what it sent, so a test can
// tell the client stopped it.
class EndlessServer {
 public:
  // chunks sends proper chunks, each with a size line whose hexadecimal value equals the 65536
  // bytes that follow; oneHugeChunk sends one size line and then bare spaces; header sends an
  // unterminated header value of 'a's.
  enum class Kind { chunks, oneHugeChunk, header };
  explicit EndlessServer(Kind kind) {
    const bool endlessHeader = kind == Kind::header;
    // Binds to loopback with port 0 so the kernel picks a free port, which getsockname reads back
    // for url().
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Accepts only one connection; if none ever comes, the destructor's shutdown makes accept fail
    // and the thread returns.
    thread_ = std::thread([this, endlessHeader, kind] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[4096];
      (void)::recv(client, request, sizeof request, 0);
      const std::string head = endlessHeader ? "HTTP/1.1 200 OK\r\nX-Endless: "
                                             : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n" +
                                                   std::string(kind == Kind::oneHugeChunk ? "fffffffffff\r\n" : "");
      std::string block = kind == Kind::chunks ? "10000\r\n" + std::string(65536, ' ') + "\r\n"
                                               : std::string(65536, endlessHeader ? 'a' : ' ');
      // MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE that
      // would kill the test process.
      bool ok = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      // Runs until a send fails, which ends the loop once the client closes its end, or until the
      // destructor sets stop_.
      while (ok && !stop_) {
        const ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent_ += static_cast<size_t>(n);
      }
      ::close(client);
    });
  }
  // Sets stop_ and shuts the listening socket down to wake a pending accept, then joins the thread
  // before closing the descriptor it uses.
  ~EndlessServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/endless").arg(port_)); }
  size_t sent() const { return sent_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the server thread adds to it while the test thread reads it through sent().
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// The limits hold however the answer is framed: an endless chunked body is cut at the byte
// limit (the client reads no further ahead than it), and an endless header ends with the time
// limit. Either way the server is stopped long before it could fill the memory.
TEST_F(HttpClientTest, EndlessAnswersEndAtTheirLimits) {
  const struct {
    const char* name;
    EndlessServer::Kind kind;
    HttpError::Kind error;
  } cases[] = {
      {"an endless chunked body", EndlessServer::Kind::chunks, HttpError::Kind::TooLarge},
      {"one chunk announced endless", EndlessServer::Kind::oneHugeChunk, HttpError::Kind::TooLarge},
      {"a header that never ends", EndlessServer::Kind::header, HttpError::Kind::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessServer server(c.kind);
    // The 3 s time limit ends only the header case; the chunked cases are meant to hit the 1 << 20
    // byte limit before that.
    client_.setTimeout(std::chrono::milliseconds(3000));
    const JSONResult result = getJSON(server.url(), 1 << 20);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, c.error) << result.error->localizedDescription.toStdString();
    // 256 << 20 is 268,435,456 bytes, 256 times the byte limit; more than that would mean the
    // client kept reading.
    EXPECT_LT(server.sent(), size_t{256} << 20) << "the client read on after its limit";
  }
}

// No server exists under that name, so a refusal here shows the address check ran before anything
// was sent.
TEST_F(HttpClientTest, ANonLoopbackPlainAddressIsRefusedWithoutARequest) {
  const JSONResult result = getJSON(QUrl("http://updates.lumavex.app/LumavexUpdate.json"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, HttpError::Kind::InsecureAddress);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToPermittedAddresses) {
  server_.answer("/target", {200, "application/json", "{}"});
  // The fourth answer field carries raw header lines, each ending in \r\n, and is used here to set
  // Location.
  server_.answer("/to-loopback", {302, "text/html", "", "Location: " + server_.url("/target").toEncoded() + "\r\n"});
  server_.answer("/to-plain-remote", {302, "text/html", "", "Location: http://updates.lumavex.app/x.json\r\n"});
  server_.answer("/to-file", {302, "text/html", "", "Location: file:///etc/passwd\r\n"});

  EXPECT_FALSE(getJSON(server_.url("/to-loopback")).error);
  // The target was requested once, which shows the loopback redirect was followed.
  EXPECT_EQ(server_.requestCount("/target"), 1);
  const JSONResult remote = getJSON(server_.url("/to-plain-remote"));
  ASSERT_TRUE(remote.error);
  EXPECT_EQ(remote.error->kind, HttpError::Kind::InsecureAddress);
  // Qt Network follows no redirect to another kind of address at all: the 302 is the answer.
  const JSONResult file = getJSON(server_.url("/to-file"));
  ASSERT_TRUE(file.error);
  // The error carries the 302 answer itself, because that redirect was not followed.
  EXPECT_EQ(file.error->statusCode, 302);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersEndsWithATimeOut) {
  // The fifth field set to true makes the server hold back its answer, so only the 400 ms time
  // limit can end the request.
  server_.answer("/silent", {200, "application/json", "{}", {}, true});
  client_.setTimeout(std::chrono::milliseconds(400));
  const JSONResult result = getJSON(server_.url("/silent"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, HttpError::Kind::TimedOut);
  EXPECT_EQ(result.error->localizedDescription, "The request timed out.");
}

TEST_F(HttpClientTest, EveryRequestReachesTheServerEvenWhenTheAnswerMayBeCached) {
  server_.answer("/cacheable", {200, "application/json", "{}", "Cache-Control: public, max-age=3600\r\n"});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(getJSON(server_.url("/cacheable")).error);
  // Three requests reach the server even though max-age would allow the second and third to be
  // served from a cache.
  EXPECT_EQ(server_.requestCount("/cacheable"), 3);
}

TEST_F(HttpClientTest, AnHttpsServerWithAnUntrustedCertificateIsRefused) {
  // A server on loopback whose self-signed certificate names 127.0.0.1 correctly: only the
  // certificate checks can refuse it.
  QTemporaryDir dir;
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                            dir.filePath("cert.pem")});
  ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
  QFile certificateFile(dir.filePath("cert.pem"));
  QFile keyFile(dir.filePath("key.pem"));
  ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
  configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
  QSslServer server;
  server.setSslConfiguration(configuration);
  // Counts handshakes the server started, which shows the client did connect and was refused
  // during TLS.
  int handshakes = 0;
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&](QSslSocket*) { ++handshakes; });
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

  // No path is registered on this server; the request is expected to fail during the handshake.
  const JSONResult result = getJSON(QUrl(QStringLiteral("https://127.0.0.1:%1/LumavexUpdate.json").arg(server.serverPort())));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, HttpError::Kind::Network);
  EXPECT_EQ(result.error->localizedDescription,
            "An SSL error has occurred and a secure connection to the server cannot be made.");
  EXPECT_GE(handshakes, 1) << "the refusal came from the handshake, not from a missing server";
}

TEST_F(HttpClientTest, CompletionsRunOnTheMainThread) {
  server_.answer("/ok", {200, "application/json", "{}"});
  bool onMain = false;
  bool done = false;
  client_.getJSON(server_.url("/ok"), 1000, [&](const QJsonDocument&, const std::optional<HttpError>&) {
    // Compared against the application object's thread, which is the thread running the event
    // loop.
    onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    done = true;
  });
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_TRUE(onMain);
}

TEST_F(HttpClientTest, DataComesAsItWasSentAndADestroyedClientNeverCompletes) {
  // Eleven bytes including a NUL; the explicit length keeps the bytes after the NUL, which a plain
  // C string would cut off.
  const QByteArray bytes("\x89PNG\r\n\x1a\n\0\1\2", 11);
  server_.answer("/bytes", {200, "image/png", bytes});
  QByteArray received;
  bool done = false;
  // The 100-byte limit is well above the 11 bytes sent, so this request must succeed.
  client_.getData(server_.url("/bytes"), 100, [&](const QByteArray& data, const std::optional<HttpError>& error) {
    EXPECT_FALSE(error);
    received = data;
    done = true;
  });
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(received, bytes);

  server_.answer("/slow", {200, "image/png", bytes, {}, true});
  bool ran = false;
  {
    // Destroyed at the end of this block while the server is still holding back its answer.
    HttpClient shortLived;
    shortLived.getData(server_.url("/slow"), 100, [&](const QByteArray&, const std::optional<HttpError>&) { ran = true; });
    // Waits until the request has reached the server, so the client is destroyed in the middle of
    // a request rather than before it starts.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount("/slow") == 1; }));
  }
  // Runs the event loop for another 300 ms, giving any late completion from the destroyed client
  // the chance to run and set ran.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumavex::testing
