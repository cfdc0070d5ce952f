#pragma once

#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads frame `params.GifImageIndex` of a GIF87a or GIF89a file from the stream's position (the
// "GIF" signature) into `bitmap` at the frame's own size, counts the frames of the whole file
// into `frame_count`, and fills the GIF fields of `params`: version, logical screen, aspect byte,
// background, comments of every frame, and for the selected frame its position, size, delay,
// disposal (GifAction), interlacing, transparency and colour table; at the end ImageCount.
//
// Output formats: pf1g for a frame whose table is exactly black then white, pf8p when
// NativePixelFormat is set, otherwise pf24RGB. Indices outside the frame's table read as black;
// a background or transparent index outside its table gives black / no transparency.
//
// Unless `no_alpha_mask`, transparent pixels get 0 in an 8-bit `alpha_mask` (created when
// needed, owned by the caller) and the mask is released again when nothing is transparent.
// `params_only` fills the record and decodes no pixels.
//
// The pixel data go through params.GifLzwDecompress, or GifLzwDecode when that is empty; with
// the program's own decoder the reader also learns which pixels the data reached, another
// decoder is trusted to fill the whole frame.
//
// Bad, truncated or oversized data sets the abort flag through `progress` and returns; nothing
// is raised for data. Pixels the data never reached get the background colour (opaque) and also
// set the flag. A selected frame past the last one leaves the bitmap alone and is no failure.
void ReadGifStream(TStream& stream, TVxBitmap& bitmap, int& frame_count, bool no_alpha_mask,
                   std::unique_ptr<TVxMask>& alpha_mask, bool params_only, ProgressRec& progress,
                   TIOParams& params);

// The GIF load: frame n = params.GifImageIndex composed over frames 0 .. n-1 on the logical
// screen (disposal 2 clears a frame's rectangle to the background with alpha 0, disposal 3
// restores what was under the frame, other disposals keep it). The canvas is the logical screen,
// or frame 0's size where that is larger; frames reaching past it are cut off at its edges.
// Where no frame drew, it holds the background with alpha 0. The image is converted back to
// frame n's own pixel format and the canvas alpha is returned as the mask. A file with a single
// frame that fills the screen gives that frame as ReadGifStream does. The composition stops
// at the last frame of the file; ReadResult::count is the file's frame count.
//
// With `request.state` the canvas composed so far stays with the caller: a later call on the same
// file for the same or a later frame goes on from it instead of composing from frame 0 again, so
// reading all frames in order decodes each frame once. A state from another file (told by the
// stream's size and a hash of its first and last bytes) or for a later frame is replaced. The
// result is the same with and without a state.
//
// With `request.params_only` only the record is filled, the same record a load of that frame
// fills: the size is the canvas's (or the single frame's). Failures as for ReadGifStream; the
// reason goes to ReadResult::status.
ReadResult LoadGifStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request);

// The GIF entry of the front end's reader table.
extern const ReaderInfo kGifReader;

}  // namespace vx
