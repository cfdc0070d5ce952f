#pragma once

// Helpers shared by the bitmap's source files. Internal to image/.

#include <cstdint>
#include <string>

#include "image/vx_bitmap.h"

namespace vx::internal {

// Formats a platform bitmap (1, 8 or 24 bits) cannot hold.
inline bool PlatformAllows(TVxPixelFormat format) {
    return format != pf32f && format != pfCMYK && format != pfRGB48 && format != pfCIELab;
}

[[noreturn]] inline void RaiseNotAllowed(TVxPixelFormat format) {
    const char* name = format == pf32f     ? "pf32f"
                       : format == pfCMYK  ? "pfCMYK"
                       : format == pfRGB48 ? "pfRGB48"
                                           : "pfCIELab";
    throw EVxBitmapError(std::string(name) + " pixel format not allowed when Location=locTBitmap");
}

// Saves and restores the access modes of a copy: the source is only read, the destination
// only written, so no file-backed row is read or written back needlessly.
class CopyModes {
public:
    CopyModes(TVxBaseBitmap& source, TVxBaseBitmap& destination)
        : source_(source),
          destination_(destination),
          source_mode_(source.AccessMode()),
          destination_mode_(destination.AccessMode()) {
        source.SetAccessMode(1);
        destination.SetAccessMode(2);
    }
    ~CopyModes() {
        source_.SetAccessMode(source_mode_);
        destination_.SetAccessMode(destination_mode_);
    }
    CopyModes(const CopyModes&) = delete;
    CopyModes& operator=(const CopyModes&) = delete;

private:
    TVxBaseBitmap& source_;
    TVxBaseBitmap& destination_;
    uint8_t source_mode_;
    uint8_t destination_mode_;
};

}  // namespace vx::internal
