/*
 * Finds where a written PDF or PostScript file places its picture on each page, draws the file
 * with an outside renderer, and grades every drawn page against a reference picture. PdfPictures
 * and PsPictures scan the file's text for the page box and the placing matrix, and PlaceByMatrix
 * turns that matrix into a PagePicture measured from the top-left. RenderAll runs one renderer
 * into its own folder, and CollectPages reads the page images back in page order and deletes them.
 * SummedAreas lays the reference on white once, as per-channel integrals, so that JudgePage can
 * take the mean of any window cheaply. JudgePage checks the page size first, then looks for dark
 * pixels outside the picture, then compares each grid cell with a range of shifted reference
 * means.
 */
#include "tests/e2e/page_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace vx::e2e {

namespace fs = std::filesystem;
using test::Pnm;

namespace {

// Single-quotes text for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The whole file as one string, for the text searches below.
std::string ReadText(const std::string& path) {
    const test::Bytes bytes = test::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// The numbers of `text` before `end`, up to `count` of them, last one last.
std::vector<double> NumbersBefore(const std::string& text, size_t end, int count) {
    std::vector<double> numbers;
    size_t at = end;
    while (static_cast<int>(numbers.size()) < count) {
        // Walks backwards: first skips blanks, then takes a run of digits, dots and signs as one
        // number. For "/MediaBox [0 0 595 842" ending before ']', this yields {0, 0, 595, 842}.
        while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) {
            --at;
        }
        size_t start = at;
        while (start > 0 &&
               (std::isdigit(static_cast<unsigned char>(text[start - 1])) ||
                text[start - 1] == '.' || text[start - 1] == '-' || text[start - 1] == '+')) {
            --start;
        }
        // A character that cannot be part of a number ends the scan early, so fewer than `count`
        // numbers may come back; every caller checks the size.
        if (start == at) {
            break;
        }
        // Inserting at the front keeps the numbers in text order although they are read
        // last-first.
        numbers.insert(numbers.begin(),
                       std::strtod(text.substr(start, at - start).c_str(), nullptr));
        at = start;
    }
    return numbers;
}

// Places the unit square through the matrix [a b c d e f] (PDF's `cm`, PostScript's `concat`)
// on a page `page_height` points high: the picture's rectangle, turned or mirrored as it may be.
void PlaceByMatrix(const std::vector<double>& m, PagePicture& page) {
    // The unit square's corners go to (e,f), (a+e,b+f), (c+e,d+f) and (a+c+e,b+d+f). When a or c
    // is zero, as for upright and quarter-turned pictures, the x extent is |a|+|c|. Example: [0
    // -200 300 0 50 700] gives width 300, height 200 and x 50.
    page.width = std::abs(m[0]) + std::abs(m[2]);
    page.height = std::abs(m[1]) + std::abs(m[3]);
    page.x = m[4] + std::min(0.0, m[0]) + std::min(0.0, m[2]);
    const double bottom = m[5] + std::min(0.0, m[1]) + std::min(0.0, m[3]);
    // PDF and PostScript count y upwards from the bottom. In the example above, bottom = 700-200 =
    // 500, so on an 842-point page y = 842-500-200 = 142.
    page.y = page.page_height - bottom - page.height;
}

std::string NodeModules() {
    // The environment variable overrides the compiled-in folder.
    const char* env = std::getenv("VX_E2E_NODE_DIR");
    return std::string(env != nullptr ? env : VX_E2E_NODE_DIR) + "/node_modules";
}

// The pages a renderer wrote as <prefix>N.<ext> (N from 1, any zero padding), in order.
std::vector<Pnm> CollectPages(const std::string& dir, const std::string& prefix,
                              const std::string& ext) {
    // Keyed by page number, so the order in which the directory lists files does not matter.
    std::map<int, Pnm> pages;
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || item.path().extension() != ext) {
            continue;
        }
        // The digits between prefix and extension: "page-03.ppm" with prefix "page-" gives "03",
        // which is page 3.
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
        // Names with anything but digits there, such as page-1-a.ppm, are skipped.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
            continue;
        }
        std::optional<Pnm> page;
        // PNG pages are read as RGBA and reduced to RGB by dropping alpha; renderers draw on
        // opaque white.
        if (ext == ".png") {
            test::RgbaPicture png;
            if (test::ReadPngRgba(item.path(), png)) {
                Pnm rgb{png.width, png.height, 3, {}};
                rgb.samples.resize(static_cast<size_t>(png.width) * png.height * 3);
                for (size_t i = 0; i < rgb.samples.size() / 3; ++i) {
                    for (int c = 0; c < 3; ++c) {
                        rgb.samples[i * 3 + c] = png.rgba[i * 4 + c];
                    }
                }
                page = std::move(rgb);
            }
        } else {
            page = test::ReadPnm(item.path().string());
        }
        // Only 3-channel pictures are kept; a grey PNM or an unreadable file is dropped.
        if (page && page->channels == 3) {
            pages[std::atoi(digits.c_str())] = std::move(*page);
        }
        // Every matching file is removed, kept or not, so a later render into the same folder
        // cannot pick up stale pages.
        fs::remove(item.path());
    }
    std::vector<Pnm> ordered;
    // Pages are taken from 1 upwards and the list stops at the first missing number, so a gap
    // drops every later page.
    for (int n = 1; pages.count(n) != 0; ++n) {
        ordered.push_back(std::move(pages[n]));
    }
    return ordered;
}

