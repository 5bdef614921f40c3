// The update check's answers: the input is what the maker's server sends back, status line,
// headers and body (chunked or not), served from a loopback server of the target's own to the
// real HTTP client. The manifest request and the icon request both read it; whatever arrives,
// each ends with a manifest or an error, within the limits of its kind, and the manifest's keys
// are then read as the update screen reads them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "UpdateManifest.h"
#include "input_budget.h"
#include "scratch.h"

namespace {

// Answers every connection with the current input: reads the request's head, writes the input,
// closes. One connection at a time, on a thread of its own.
class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      fuzz::oracle_failure("no loopback server");
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  uint16_t port() const { return port_; }
  void setAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval limit{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::string request;
      char block[2048];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(client, block, sizeof block, 0);
        if (n <= 0) break;
        request.append(block, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t at = 0; at < answer.size();) {
        const ssize_t n = ::send(client, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

struct World {
  World() {
    static int argc = 1;
    static char name[] = "update_manifest_fuzzer";
    static char* argv[] = {name, nullptr};
    application = new QCoreApplication(argc, argv);
    server = new Server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    setenv("LUMAVEX_UPDATE_BASE_URL", base.c_str(), 1);
    client = new lumavex::HttpClient;
    // Every answer ends with the server's close; the limit only ends a request that hangs.
    client->setTimeout(std::chrono::milliseconds(4000));
  }
  QCoreApplication* application;
  Server* server;
  lumavex::HttpClient* client;
};

World& world() {
  static World* w = new World;
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  fuzz::InputBudget budget("update manifest", 2000.0, 24u << 20);
  w.server->setAnswer(std::string(reinterpret_cast<const char*>(data), size));

  QEventLoop loop;
  int pending = 2;
  auto oneDone = [&] {
    if (--pending == 0) loop.quit();
  };
  lumavex::requestUpdateManifest(*w.client, [&](const QJsonObject& manifest, const std::optional<lumavex::HttpError>& error) {
    if (error) {
      if (error->localizedDescription.isEmpty()) fuzz::oracle_failure("a manifest error without a sentence");
    } else {
      (void)lumavex::manifestVersion(manifest);
      (void)lumavex::manifestSize(manifest);
      (void)lumavex::manifestDescribesNewerBuild(QStringLiteral("1.0.0"), manifest);
      (void)manifest.value(QStringLiteral("description")).toString();
    }
    oneDone();
  });
  w.client->getData(QUrl(QStringLiteral("http://127.0.0.1:%1/icon.png").arg(w.server->port())), lumavex::kMaxIconBytes,
                    [&](const QByteArray& bytes, const std::optional<lumavex::HttpError>& error) {
                      if (!error && bytes.size() > lumavex::kMaxIconBytes) fuzz::oracle_failure("an icon beyond its limit");
                      if (error && error->localizedDescription.isEmpty()) fuzz::oracle_failure("an icon error without a sentence");
                      oneDone();
                    });
  loop.exec();
  return 0;
}
