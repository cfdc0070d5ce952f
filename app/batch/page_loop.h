#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/page_choices.h"
#include "codecs/encoders/passthrough.h"
#include "frontend/image_io.h"

// The one page loop of the wizard and the command line: which pages a listed file gives, how each
// is read, turned, placed and coded, and what the user is told about it.
namespace vx::batch {

// How pages are coded.
enum class Coding : uint8_t {
    kAuto,   // JPEG files unchanged, bilevel pages G4, other pages Flate (PDF) or run-length (PS)
    kFlate,  // PDF: every page Flate with PNG predictors
    kNamed,  // every page the kind `PageOptions::compression` names
};

// Everything a run decides once for all its pages.
struct PageOptions {
    int format = kFormatPdf;
    Coding coding = Coding::kAuto;
    PageCompression compression;  // the kinds of a kNamed run
    // Copy JPEG files and single-strip fax pages into the document unchanged where that shows
    // the same picture; always so with kAuto.
    bool passthrough = false;
    PageSelection selection;  // which pages of multi-page files
    PaperChoice paper;
    Fit fit = Fit::kInto;
    bool center = false;
    bool auto_orient = true;  // turn pictures as their EXIF or TIFF orientation says
    int rotate = 0;           // and then 90, 180 or 270 degrees clockwise
};

// The options of the wizard's choices: the page size list entry and the compression list entry
// (0 "自动", then the design's "RLE", "G3Fax", "G4Fax", "Jpeg", and "JBIG2").
PageOptions WizardPageOptions(int format, int page_size_index, int compression_index);

// The pages or frames of the file the component just read from `file_name`: the record's count,
// or for icons, cursors and DCX files, whose readers give their count only as the load's
// answer, the count from the file's header.
int FilePageCount(const TImageIO& io, const std::string& file_name);

// Adds the pages of listed files to the open document of the component. Every file's pages are
// reported through `progress` (problems, notes); errors of the file system (a file that cannot
// be opened) and of writing propagate, leaving the pages added so far in the document.
class PageLoop {
public:
    PageLoop(TImageIO& io, const PageOptions& options, BatchProgress* progress);

    // The selected pages of one listed file (a name or an http address), at `index` of the list.
    void AddFile(int index, const std::string& name);
    // The picture now in the component's image (a scanned sheet) as the next page.
    void AddLoadedImage(int index, const std::string& name);

    int Pages() const { return pages_; }

private:
    bool AddPassthrough(int index, const std::string& name, int page,
                        const PassthroughImage& coded);
    void AddDecoded(int index, const std::string& name, int page);
    bool LoadPage(int index, const std::string& name, int page, bool& aborted);

    TImageIO& io_;
    PageOptions options_;
    BatchProgress* progress_;
    int pages_ = 0;
    bool fax_note_ = false;
    int loaded_index_ = -1;  // the entry of the last page AddLoadedImage added, and its count
    int loaded_pages_ = 0;
    bool jbig2_note_ = false;
};

// Entries of the list that are not files (the command line's scanner entries): answers true
// when it took the entry (adding its pages through `loop`), false to read it as a file.
using SpecialEntry = std::function<bool(int index, const std::string& entry, PageLoop& loop)>;

// The whole list, in order, into the open document: Start, then for each entry Step, its pages
// and FileDone. Answers the number of pages added.
int RunPages(TImageIO& io, const PageOptions& options, const std::vector<std::string>& files,
             BatchProgress* progress, const SpecialEntry& special = {});

}  // namespace vx::batch
