#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "codecs/encoders/page_coding.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "platform/system.h"

namespace vx {

// One open PostScript document: where its "%%Pages: " line starts and where the next page (or
// the trailer) goes. The page count itself lives only in the file.
struct PsDocument {
    int64_t PageCountPos = 0;
    int64_t NextPagePos = 0;
    // The page size the header gives, in points.
    int32_t PageWidth = 595;
    int32_t PageHeight = 842;
};

// Gives the local date and time for "%%CreationDate" (tests inject a fixed one).
using PsClock = std::function<std::tm()>;

// Writes the header comments and the prolog at the stream's position (page count 0, the
// bounding box from PsPageWidth x PsPageHeight, the title PsTitle) and returns the document.
// Stream errors propagate.
std::unique_ptr<PsDocument> BeginPsDocument(TStream& output, const TIOParams& params,
                                            const PsClock& clock = platform::LocalNow);

// Reads the page count back from the header, rewrites it one higher in place (the line keeps
// its length) and writes the page with that number (WritePsPage) at NextPagePos with the page
// size of `params` now. A count field that does not read as a number counts as 1. The field
// holds 6 characters of which 5 are read back, so counts above 99,999 are not kept.
// With `placement`, the image goes where it says on a page of its size (the bounding box in the
// header stays as written).
void AppendPsPage(PsDocument& document, TStream& output, TVxBitmap& bitmap, ProgressRec& progress,
                  TIOParams& params, const PagePlacement* placement = nullptr);

// For pages written by other means: counts the new page in the header, leaves the stream at
// NextPagePos and answers the page's number. The caller writes the page and then sets
// NextPagePos to the stream's position.
int32_t BeginPsPage(PsDocument& document, TStream& output);

// Writes the trailer at NextPagePos and frees the document; a null document does nothing.
void EndPsDocument(std::unique_ptr<PsDocument>& document, TStream& output);

}  // namespace vx
