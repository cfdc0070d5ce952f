#pragma once

#include <cstdint>
#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/stream.h"

namespace vx {

// What a reader may keep between calls on the same file, held by the caller: the GIF reader keeps
// the screen composed up to the last frame it read, so that reading frames in order costs each
// frame once. Readers derive their own kind and must check that a state they are given is theirs
// and belongs to the frame they expect before they use it.
class ReaderState {
public:
    virtual ~ReaderState() = default;
};

// What the front end asks of one reader call.
struct ReadRequest {
    // Fill the record from the file's headers (dimensions, depth, resolution, counts) and decode
    // no pixels; the image is left alone.
    bool params_only = false;
    // Bytes from the stream's position that belong to the picture, or -1 for "to the end of the
    // stream" (a block header or a container may give fewer).
    int64_t available = -1;
    // The IO component's background colour, for readers that fill with it what the file leaves
    // undrawn.
    Bgr24 background{255, 255, 255};
    // State kept by the caller for this file between calls, or null. A reader may use it, replace
    // it or reset it; the caller resets it whenever it moves to another file.
    std::unique_ptr<ReaderState>* state = nullptr;
};

// What a reader hands back besides the image and the record.
struct ReadResult {
    // Pages, frames or entries the file holds, for formats that have several (0 otherwise).
    int count = 0;
    // Transparency the front end copies into the image's alpha channel; null when none.
    std::unique_ptr<TVxMask> mask;
    // What stopped the read, when the reader set the abort flag: the kind and what was being
    // read. Ok when the picture is whole.
    ReadStatus status;
};

// A reader: decodes the picture at the stream's position into `image` and describes it in
// `params`. The page, frame or entry to read comes from the record's index field of the format.
// Bad, truncated or unsupported data sets the abort flag through `progress` and returns; the
// reader never raises for data (stream and file errors propagate). When it sets the flag after it
// sized the image, every pixel it did not decode holds a defined fill.
using ReaderProc = ReadResult (*)(TStream& stream, TVxBitmap& image, TIOParams& params,
                                  ProgressRec& progress, const ReadRequest& request);

// How the front end's common load procedure treats one format. Each reader folder defines one of
// these; the front end's reader table lists them, one line per format.
struct ReaderInfo {
    int format = 0;                    // ImageFormat id set in FileType after the read
    ReaderProc read = nullptr;         // null: a known format without a reader in this build
    const char* header_tag = nullptr;  // block header tag ("TIFF", "JFIF", "PCX2") or null
    bool alpha_mask = true;            // copy a returned mask into the alpha channel
    bool view_dpi = true;              // pass the resolution to the attached view
    bool adjust_dpi = true;            // resample when AutoAdjustDPI is on
    // A resolution pair the file does not give, or gives implausibly (a value under 10 or over
    // 10000, or one side more than three times the other), becomes default_dpi in both
    // directions.
    bool dpi_defaults = true;
    int default_dpi = kDefaultDpiX;
};

}  // namespace vx
