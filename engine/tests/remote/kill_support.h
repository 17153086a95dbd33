// What the kill tests of remote transfers share: sizes from the environment, the refs a file holds,
// and a child process running one statement that is killed at a random moment.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

using Rows = std::vector<std::string>;

// The variable's positive value, else the fallback.
int fromEnvironment(const char* name, int fallback);

// What a file's refs say: branches, tracking entries and remotes.
Rows refsOf(const std::string& path);

// Runs the statement on the file in a child process and kills it (SIGKILL) after a random time of
// up to 1.25 times `took`, counted from the moment the child has opened the file.
void runAndKill(const std::string& path, const std::string& sql, std::chrono::microseconds took,
                std::mt19937& random);

// Runs the statement on the file in a child process to the end; how long it took from the moment
// the child had opened the file.
std::chrono::microseconds timeInChild(const std::string& path, const std::string& sql);
