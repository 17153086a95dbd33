// Where the announcement feed service gets the bytes of the hosted feed document from.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace pallimer {

class AnnouncementFeedTransport {
 public:
  virtual ~AnnouncementFeedTransport() = default;
  // The raw document, not yet parsed or checked; throws on every failure.
  virtual QCoro::Task<QByteArray> fetch() = 0;
};

}  // namespace pallimer
