#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "codecs/encoders/page_coding.h"

// What `convert` makes of the page options: which pages of a file, the paper, how the image
// sits on it, and the document date.
namespace vx::batch {

// "all", "first" or a list of page numbers and ranges from 1 ("1,3-5", "2-"). nullopt with
// `error` set for a text that is none of these.
struct PageSelection {
    bool all = true;
    // (first, last) ranges from 1; last 0 means "to the end".
    std::vector<std::pair<int, int>> ranges;
};
std::optional<PageSelection> ParsePages(const std::string& text, std::string& error);
// The pages (from 0) of a file with `count` pages, in the order the selection lists them;
// `missing` gets the listed numbers (from 1) the file does not have.
std::vector<int> SelectedPages(const PageSelection& selection, int count,
                               std::vector<int>& missing);

// The paper: a fixed size in points, or the image's own size at its resolution.
struct PaperChoice {
    bool image_size = false;
    double width = 595;
    double height = 842;
};
// A named size (A0..A6, B5, letter, legal, ledger, 11x17, any of them with "-landscape"),
// WIDTHxHEIGHT with a unit (mm, cm, in or pt: "210x297mm", "8.5x11in"), or "image". Case does
// not matter. nullopt with `error` set otherwise.
std::optional<PaperChoice> ParsePaper(const std::string& text, std::string& error);

enum class Fit { kInto, kShrink, kFill };

// Where an image of w x h pixels at dpi_x x dpi_y goes. On a fixed paper: `kInto` scales it to
// fit the page keeping the proportions its resolutions give, `kShrink` only when it is larger
// than the page at its resolution, `kFill` until it covers the page (the page clips the rest);
// top-left, or centred with `center`. With square pixels, `kInto` and top-left give exactly
// the sizes of the wizard's pages. On an image-sized paper the image fills the page.
PagePlacement PlaceImage(int32_t w, int32_t h, double dpi_x, double dpi_y, const PaperChoice& paper,
                         Fit fit, bool center);

// The document date: from `option` (YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or @SECONDS, UTC) when it
// is not empty, else from `source_date_epoch` (seconds, as the variable SOURCE_DATE_EPOCH
// gives it) when that is not empty; nullopt when neither is given. `error` is set and nullopt
// answered for a text that does not parse.
std::optional<std::tm> DocumentDate(const std::string& option, const char* source_date_epoch,
                                    std::string& error);

}  // namespace vx::batch
