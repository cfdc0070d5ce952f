#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::fuzz {

// Runs one fuzz input through the named target (a reader forced to its format, or a codec).
// Returns false for an unknown target name.
bool RunTarget(const std::string& target, std::span<const uint8_t> data);

// The names of every target, for the replay test and the fuzz script.
std::vector<std::string> TargetNames();

}  // namespace vx::fuzz
