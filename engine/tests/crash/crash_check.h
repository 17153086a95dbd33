// Power losses at every point of a recorded run where one can lose something: before each sync of a
// file or of the folder, and after each operation returned. Each point gives the images of its
// changes all kept and all lost, with the folder's entry changes kept and (where allowed) lost, and a
// number of random draws among the file fates asked for. Every image must open, pass the integrity
// check and hold the state before or after the operation in flight, or after the one that returned.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk_model.h"
#include "recorded_run.h"

namespace crash {

struct CrashCheckSettings {
  unsigned seed = 1;
  int drawsPerPoint = 6;
  std::vector<FileFate> drawnFates{std::begin(kFileFates), std::end(kFileFates)};
  bool loseEntries = true;
  size_t firstOperation = 0;  // earlier operations give no images
};

struct CrashCheckReport {
  int64_t images = 0;
  int64_t distinctImages = 0;  // images are opened once however often a point gives them
  int64_t failed = 0;
  std::map<std::string, int64_t> failedPerOperation;
  std::vector<std::string> failures;  // the first few, in full
  // The failures per operation and the first few in full, for an assertion message.
  std::string text() const;
};

CrashCheckReport checkPowerLosses(const RecordedRun& run, const CrashCheckSettings& settings);

}  // namespace crash