// One decimal place, as in 150.0, used both for command lines and for verdict figures.
std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

SummedAreas::SummedAreas(const test::RgbaPicture& picture, int largest)
    : width(picture.width), height(picture.height) {
    // Pictures much larger than any page drawing are summed in blocks of `step` pixels square.
    step = std::max(1, (std::max(width, height) + largest - 1) / std::max(1, largest));
    // Example: a 5000-pixel-wide picture with largest 1200 gives step (5000+1199)/1200 = 5, so
    // 1000 grid columns.
    grid_width = (width + step - 1) / step;
    grid_height = (height + step - 1) / step;
    // One extra row and column of zeros at the top and left let At read the origin's sum at index
    // 0.
    const size_t stride = static_cast<size_t>(grid_width) + 1;
    for (auto& table : sums) {
        table.assign(stride * (static_cast<size_t>(grid_height) + 1), 0.0);
    }
    // Sums of one row of blocks, three channels per block, rebuilt for each grid row.
    std::vector<double> block(static_cast<size_t>(grid_width) * 3);
    std::vector<int> count(static_cast<size_t>(grid_width));
    for (int gy = 0; gy < grid_height; ++gy) {
        std::fill(block.begin(), block.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
        for (int y = gy * step; y < std::min(height, (gy + 1) * step); ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * width + x) * 4];
                // Composites over white: alpha 0 gives 255, alpha 255 gives the colour itself.
                const double alpha = p[3] / 255.0;
                for (int c = 0; c < 3; ++c) {
                    block[(x / step) * 3 + c] += p[c] * alpha + 255.0 * (1.0 - alpha);
                }
                ++count[x / step];
            }
        }
        for (int c = 0; c < 3; ++c) {
            double row = 0;
            for (int gx = 0; gx < grid_width; ++gx) {
                // Dividing by the block's pixel count stores a per-pixel mean, so partial blocks
                // at the right and bottom edges weigh correctly; At multiplies back by step
                // squared.
                row += block[gx * 3 + c] / count[gx];
                // The summed-area recurrence: the running sum along this row plus the table entry
                // directly above.
                sums[c][(gy + 1) * stride + gx + 1] = sums[c][gy * stride + gx + 1] + row;
            }
        }
    }
}

// The integral from the origin to (u, v), exact for pixels of constant colour: bilinear between
// the whole-pixel sums.
double SummedAreas::At(int c, double u, double v) const {
    // Converts to grid units and clamps, so coordinates past the picture read the edge sums.
    u = std::clamp(u / step, 0.0, static_cast<double>(grid_width));
    v = std::clamp(v / step, 0.0, static_cast<double>(grid_height));
    // Capping at grid_width-1 keeps x+1 inside the table; at u = grid_width this gives x =
    // grid_width-1 and fx = 1, which reads the last column exactly.
    const int x = std::min(static_cast<int>(u), grid_width - 1);
    const int y = std::min(static_cast<int>(v), grid_height - 1);
    const double fx = u - x;
    const double fy = v - y;
    const size_t stride = static_cast<size_t>(grid_width) + 1;
    const auto s = [&](int xx, int yy) { return sums[c][yy * stride + xx]; };
    // In grid cells; one cell holds step x step pixels.
    return (s(x, y) * (1 - fx) * (1 - fy) + s(x + 1, y) * fx * (1 - fy) +
            s(x, y + 1) * (1 - fx) * fy + s(x + 1, y + 1) * fx * fy) *
           step * step;
}

