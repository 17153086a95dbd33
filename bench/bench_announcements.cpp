// The announcement feed's costs: decoding and checking a feed of the largest size (262,144 bytes,
// 100 records), against the strict JSON reader alone on the same bytes (goal: within 3x); the
// automatic choice over such a decoded feed (goal: at most 1/20 of the decoding), which walks every
// record to the last one; and one evaluation pass of the coordinator with that feed cached (goal:
// at most 1/20 of the decoding), which runs every 50 ms while an opportunity is open.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/announcement_eligibility.h"
#include "document/json_reader.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace pallimer;

constexpr std::size_t kRecords = 100;

// A record with every member, a body of mostly ASCII prose with an accent now and then, and an
// audience that only the last record lets through.
std::string record(std::size_t index, std::size_t bodyBytes) {
  std::string body;
  while (body.size() + 60 < bodyBytes) body += "Notes now sync across devices, caf\\u00e9 included, quickly. ";
  const bool last = index + 1 == kRecords;
  return R"({"id":"announcement-)" + std::to_string(index) + R"(","kind":"announcement","platforms":["mac","ios"],)" +
         R"("audience":{"kind":")" + (last ? "all" : "signed_in") + R"("},"title":"A new way to keep notes )" +
         std::to_string(index) + R"(","body":")" + body + R"(","symbol":"sparkles",)" +
         R"("cta":{"label":"Learn more","url":"https://example.com/news/)" + std::to_string(index) + R"("},)" +
         R"("min_version":"1.2","max_version":"9.0","starts_at":"2025-01-01T00:00:00Z",)" +
         R"("ends_at":"2030-01-01T00:00:00.500Z"})";
}

std::string largestFeed() {
  std::string document = R"({"schema":1,"records":[)";
  const std::size_t perRecord = (AnnouncementFeed::kMaximumDocumentBytes - 64) / kRecords - 400;
  for (std::size_t i = 0; i < kRecords; ++i) document += (i ? "," : "") + record(i, perRecord);
  document += "]}";
  if (document.size() > AnnouncementFeed::kMaximumDocumentBytes) throw std::logic_error("feed too large");
  document.resize(AnnouncementFeed::kMaximumDocumentBytes, ' ');
  return document;
}

const std::string& feedBytes() {
  static const std::string bytes = largestFeed();
  return bytes;
}

// The application's own feed: the release notes of the running version, 1.3.
AnnouncementFeed applicationFeed() {
  return AnnouncementFeed::decode(
      R"({"schema":1,"records":[{"id":"notes","kind":"release_notes","platforms":["mac"],"audience":{"kind":"all"},)"
      R"("title":"T","body":"B","release_version":"1.3"}]})");
}

void JSONRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(document::readJSON(feedBytes()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * feedBytes().size()));
}
BENCHMARK(JSONRead);

void FeedDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(AnnouncementFeed::decode(feedBytes()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * feedBytes().size()));
}
BENCHMARK(FeedDecode);

void AutomaticChoice(benchmark::State& state) {
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath("defaults.ini"));
  const AnnouncementReleaseState releaseState(defaults, "bench", "regular");
  const AnnouncementFeed bundled = applicationFeed();
  const std::optional<AnnouncementFeed> remote = AnnouncementFeed::decode(feedBytes());
  const std::optional<std::string> version = "1.3";
  const AnnouncementMoment now = *Announcement::date("2026-06-01T12:00:00Z");
  for (auto _ : state) {
    auto chosen = AnnouncementEligibility::automatic(bundled, remote, releaseState, AnnouncementPlatform::mac, version,
                                                     now, AnnouncementAudienceContext{});
    if (!chosen || chosen->id != "announcement-99") state.SkipWithError("the last record was not chosen");
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(AutomaticChoice);

class LargestFeedTransport final : public AnnouncementFeedTransport {
 public:
  QCoro::Task<QByteArray> fetch(platform::CancellationToken) override {
    QByteArray body = QByteArray::fromStdString(feedBytes());
    co_return body;
  }
};

// A pass with every gate open, the profile in and the feed cached: the choice walks to the last
// record, and the host declines it, so that the opportunity stays open for the next pass.
void EvaluatePass(benchmark::State& state) {
  platform::testing::coreApplication();
  QTemporaryDir folder;
  platform::UserDefaults defaults(folder.filePath("defaults.ini"));
  platform::testing::FakeClock clock;
  RecordingAnalytics recording;
  const auto now = [] { return std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) + std::chrono::hours(12); };
  auto feed = std::make_shared<AnnouncementFeedService>(std::make_shared<LargestFeedTransport>(), defaults, "bench", now);
  platform::testing::awaitBlocking(feed->refresh());

  AnnouncementCoordinator coordinator(applicationFeed(),
                                      std::make_shared<AnnouncementReleaseState>(defaults, "bench", "regular"), feed,
                                      AnnouncementPlatform::mac, "1.3", clock, now, &recording.front);
  int showRequests = 0;
  coordinator.ready = [] { return true; };
  coordinator.nativeSafe = [] { return std::optional<bool>(true); };
  coordinator.show = [&](const Announcement&, bool) {
    ++showRequests;
    return false;
  };
  coordinator.activate();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();

  showRequests = 0;
  for (auto _ : state) coordinator.evaluate(std::nullopt);
  if (showRequests != std::int64_t(state.iterations())) state.SkipWithError("a pass did not reach the last record");
}
BENCHMARK(EvaluatePass);

}  // namespace
