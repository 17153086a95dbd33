// The unpatched SQLite sources, split from the amalgamation by our tool into a scratch folder
// once per test process, when a test first asks for them (removed at exit), so checks on them
// hold whatever patches the build applies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

const std::filesystem::path& pristineSourceDir();
std::vector<std::string> linesOf(const std::filesystem::path& path);
