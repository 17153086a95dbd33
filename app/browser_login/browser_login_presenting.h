// What the browser login adapter needs of a presenter: show the authorization page and hand back
// the callback URL that ended it (raw text, as the browser passed it), or fail with a
// BrowserLoginAdapterError; cancel() makes a presentation under way fail with cancelled. Used on
// the main thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace pallimer {

class BrowserLoginPresenting {
 public:
  virtual ~BrowserLoginPresenting() = default;

  virtual QCoro::Task<QString> present(QUrl authorizationURL, QString callbackURLScheme) = 0;
  virtual void cancel() = 0;
};

}  // namespace pallimer
