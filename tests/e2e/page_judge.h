#pragma once

// The end-to-end judge's tools: where our writers put each page's picture (read back from the
// written file), the five PDF renderers and Ghostscript for PostScript, and a coarse comparison
// of a rendered page with the reference picture laid on white where the picture should be.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx::e2e {

// A page and the picture on it, in points, measured from the page's top-left corner.
struct PagePicture {
    double page_width = 0;
    double page_height = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const PagePicture&) const = default;
};
inline void PrintTo(const PagePicture& p, std::ostream* out) {
    *out << p.width << "x" << p.height << "pt at " << p.x << "," << p.y << " on " << p.page_width
         << "x" << p.page_height;
}

// Per page of a PDF file, the rectangle its content stream's `cm` gives the image; from qpdf's
// QDF form of the file. nullopt when qpdf fails; a page without a `cm` gets width 0.
std::optional<std::vector<PagePicture>> PdfPictures(const test::TempDir& dir,
                                                    const std::string& pdf);
// The same from the `translate` and `scale` lines of each page of a PostScript file.
std::vector<PagePicture> PsPictures(const std::string& ps);

enum class Renderer { kPoppler, kMupdf, kGhostscript, kPdfjs, kPdfium };
const char* RendererName(Renderer renderer);
// gtest prints a renderer by its name.
void PrintTo(Renderer renderer, std::ostream* out);
// Empty when the renderer can run here, else why not.
std::string RendererMissing(Renderer renderer);

// Every page of `file` (PDF; PostScript for Ghostscript) drawn on white at `dpi` as 8-bit RGB,
// pages in order, the renderer started once. `error` gets the renderer's complaint when it fails
// (then the pages it did draw are still returned).
std::vector<test::Pnm> RenderAll(const test::TempDir& dir, Renderer renderer,
                                 const std::string& file, double dpi, std::string& error);

// How strictly a page must follow its reference, in 8-bit levels of the mean absolute
// difference over red, green and blue.
struct Tolerance {
    double worst_cell = 0;  // of any cell of the grid over the picture
    double mean = 0;        // over all cells
};
Tolerance LosslessTolerance();
Tolerance LossyTolerance();
// A CMYK JPEG picture, which the page keeps as DeviceCMYK: without a colour profile each
// renderer converts to RGB by a formula of its own, and they lie far apart.
Tolerance CmykTolerance();
// A reference resampled by a filter of its own: the overall picture only.
Tolerance ResampledTolerance();

// A reference picture laid on white, as summed areas per channel, so that the mean over any
// window in picture coordinates is quick. Pictures with more than `largest` pixels on a side
// are summed in square blocks (far finer than any cell of the comparison).
struct SummedAreas {
    int width = 0;  // of the picture
    int height = 0;
    int step = 1;  // pixels per block side
    int grid_width = 0;
    int grid_height = 0;
    std::vector<double> sums[3];  // (grid_width + 1) x (grid_height + 1) each

    explicit SummedAreas(const test::RgbaPicture& picture, int largest = 1200);
    double At(int c, double u, double v) const;
    // The mean of channel c over [u0, u1) x [v0, v1); the page's white outside the picture.
    double Mean(int c, double u0, double v0, double u1, double v1) const;
};

struct PageVerdict {
    bool ok = false;
    std::string what;  // what is wrong, with the figures; the figures when it is right
    double worst_cell = 0;
    double mean = 0;
};

// Compares `page` (drawn at `dpi`) with `reference` laid on white and scaled by area average into
// `picture`: per-cell means on a grid of cells about `cell` device pixels wide, within the
// picture less a one-pixel rim (renderers round image edges apart), and the page outside the
// picture and its rim must be white.
PageVerdict JudgePage(const test::Pnm& page, double dpi, const PagePicture& picture,
                      const SummedAreas& reference, const Tolerance& tolerance, int cell = 6);

}  // namespace vx::e2e
