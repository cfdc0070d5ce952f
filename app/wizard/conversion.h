#pragma once

#include <array>
#include <string>
#include <vector>

namespace vx::wizard {

// Output format, the index of the format radio group.
inline constexpr int kFormatPdf = 0;
inline constexpr int kFormatPostScript = 1;

// One entry of the page size list: the item text and the page size in PostScript points.
struct PageSizeEntry {
    const char* item_text;
    int width_pt;
    int height_pt;
};

inline constexpr std::array<PageSizeEntry, 12> kPageSizes{{
    {"A0", 2380, 3368},
    {"A1", 1684, 2380},
    {"A2", 1190, 1684},
    {"A3", 842, 1190},
    {"A4", 595, 842},
    {"A5", 421, 595},
    {"A6", 297, 421},
    {"B5", 501, 709},
    {"letter (8.5\"x11\")", 612, 792},
    {"Legal (8.5\"x14\")", 612, 1008},
    {"ledger (17\"x11\")", 1224, 792},
    {"11\"x17\"", 792, 1224},
}};
inline constexpr int kPageSizeA4 = 4;

// The compression list; the page writers' values for each entry are the batch run's business.
inline constexpr std::array<const char*, 4> kCompressionTexts{"RLE", "G3Fax", "G4Fax", "Jpeg"};

// Told by the batch run how far it got, so the window can show it.
class BatchProgress {
public:
    virtual ~BatchProgress() = default;
    // Before the first file: the number of files the run will convert.
    virtual void Start(int file_count) = 0;
    // At the start of each file, before it is read.
    virtual void Step() = 0;
};

// Everything the wizard asks of the conversion library, in the order it asks it. The hidden
// image view implements it over the IO component; tests substitute a recorder. Every call may
// raise (a file that cannot be created or opened); the wizard's handlers let the error reach
// the window's error handler.
class Conversion {
public:
    virtual ~Conversion() = default;
    // Leaving the parameters page: page size in points, then create the output document.
    virtual void CreateDocument(int format, int width_pt, int height_pt,
                                const std::string& file_name) = 0;
    // Makes the working image a single pixel, so a first file that fails to load gives a
    // one-pixel page.
    virtual void BlankImage() = 0;
    // Converts every file, in order, into one page each of the open document.
    virtual void RunBatch(int format, int compression_index, const std::vector<std::string>& files,
                          BatchProgress& progress) = 0;
    // Completes and closes the open document of that format; nothing when none is open.
    virtual void CloseDocument(int format) = 0;
    // Scanner: let the user choose a source, then take one image into the working image. Each
    // answers false when there is nothing to do (no source manager, cancelled).
    virtual bool ChooseScanSource() = 0;
    virtual bool AcquireImage() = 0;
};

}  // namespace vx::wizard