double SummedAreas::Mean(int c, double u0, double v0, double u1, double v1) const {
    // The area of the unclamped window, so any part beyond the picture still counts toward the
    // mean.
    const double area = (u1 - u0) * (v1 - v0);
    // An empty or inverted window reads as white.
    if (area <= 0) {
        return 255;
    }
    const double cu0 = std::clamp(u0, 0.0, static_cast<double>(width));
    const double cu1 = std::clamp(u1, 0.0, static_cast<double>(width));
    const double cv0 = std::clamp(v0, 0.0, static_cast<double>(height));
    const double cv1 = std::clamp(v1, 0.0, static_cast<double>(height));
    const double inside = (cu1 - cu0) * (cv1 - cv0);
    const double sum = At(c, cu1, cv1) - At(c, cu0, cv1) - At(c, cu1, cv0) + At(c, cu0, cv0);
    // The part of the window outside the picture counts as white. Example: the window [-10,10) x
    // [0,10) has area 200 and 100 inside, so the mean is (sum + 255*100) / 200.
    return (sum + 255.0 * (area - inside)) / area;
}

std::optional<std::vector<PagePicture>> PdfPictures(const test::TempDir& dir,
                                                    const std::string& pdf) {
    const std::string qdf = dir.Path("judge.qdf");
    // qpdf exits 3 for warnings; the QDF form is still written.
    const int status = test::Run("qpdf --qdf --object-streams=disable " + Quote(pdf) + " " +
                                 Quote(qdf) + " 2>/dev/null");
    // test::Run's status may come back raw from the shell (exit code shifted by 8) or already
    // decoded, so 3 is accepted in both forms.
    if ((status != 0 && status != 3 << 8 && status != 3) || !fs::exists(qdf)) {
        return std::nullopt;
    }
    const std::string text = ReadText(qdf);
    fs::remove(qdf);
    std::vector<PagePicture> pages;
    for (int n = 1;; ++n) {
        // QDF output marks each page object with a "%% Page N" comment; pages are read until the
        // first number with no marker.
        const size_t page_at = text.find("%% Page " + std::to_string(n) + "\n");
        if (page_at == std::string::npos) {
            break;
        }
        PagePicture page;
        // A4 in points, kept when no MediaBox is found.
        page.page_width = 595;
        page.page_height = 842;
        // The search for the MediaBox is bounded by the page object's endobj, so another object's
        // box is not taken.
        const size_t page_end = text.find("endobj", page_at);
        const size_t box = text.find("/MediaBox [", page_at);
        if (box != std::string::npos && box < page_end) {
            const size_t close = text.find(']', box);
            const std::vector<double> v = NumbersBefore(text, close, 4);
            if (v.size() == 4) {
                page.page_width = v[2] - v[0];
                page.page_height = v[3] - v[1];
            }
        }
        // QDF marks each page's content stream the same way; only the first " cm" inside that
        // stream is used.
        const size_t contents = text.find("%% Contents for page " + std::to_string(n) + "\n");
        if (contents != std::string::npos) {
            const size_t stream = text.find("\nstream\n", contents);
            const size_t end = text.find("\nendstream", stream);
            const size_t cm = text.find(" cm", stream);
            if (stream != std::string::npos && cm != std::string::npos && cm < end) {
                const std::vector<double> m = NumbersBefore(text, cm, 6);
                if (m.size() == 6) {
                    PlaceByMatrix(m, page);
                }
            }
        }
        // A page without a usable matrix is still added, with width 0, which JudgePage reports as
        // having no picture.
        pages.push_back(page);
    }
    return pages;
}

