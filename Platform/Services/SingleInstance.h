// SingleInstance: one running application per user. The first instance listens on a local
// socket; a later start connects to it, hands over its request (a quick action's type, or only
// "come forward") and ends instead of opening a second window. Main thread of a running
// Q(Core)Application; the handler runs there too.
//
// The request is one line, "shortcut TYPE\n" (TYPE may be empty), answered "ok\n" or
// "refused\n". The listener accepts it only from a process of the same user (the socket's peer
// credentials), and only a short type of letters, digits, '.', '_' and '-'.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace lumavex {

class SingleInstance {
 public:
  enum class Role {
    Primary,    // this process listens; it is the instance that runs
    Forwarded,  // a running instance took the request; this process should end
    Failed,     // neither: a running instance did not answer, or the socket could not be made
  };
  // shortcutType: the forwarded item's type, "" when the start carried none.
  using Handler = std::function<void(const std::string& shortcutType)>;

  // $LUMAVEX_HOME/instance.socket when LUMAVEX_HOME is set; else $XDG_RUNTIME_DIR/lumavex.socket;
  // else dataDirectory()/instance.socket. All of them are private to the user.
  static std::string defaultSocketPath();
  static bool isValidShortcutType(const std::string& type);

  explicit SingleInstance(std::string socketPath = defaultSocketPath(), int timeoutMs = 5000);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Hands shortcutType to a running instance if there is one (Forwarded; a malformed type is
  // sent as ""); otherwise starts listening and calls handler for every request that later
  // starts forward (Primary).
  Role start(const std::string& shortcutType, Handler handler);
  const std::string& socketPath() const { return socketPath_; }

  // The client half alone: true when a running instance at socketPath answered "ok".
  static bool forward(const std::string& socketPath, const std::string& shortcutType, int timeoutMs);

 private:
  void acceptConnections();

  const std::string socketPath_;
  const int timeoutMs_;
  Handler handler_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace lumavex
