// HttpClient: GET requests on Qt Network, decoded as JSON or handed over as bytes, for what the
// application fetches from its maker's server (the update manifest and the product icon). Main
// thread only: a QCoreApplication must exist, and every completion runs on the main queue, never
// inside the call that started the request.
//
// Every request is made fresh (no cache is read or written) and ends: with its answer, with an
// error, or with a time-out error after the client's time limit. Transport rule: https with the
// system's certificate checks; plain http only to a loopback address (127.0.0.0/8, ::1), where
// tests run their servers. A redirect is followed only to an address that passes the same rule,
// and never from https to plain http.
// A body larger than the request's byte limit is refused (by its announced length, or as soon as
// more arrives).
//
// Destroying the client, or the application's quitting, aborts what is in flight; those
// completions never run.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace lumavex {

struct HttpError {
  enum class Kind {
    InsecureAddress,  // not https, and not http to a loopback address (also a redirect there)
    Network,          // no connection, a name that does not resolve, a TLS failure, a dropped transfer
    TimedOut,         // no complete answer within the time limit
    BadStatus,        // a status outside 200-299
    BadContentType,   // JSON requests: not application/json, text/json or text/javascript
    TooLarge,         // the body exceeds the request's byte limit
    BadJSON,          // JSON requests: the body is not valid JSON
  };
  Kind kind = Kind::Network;
  int statusCode = 0;            // the HTTP status when one was received
  QString localizedDescription;  // a sentence for the user (the "Error" alert shows it)
};

class HttpClient : public QObject {
 public:
  using JSONCompletion = std::function<void(const QJsonDocument& document, const std::optional<HttpError>& error)>;
  using DataCompletion = std::function<void(const QByteArray& data, const std::optional<HttpError>& error)>;

  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  // The transport rule above.
  static bool isPermittedAddress(const QUrl& url);

  // The time limit of each request started from now on.
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // A GET whose answer must be JSON: a status of 200-299, a JSON content type and a valid
  // JSON document (an object or an array) of at most maxBytes.
  void getJSON(const QUrl& url, qint64 maxBytes, JSONCompletion completion);
  // A GET of at most maxBytes with a status of 200-299; the body as it came.
  void getData(const QUrl& url, qint64 maxBytes, DataCompletion completion);

 private:
  using Completion =
      std::function<void(QNetworkReply* reply, const QByteArray& body, const std::optional<HttpError>& error)>;
  void get(const QUrl& url, qint64 maxBytes, const QByteArray& accept, Completion completion);
  void shutDown();

  std::unique_ptr<QNetworkAccessManager> network_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

}  // namespace lumavex
