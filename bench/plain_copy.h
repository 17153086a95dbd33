// The floor a clone is measured against: the source file read and written to the target in 1 MB
// pieces, then the target synced.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

inline bool plainCopy(const std::string& source, const std::string& target) {
  std::vector<char> buffer(1 << 20);
  const int in = open(source.c_str(), O_RDONLY);
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  ssize_t got = 0;
  while (ok && (got = read(in, buffer.data(), buffer.size())) > 0) ok = write(out, buffer.data(), size_t(got)) == got;
  ok = ok && fsync(out) == 0;
  if (out >= 0) close(out);
  if (in >= 0) close(in);
  return ok;
}

}  // namespace bench
