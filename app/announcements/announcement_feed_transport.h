// Where the announcement feed service gets the bytes of the hosted feed document from.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include "platform/async/cancellation.h"

namespace pallimer {

class AnnouncementFeedTransport {
 public:
  virtual ~AnnouncementFeedTransport() = default;
  // The raw document, not yet parsed or checked; throws on every failure, platform::CancelledError
  // once token is cancelled.
  virtual QCoro::Task<QByteArray> fetch(platform::CancellationToken token) = 0;
};

}  // namespace pallimer
