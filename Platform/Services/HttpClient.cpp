#include "HttpClient.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace lumavex {

namespace {

// What happened to a request besides what its reply says: our own reasons to abort it.
struct RequestState {
  QByteArray body;  // what has arrived so far, taken from the reply as it comes
  bool timedOut = false;
  bool tooLarge = false;
  bool insecureRedirect = false;
};

HttpError makeError(HttpError::Kind kind, QString description, int status = 0) {
  return HttpError{kind, status, std::move(description)};
}

HttpError networkError(const QNetworkReply& reply) {
  switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
      return makeError(HttpError::Kind::Network, QStringLiteral("Could not connect to the server."));
    case QNetworkReply::HostNotFoundError:
      return makeError(HttpError::Kind::Network,
                       QStringLiteral("A server with the specified hostname could not be found."));
    case QNetworkReply::TimeoutError:
      return makeError(HttpError::Kind::TimedOut, QStringLiteral("The request timed out."));
    case QNetworkReply::SslHandshakeFailedError:
      return makeError(HttpError::Kind::Network,
                       QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made."));
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
      return makeError(HttpError::Kind::Network, QStringLiteral("The Internet connection appears to be offline."));
    default:
      return makeError(HttpError::Kind::Network, reply.errorString());
  }
}

bool isJSONContentType(const QNetworkReply& reply) {
  const QString header = reply.header(QNetworkRequest::ContentTypeHeader).toString();
  const QString mimeType = header.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
  return mimeType == QLatin1String("application/json") || mimeType == QLatin1String("text/json") ||
         mimeType == QLatin1String("text/javascript");
}

// How far the network thread may read ahead of this one.
constexpr qint64 kReadAhead = 256 * 1024;

}  // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), network_(std::make_unique<QNetworkAccessManager>()) {
  // Nothing is kept between requests: no disk cache, and redirects are checked one by one.
  network_->setCache(nullptr);
  network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
  // A client that outlives the event loop (a screen still shown when the application quits)
  // stops its network thread while the loop still runs, never during the process's exit.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, [this] { shutDown(); });
  }
}

HttpClient::~HttpClient() { shutDown(); }

void HttpClient::shutDown() {
  if (!network_) return;
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
    reply->disconnect(this);
    reply->abort();
  }
  network_.reset();
}

bool HttpClient::isPermittedAddress(const QUrl& url) {
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  // Only an address literal counts as loopback: a name could resolve anywhere.
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

void HttpClient::getJSON(const QUrl& url, qint64 maxBytes, JSONCompletion completion) {
  get(url, maxBytes, "application/json",
      [completion = std::move(completion)](QNetworkReply* reply, const QByteArray& body,
                                           const std::optional<HttpError>& error) {
        if (error) return completion({}, error);
        if (!isJSONContentType(*reply)) {
          const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
          return completion({}, makeError(HttpError::Kind::BadContentType,
                                          QStringLiteral("Request failed: unacceptable content-type: %1")
                                              .arg(type.isEmpty() ? QStringLiteral("(none)") : type)));
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError || document.isNull()) {
          return completion({}, makeError(HttpError::Kind::BadJSON,
                                          QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the "
                                                         "correct format.")));
        }
        completion(document, std::nullopt);
      });
}

void HttpClient::getData(const QUrl& url, qint64 maxBytes, DataCompletion completion) {
  get(url, maxBytes, "*/*",
      [completion = std::move(completion)](QNetworkReply*, const QByteArray& body,
                                           const std::optional<HttpError>& error) {
        if (error) return completion({}, error);
        completion(body, std::nullopt);
      });
}

namespace {
constexpr qint64 kReadAheadPastTheLimit = 256 * 1024;
}  // namespace

void HttpClient::get(const QUrl& url, qint64 maxBytes, const QByteArray& accept, Completion completion) {
  if (!network_) return;  // the application is quitting: nothing starts any more
  if (!isPermittedAddress(url)) {
    // Still answered from the event loop, as every completion is.
    QTimer::singleShot(0, this, [completion = std::move(completion)] {
      completion(nullptr, {}, makeError(HttpError::Kind::InsecureAddress,
                                    QStringLiteral("The address is not secure: only https addresses can be loaded.")));
    });
    return;
  }

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setRawHeader("Accept", accept);
  QNetworkReply* reply = network_->get(request);
  // The network thread reads no further ahead than a little past the limit: the answer is read
  // only once it is complete, so a full buffer stops the download, and the progress it reports
  // has passed the limit however slowly this thread gets to it. (A buffer of the limit alone
  // stalls the download short of it, and the request would end with the time-out instead.)
  reply->setReadBufferSize(maxBytes + kReadAheadPastTheLimit);
  auto state = std::make_shared<RequestState>();

  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, this, [reply, state] {
    state->timedOut = true;
    reply->abort();
  });
  deadline->start(timeout_);

  connect(reply, &QNetworkReply::redirected, this, [reply, state](const QUrl& target) {
    const QUrl next = reply->url().resolved(target);
    // Once secure, always secure: an https request is never carried on over plain http, not
    // even to a loopback address.
    const bool leavesHttps = reply->url().scheme().toLower() == QLatin1String("https") &&
                             next.scheme().toLower() != QLatin1String("https");
    if (!leavesHttps && isPermittedAddress(next)) {
      emit reply->redirectAllowed();
    } else {
      state->insecureRedirect = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [reply, state, maxBytes] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes) {
      state->tooLarge = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [reply, state, maxBytes] {
    if (state->tooLarge) return;
    state->body += reply->readAll();
    if (state->body.size() > maxBytes) {
      state->tooLarge = true;
      state->body.clear();
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [reply, state, maxBytes, completion = std::move(completion)] {
    reply->deleteLater();
    if (!state->tooLarge && !state->timedOut && !state->insecureRedirect) {
      state->body += reply->readAll();
      state->tooLarge = state->body.size() > maxBytes;
    }
    if (state->timedOut) {
      return completion(reply, {}, makeError(HttpError::Kind::TimedOut, QStringLiteral("The request timed out.")));
    }
    if (state->tooLarge) {
      return completion(reply, {}, makeError(HttpError::Kind::TooLarge,
                                         QStringLiteral("The server's answer is larger than allowed.")));
    }
    if (state->insecureRedirect) {
      return completion(reply, {}, makeError(HttpError::Kind::InsecureAddress,
                                         QStringLiteral("The server redirected the request to an address that is "
                                                        "not secure.")));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
      const int code = status.toInt();
      if (code < 200 || code > 299) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return completion(reply, {}, makeError(HttpError::Kind::BadStatus,
                                           QStringLiteral("Request failed: %1 (%2)")
                                               .arg(reason.isEmpty() ? QStringLiteral("error") : reason.toLower())
                                               .arg(code),
                                           code));
      }
    }
    if (reply->error() != QNetworkReply::NoError) return completion(reply, {}, networkError(*reply));
    completion(reply, state->body, std::nullopt);
  });
}

}  // namespace lumavex
