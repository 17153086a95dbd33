/*
 * Routes a callback URL to the receiver registered for its scheme, which is the text before the
 * first colon. A delivery leaves the registration in place, so whoever called await has to
 * withdraw the key once it is served.
 */
#include "app/browser_login/browser_callback_inbox.h"

namespace pallimer {

BrowserCallbackInbox& BrowserCallbackInbox::shared() {
  static BrowserCallbackInbox inbox;
  return inbox;
}

bool BrowserCallbackInbox::deliver(const QString& callbackURL) {
  const qsizetype colon = callbackURL.indexOf(':');
  // An empty scheme, as in ":/x", is refused like a text with no colon at all.
  if (colon <= 0) return false;
  const QString scheme = callbackURL.left(colon);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second.scheme != scheme) continue;
    const Receiver receiver = it->second.receiver;  // the receiver may withdraw itself
    receiver(callbackURL);
    return true;
  }
  return false;
}

int BrowserCallbackInbox::await(const QString& callbackURLScheme, Receiver receiver) {
  std::erase_if(waiting_, [&](const auto& entry) { return entry.second.scheme == callbackURLScheme; });
  const int key = ++nextKey_;
  waiting_.emplace(key, Waiting{callbackURLScheme, std::move(receiver)});
  return key;
}

// Keys are not reused, so withdrawing one that a newer registration has already replaced does
// nothing to the newer one.
void BrowserCallbackInbox::withdraw(int key) { waiting_.erase(key); }

}  // namespace pallimer
