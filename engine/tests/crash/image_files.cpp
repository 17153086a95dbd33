/*
 * Moves images between memory and a real folder, so that a library can be opened on them, and
 * reduces an image to a short key for comparison.
 */
#include "image_files.h"

#include <fstream>

#include "chunkstore/hashing/prolly_hash.h"
#include "store_fixture.h"

namespace crash {

Image filesIn(const std::filesystem::path& folder) {
  Image image;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::vector<uint8_t>& bytes = image[entry.path().filename().string()];
    // The buffer must have its full size first, as the read fills it in place.
    bytes.resize(static_cast<size_t>(entry.file_size()));
    std::ifstream(entry.path(), std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return image;
}

void writeImage(const Image& image, const std::filesystem::path& folder) {
  // Files left from an earlier image would otherwise become part of this one.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : image) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// The map is ordered by name, so equal images give equal keys, each entry as name, colon, hash and
// slash.
std::string imageKey(const Image& image) {
  std::string key;
  for (const auto& [name, bytes] : image) {
    ProllyHash hash;
    prollyHashCompute(bytes.data(), bytes.size(), &hash);
    key += name + ":" + hex(hash) + "/";
  }
  return key;
}

}  // namespace crash
