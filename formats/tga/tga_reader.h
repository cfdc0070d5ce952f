#pragma once

#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads a Truevision Targa image from the stream's position (the 18-byte header) into `bitmap`
// and fills `params`: size, depth, origin, compression, image ID, colour map, and the author,
// job, date, key colour, aspect ratio and gamma of a version 2 extension area (found through the
// footer at the end of the stream; defaults without one).
//
// Handles image types 1, 2, 3 and their run-length forms 9, 10, 11 at 1 (uncompressed), 8, 16, 24
// and 32 bits per pixel, colour maps of 15, 16, 24 and 32-bit entries, bottom-up and top-down
// rows and right-to-left pixels. The image is pf1g for 1-bit files, otherwise pf24RGB; 16-bit
// grey images (types 3 and 11) are grey plus alpha.
//
// Unless `discard_alpha`, alpha from 32-bit pixels, 32-bit map entries or 16-bit grey pixels goes
// into an 8-bit `alpha_mask` (created or reused, owned by the caller), which is released again
// when every value is 0. `params_only` fills the record and decodes no pixels.
//
// Bad, truncated, oversized or unsupported data (4-bit pixels, run-length 1-bit pixels) sets the
// abort flag through `progress` and answers why; nothing is raised for data. Rows the data did
// not reach stay black (and opaque in the mask).
ReadStatus ReadTgaStream(TStream& stream, TVxBitmap& bitmap, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, bool params_only,
                         ProgressRec& progress);

// The reader-table adapter: loads keep alpha, parameter probes discard it.
ReadResult LoadTgaStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request);

// The TGA entry of the front end's reader table.
extern const ReaderInfo kTgaReader;

}  // namespace vx
