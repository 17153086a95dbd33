// Images as files: what a folder holds, an image written out as a folder's only files, and a key that
// two images share only when they hold the same files with the same bytes.
#pragma once

#include <filesystem>
#include <string>

#include "disk_model.h"

namespace crash {

Image filesIn(const std::filesystem::path& folder);

// Empties the folder, then writes the image's files into it.
void writeImage(const Image& image, const std::filesystem::path& folder);

std::string imageKey(const Image& image);

}  // namespace crash