std::vector<PagePicture> PsPictures(const std::string& ps) {
    const std::string text = ReadText(ps);
    double width = 595;
    double height = 842;
    // The numbers are read back from the first carriage return after the BoundingBox comment,
    // which is taken as the line's end.
    if (const size_t box = text.find("%%BoundingBox:"); box != std::string::npos) {
        const std::vector<double> v = NumbersBefore(text, text.find('\r', box), 4);
        if (v.size() == 4) {
            width = v[2] - v[0];
            height = v[3] - v[1];
        }
    }
    std::vector<PagePicture> pages;
    size_t at = 0;
    // One PagePicture for each %%Page comment.
    while ((at = text.find("%%Page: ", at)) != std::string::npos) {
        PagePicture page;
        page.page_width = width;
        page.page_height = height;
        // Upright pictures are placed by `translate` and `scale`, turned ones by `concat`.
        const size_t next = text.find("%%Page: ", at + 1);
        // These searches run from this page's comment; `next` is npos on the last page, so any
        // later match counts for it.
        const size_t translate = text.find(" translate", at);
        const size_t scale = text.find(" scale", at);
        const size_t concat = text.find(" ] concat", at);
        // A concat in the page wins over translate and scale.
        if (concat < next) {
            const std::vector<double> m = NumbersBefore(text, concat, 6);
            if (m.size() == 6) {
                PlaceByMatrix(m, page);
            }
        } else if (translate < next && scale < next) {
            const std::vector<double> t = NumbersBefore(text, translate, 2);
            const std::vector<double> s = NumbersBefore(text, scale, 2);
            if (t.size() == 2 && s.size() == 2) {
                // translate then scale is the matrix [sx 0 0 sy tx ty].
                PlaceByMatrix({s[0], 0, 0, s[1], t[0], t[1]}, page);
            }
        }
        pages.push_back(page);
        // Stepping past this comment lets the next find reach the following page.
        at += 1;
    }
    return pages;
}

const char* RendererName(Renderer renderer) {
    switch (renderer) {
        case Renderer::kPoppler:
            return "poppler";
        case Renderer::kMupdf:
            return "mupdf";
        case Renderer::kGhostscript:
            return "ghostscript";
        case Renderer::kPdfjs:
            return "pdfjs";
        case Renderer::kPdfium:
            return "pdfium";
    }
    // Reached only for a value outside the enum.
    return "?";
}

void PrintTo(Renderer renderer, std::ostream* out) { *out << RendererName(renderer); }

std::string RendererMissing(Renderer renderer) {
    switch (renderer) {
        case Renderer::kPoppler:
            return test::HaveTool("pdftoppm") ? "" : "pdftoppm is not installed";
        case Renderer::kMupdf:
            return test::HaveTool("mutool") ? "" : "mutool is not installed";
        case Renderer::kGhostscript:
            return test::HaveTool("gs") ? "" : "gs is not installed";
        case Renderer::kPdfjs:
        case Renderer::kPdfium: {
            if (!test::HaveTool("node")) {
                return "node is not installed";
            }
            // pdf.js and PDFium run through node, and need their package installed under
            // NodeModules.
            const std::string package =
                renderer == Renderer::kPdfjs ? "pdfjs-dist" : "@embedpdf/pdfium";
            if (!fs::is_directory(NodeModules() + "/" + package)) {
                return package + " is not installed in " + NodeModules() +
                       " (run scripts/setup.sh)";
            }
            return "";
        }
    }
    return "unknown renderer";
}

std::vector<Pnm> RenderAll(const test::TempDir& dir, Renderer renderer, const std::string& file,
                           double dpi, std::string& error) {
    // One folder per renderer, so that renderers can draw the same document at once.
    const std::string out = dir.Path(std::string("rendered-") + RendererName(renderer));
    // create_directories succeeds when the folder already exists, so repeated renders reuse it.
    fs::create_directories(out);
    const std::string r = Figure(dpi);
    std::string command;
    std::string ext = ".ppm";
    switch (renderer) {
        case Renderer::kPoppler:
            command = "pdftoppm -r " + r + " " + Quote(file) + " " + Quote(out + "/page");
            break;
        case Renderer::kMupdf:
            command = "mutool draw -q -r " + r + " -c rgb -o " + Quote(out + "/page%d.ppm") + " " +
                      Quote(file);
            break;
        case Renderer::kGhostscript:
            // At low resolutions Ghostscript picks image pixels without smoothing, so a
            // one-pixel feature falls in or out of a cell by luck; -dInterpolateControl=-1
            // averages as the other renderers do.
            command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dInterpolateControl=-1 -sDEVICE=png16m -r" +
                      r + " -sOutputFile=" + Quote(out + "/page%d.png") + " " + Quote(file);
            ext = ".png";
            break;
        case Renderer::kPdfjs:
        case Renderer::kPdfium:
            // The script gets the module folder through the environment and its arguments as
            // renderer, file, resolution and output prefix.
            command = "VX_E2E_NODE_MODULES=" + Quote(NodeModules()) + " node " +
                      Quote(VX_E2E_SCRIPT) + " " +
                      (renderer == Renderer::kPdfjs ? "pdfjs " : "pdfium ") + Quote(file) + " " +
                      r + " " + Quote(out + "/page");
            break;
    }
    std::string output;
    // Merging stderr into the captured text lets `error` carry the renderer's own messages, cut to
    // 400 characters.
    const int status = test::RunCapture(command + " 2>&1", output);
    error =
        status == 0 ? "" : "exit status " + std::to_string(status) + ": " + output.substr(0, 400);
    // poppler and the script write page-N, the others pageN.
    std::vector<Pnm> pages =
        CollectPages(out,
                     renderer == Renderer::kPoppler || renderer == Renderer::kPdfjs ||
                             renderer == Renderer::kPdfium
                         ? "page-"
                         : "page",
                     ext);
    return pages;
}

