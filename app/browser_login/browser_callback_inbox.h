// Where callback URLs that reach this process (the desktop entry's scheme handler, passed on by
// the single-instance handoff) go: each is handed to the presentation under way that waits for
// its scheme, or dropped. A callback is never a note link. Main thread only.
#pragma once

#include <functional>
#include <map>

#include <QString>

namespace pallimer {

class BrowserCallbackInbox {
 public:
  using Receiver = std::function<void(const QString& callbackURL)>;

  // The process's inbox.
  static BrowserCallbackInbox& shared();

  // Whether a presentation took it; the URL's scheme is compared exactly.
  bool deliver(const QString& callbackURL);

  // Callbacks of this scheme go to receiver until the returned key is withdrawn; a newer
  // registration for the same scheme replaces the older one.
  int await(const QString& callbackURLScheme, Receiver receiver);
  void withdraw(int key);

 private:
  struct Waiting {
    QString scheme;
    Receiver receiver;
  };
  std::map<int, Waiting> waiting_;
  int nextKey_ = 0;
};

}  // namespace pallimer
