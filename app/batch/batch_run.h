#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/image_io.h"
#include "image/vx_bitmap.h"

// The batch conversion shared by the wizard and the command line: open one output document,
// turn every listed file into a page of it, close it.
namespace vx::batch {

// Output format, as the wizard's format choice indexes it.
inline constexpr int kFormatPdf = 0;
inline constexpr int kFormatPostScript = 1;

// A paper size in PostScript points (1/72 inch).
struct PageSize {
    const char* name;  // the command line's name for it
    int width_pt;
    int height_pt;
};

// Indexed by the wizard's page size list.
inline constexpr std::array<PageSize, 12> kPageSizes{{
    {"A0", 2380, 3368},
    {"A1", 1684, 2380},
    {"A2", 1190, 1684},
    {"A3", 842, 1190},
    {"A4", 595, 842},
    {"A5", 421, 595},
    {"A6", 297, 421},
    {"B5", 501, 709},
    {"letter", 612, 792},
    {"legal", 612, 1008},
    {"ledger", 1224, 792},
    {"11x17", 792, 1224},
}};
inline constexpr int kPageSizeA4 = 4;

// Compression values for the record, indexed by the wizard's compression list ("RLE", "G3Fax",
// "G4Fax", "Jpeg", "JBIG2"). The list puts G3 before G4 while both kinds put G4 before G3.
// PostScript Level 2 has no JBIG2: there its entry codes G4.
inline constexpr std::array<uint8_t, 5> kPdfCompressionMap{pdfRunLength, pdfFaxG3_2D, pdfFaxG4,
                                                           pdfJpeg, pdfJbig2};
inline constexpr std::array<uint8_t, 5> kPsCompressionMap{psRunLength, psFaxG3_2D, psFaxG4, psJpeg,
                                                          psFaxG4};

// The compression each page of a run gets, one value per output format.
struct PageCompression {
    uint8_t pdf = pdfRunLength;
    uint8_t ps = psRunLength;
};
// The values for an entry of the wizard's compression list (0..4).
PageCompression CompressionForIndex(int compression_index);

// What one page of the document holds, for reports.
struct PageFacts {
    int page = 0;       // the file's page or frame (or the scanner's sheet), from 0
    int32_t width = 0;  // pixels of the picture as coded
    int32_t height = 0;
    double dpi_x = 0;  // its resolution; 0 when the file does not say
    double dpi_y = 0;
    int pixel_format = pfNoFormat;  // TVxPixelFormat of the picture as coded
    const char* compression = "";   // none, rle, g3, g4, jpeg, flate or lzw
    bool passthrough = false;       // the file's own coded data, unchanged
    double page_width = 0;          // the page, in points
    double page_height = 0;
};

// Told how far a run got.
class BatchProgress {
public:
    virtual ~BatchProgress() = default;
    // Before the first file: how many files the run will convert.
    virtual void Start(int file_count) = 0;
    // At the start of each file, before it is read.
    virtual void Step() = 0;
    // After a file was read and its page, if any, added; `aborted` when its reader reported a
    // problem.
    virtual void FileDone(int /*index*/, const std::string& /*file_name*/, bool /*aborted*/) {}
    // A file's page was written, but not as asked (see PageFallbackNote).
    virtual void PageNote(int /*index*/, const std::string& /*file_name*/,
                          const std::string& /*note*/) {}
    // A file that gave no page (`page_added` false) or only part of its picture, with what
    // happened in a few words ("no reader for .xyz", "not a BMP file"). Called before FileDone.
    virtual void FileProblem(int /*index*/, const std::string& /*file_name*/,
                             const std::string& /*problem*/, bool /*page_added*/) {}
    // A page was added to the document for a file.
    virtual void PageAdded(int /*index*/, const std::string& /*file_name*/,
                           const PageFacts& /*page*/) {}
    // Something about the whole run, said once ("G4 fax coding codes bilevel pages only ...").
    virtual void RunNote(const std::string& /*note*/) {}
};

// What to tell the user when a page of `format` was coded `used` where `asked` was asked for: a
// page too large for JPEG is coded losslessly instead. Empty when the page is as asked (a
// bilevel page asked for JPEG is coded as fax, which needs no word).
std::string PageFallbackNote(int format, uint8_t asked, uint8_t used);

// What reading one listed file gave.
struct FileLoad {
    bool picture = false;  // the image holds a picture of this file (whole or partial)
    bool aborted = false;  // the reader reported a problem
    std::string problem;   // empty when the file read cleanly
};

// Reads one listed file into the component's image, which is emptied first so that a file
// yielding nothing never leaves the previous picture in place. The reader is chosen by the
// extension; when the extension is not registered, or its reader gives no picture, the file is
// identified by its content and read with that format's reader. Errors of the file system (a
// file that cannot be opened) propagate.
FileLoad LoadListedFile(TImageIO& io, const std::string& file_name);

// Leaving the wizard's second page: sets the page size of the format from kPageSizes and opens
// the document on `file_name`. Raises the file system's error when the file cannot be created.
// Other format values do nothing.
void OpenOutputDocument(TImageIO& io, int format, int page_size_index,
                        const std::string& file_name);

// Makes `image` a single pixel of `colour`, so that a first file that fails to load still gives
// a (one-pixel) page.
void BlankImage(TVxBitmap& image, Bgr24 colour);

// The text the wizard shows when a run ended. When `files_without_page` files could not be read,
// it says so instead of calling the whole list merged.
std::string FinishMessage(const std::string& output_name, int files_without_page = 0);

// Completes and closes the document of `format`; nothing when none is open.
void CloseOutputDocument(TImageIO& io, int format);

}  // namespace vx::batch
