// Stands in for the user's browser: fetches the authorization page from the fake identity
// provider, which signs the user in at once, and hands its redirect back to the application (by
// default straight into the process's callback inbox). Install it as the "https" URL handler.
#pragma once

#include <functional>

#include <QObject>
#include <QUrl>

#include "platform/http/http_client.h"

namespace pallimer {

class SigningInBrowser : public QObject {
  Q_OBJECT
 public:
  using HandBack = std::function<void(const QString& callbackURL)>;

  explicit SigningInBrowser(platform::HttpClient& http, HandBack handBack = {});

 public slots:
  void open(const QUrl& url);

 private:
  QCoro::Task<> visit(QUrl url);

  platform::HttpClient& http_;
  HandBack handBack_;
};

}  // namespace pallimer