// Calibrated on the corpus pages all five renderers draw alike: bilevel pictures scaled down
// reach 49 in single cells (renderers thin or thicken strokes), JPEG pages a mean of 5.
Tolerance LosslessTolerance() { return {56.0, 4.0}; }
// Each tolerance is {worst_cell, mean}.
Tolerance LossyTolerance() { return {64.0, 6.0}; }
// pdf.js converts the corpus's CMYK photograph to a mean 7.6 from its reference, the others
// to 2.9 to 4.6.
Tolerance CmykTolerance() { return {64.0, 10.0}; }
// A per-channel difference is at most 255 and a cell's figure averages three of them, so a
// worst-cell limit of 255 can never be exceeded; only the mean is judged.
Tolerance ResampledTolerance() { return {255.0, 7.0}; }

PageVerdict JudgePage(const Pnm& page, double dpi, const PagePicture& picture,
                      const SummedAreas& areas, const Tolerance& tolerance, int cell) {
    PageVerdict verdict;
    // Points to device pixels, at 72 points per inch.
    const double s = dpi / 72.0;
    // The small epsilon stops a product that should be whole, such as 842.0000001, from rounding
    // up to 843.
    const int want_w = static_cast<int>(std::ceil(picture.page_width * s - 1e-6));
    const int want_h = static_cast<int>(std::ceil(picture.page_height * s - 1e-6));
    // Renderers round the page size differently, so up to 2 pixels either way is accepted.
    if (std::abs(page.width - want_w) > 2 || std::abs(page.height - want_h) > 2) {
        verdict.what = "page is " + std::to_string(page.width) + " x " +
                       std::to_string(page.height) + " pixels, want " + std::to_string(want_w) +
                       " x " + std::to_string(want_h);
        return verdict;
    }
    // A page without a placing matrix has a zero-sized picture; a reference with no pixels is
    // refused too.
    if (picture.width <= 0 || picture.height <= 0 || areas.width <= 0 || areas.height <= 0) {
        verdict.what = "no picture placed on the page";
        return verdict;
    }
    const double x0 = picture.x * s;
    const double y0 = picture.y * s;
    const double x1 = (picture.x + picture.width) * s;
    const double y1 = (picture.y + picture.height) * s;
    const auto pixel = [&](int x, int y, int c) {
        return page.samples[(static_cast<size_t>(y) * page.width + x) * 3 + c];
    };

    // Outside the picture and its rim: white.
    int marks = 0;
    int first_x = 0;
    int first_y = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            // Pixels inside the picture's box widened by one pixel on each side are skipped here.
            if (x >= std::floor(x0) - 1 && x < std::ceil(x1) + 1 && y >= std::floor(y0) - 1 &&
                y < std::ceil(y1) + 1) {
                continue;
            }
            // A pixel is dark when any channel is below 200; the first one is kept for the
            // message.
            if (std::min({pixel(x, y, 0), pixel(x, y, 1), pixel(x, y, 2)}) < 200) {
                if (marks++ == 0) {
                    first_x = x;
                    first_y = y;
                }
            }
        }
    }

    // The grid over the picture less its rim.
    const int ix0 = std::max(0, static_cast<int>(std::ceil(x0)) + 1);
    const int iy0 = std::max(0, static_cast<int>(std::ceil(y0)) + 1);
    const int ix1 = std::min(page.width, static_cast<int>(std::floor(x1)) - 1);
    const int iy1 = std::min(page.height, static_cast<int>(std::floor(y1)) - 1);
    // Source pixels per device pixel. Example: 600 source pixels drawn across 300 device pixels
    // gives ku = 2, so du = 2.5.
    const double ku = areas.width / (x1 - x0);
    const double kv = areas.height / (y1 - y0);
    // The slack, in source pixels: half a source pixel and one device pixel.
    const double du = 0.5 + ku;
    const double dv = 0.5 + kv;
    double total = 0;
    int cells = 0;
    std::string worst_at;
    if (ix1 > ix0 && iy1 > iy0) {
        // About span/cell cells, at least one; cell edges come from integer division, so they tile
        // the span exactly, 6 or 7 pixels each for a span of 100 with cell 6.
        const int nx = std::max(1, (ix1 - ix0) / cell);
        const int ny = std::max(1, (iy1 - iy0) / cell);
        for (int j = 0; j < ny; ++j) {
            const int cy0 = iy0 + (iy1 - iy0) * j / ny;
            const int cy1 = iy0 + (iy1 - iy0) * (j + 1) / ny;
            for (int i = 0; i < nx; ++i) {
                const int cx0 = ix0 + (ix1 - ix0) * i / nx;
                const int cx1 = ix0 + (ix1 - ix0) * (i + 1) / nx;
                double have[3] = {0, 0, 0};
                for (int y = cy0; y < cy1; ++y) {
                    for (int x = cx0; x < cx1; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            have[c] += pixel(x, y, c);
                        }
                    }
                }
                const double n = static_cast<double>(cx1 - cx0) * (cy1 - cy0);
                double diff = 0;
                // Renderers put the edges between source pixels up to half a source pixel
                // apart (nearest sampling rounds, smoothing spreads them): a cell matches when
                // its mean lies within the means of the cell moved by that much, plus one
                // device pixel, either way.
                double want[3];
                for (int c = 0; c < 3; ++c) {
                    have[c] /= n;
                    // The cell's device rectangle mapped into source-picture coordinates.
                    const double u0 = (cx0 - x0) * ku;
                    const double v0 = (cy0 - y0) * kv;
                    const double u1 = (cx1 - x0) * ku;
                    const double v1 = (cy1 - y0) * kv;
                    want[c] = areas.Mean(c, u0, v0, u1, v1);
                    double low = want[c];
                    double high = want[c];
                    // Nine windows, the cell itself and its eight neighbours shifted by the slack,
                    // set the range of acceptable means.
                    for (const double dx : {-du, 0.0, du}) {
                        for (const double dy : {-dv, 0.0, dv}) {
                            const double m = areas.Mean(c, u0 + dx, v0 + dy, u1 + dx, v1 + dy);
                            low = std::min(low, m);
                            high = std::max(high, m);
                        }
                    }
                    // The distance from the range, and 0 inside it.
                    const double off = have[c] < low    ? low - have[c]
                                       : have[c] > high ? have[c] - high
                                                        : 0.0;
                    // A cell's figure is the mean of its three channels' distances.
                    diff += off / 3.0;
                }
                total += diff;
                ++cells;
                // The worst cell is described by its place as a percentage of the picture, with
                // its drawn and expected colours.
                if (diff > verdict.worst_cell) {
                    verdict.worst_cell = diff;
                    std::ostringstream at;
                    at << "cell at " << static_cast<int>(100.0 * (cx0 - x0) / (x1 - x0)) << "%, "
                       << static_cast<int>(100.0 * (cy0 - y0) / (y1 - y0))
                       << "% of the picture is (" << std::lround(have[0]) << ","
                       << std::lround(have[1]) << "," << std::lround(have[2]) << "), want ("
                       << std::lround(want[0]) << "," << std::lround(want[1]) << ","
                       << std::lround(want[2]) << ")";
                    worst_at = at.str();
                }
            }
        }
    }
    // No cells, when the picture is only a few pixels wide, gives a mean of 0.
    verdict.mean = cells > 0 ? total / cells : 0;
    const std::string figures = "mean " + Figure(verdict.mean) + ", worst cell " +
                                Figure(verdict.worst_cell) + " (" + std::to_string(cells) +
                                " cells)";
    std::vector<std::string> faults;
    if (marks > 0) {
        faults.push_back(std::to_string(marks) + " dark pixels outside the picture (first at " +
                         std::to_string(first_x) + "," + std::to_string(first_y) + ")");
    }
    // Either limit alone marks the page as failing.
    if (verdict.mean > tolerance.mean || verdict.worst_cell > tolerance.worst_cell) {
        faults.push_back("differs from the reference: " + figures + "; " + worst_at);
    }
    verdict.ok = faults.empty();
    if (verdict.ok) {
        verdict.what = figures;
    } else {
        for (size_t i = 0; i < faults.size(); ++i) {
            verdict.what += (i > 0 ? "; " : "") + faults[i];
        }
    }
    return verdict;
}

}  // namespace vx::e2e
