#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"

namespace vx::wizard {

// Output format, the index of the format radio group.
using batch::BatchProgress;
using batch::kFormatPdf;
using batch::kFormatPostScript;

// The page size list's item texts, indexed like the batch run's page sizes.
inline constexpr std::array<const char*, 12> kPageSizeTexts{
    "A0",
    "A1",
    "A2",
    "A3",
    "A4",
    "A5",
    "A6",
    "B5",
    "letter (8.5\"x11\")",
    "Legal (8.5\"x14\")",
    "ledger (17\"x11\")",
    "11\"x17\"",
};
static_assert(kPageSizeTexts.size() == batch::kPageSizes.size());
using batch::kPageSizeA4;

// The compression list: "自动" (JPEG files unchanged, bilevel pages G4, the rest lossless), then
// the entries of the batch run's compression maps.
inline constexpr std::array<const char*, 6> kCompressionTexts{"自动",  "RLE",  "G3Fax",
                                                              "G4Fax", "Jpeg", "JBIG2"};
static_assert(kCompressionTexts.size() == batch::kPdfCompressionMap.size() + 1);

// Everything the wizard asks of the conversion library, in the order it asks it. The hidden
// image view implements it over the IO component and the batch run; tests substitute a
// recorder. Every call may raise (a file that cannot be created or opened); the wizard's
// handlers let the error reach the window's error handler.
class Conversion {
public:
    virtual ~Conversion() = default;
    // Leaving the parameters page: the page size of the list entry, then the output document,
    // written into a temporary file beside `file_name` until CloseDocument. Raises when no file
    // can be created there (nothing is open then).
    virtual void CreateDocument(int format, int page_size_index, const std::string& file_name) = 0;
    // Makes the working image a single pixel, so a first file that fails to load gives a
    // one-pixel page.
    virtual void BlankImage() = 0;
    // Converts every page of every file, in order, into the open document, as the command line
    // does: `compression_index` is the list entry. A file that gives no picture adds no page and
    // is reported through the progress's FileProblem. Answers the number of pages added.
    virtual int RunBatch(int format, int compression_index, const std::vector<std::string>& files,
                         BatchProgress& progress) = 0;
    // Completes and closes the open document of that format and renames it into place under the
    // name given to CreateDocument; nothing when none is open.
    virtual void CloseDocument(int format) = 0;
    // Drops the open document without completing it: its temporary file is removed and a file
    // of the output name keeps its bytes. Nothing when none is open.
    virtual void AbandonDocument() = 0;
    // Scanner: let the user choose a source (false when there is nothing to do: no scanner,
    // cancelled), then append the page it gives, or every page of a feeder batch, to the open
    // document with the compression of the list entry. Answers the number of pages added.
    virtual bool ChooseScanSource() = 0;
    virtual int AcquirePages(int format, int compression_index) = 0;
};

}  // namespace vx::wizard
