#pragma once

#include <string>
#include <vector>

namespace vx::cli {

// `info FILE...`: one JSON object per line describing what each file loaded as. Returns 0 when
// every file loaded without Aborted, 1 otherwise.
int RunInfo(const std::vector<std::string>& files);

// `decode FILE OUT.pam [--index N]`: loads page or frame N and writes it as an 8-bit binary PAM,
// RGB or RGB_ALPHA. `read_alpha` keeps the fourth byte of 32-bit BMP pixels as alpha. Returns 0
// on success, 1 when loading or writing fails.
int RunDecode(const std::string& file, const std::string& output, int index, bool read_alpha);

// The name of a container pixel format ("pf24RGB", ...).
const char* PixelFormatName(int format);

}  // namespace vx::cli
