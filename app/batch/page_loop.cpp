#include "app/batch/page_loop.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "codecs/jpeg/jpeg_codec.h"
#include "formats/ico/ico_reader.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/tiff/tiff_reader.h"
#include "frontend/format_registry.h"
#include "io/checked_size.h"
#include "io/limits.h"
#include "io/text.h"
#include "pdf/coded_image.h"
#include "pdf/page_image.h"
#include "ps/passthrough.h"

namespace vx::batch {
namespace {

namespace fs = std::filesystem;

// The pixel cap holds for pages taken over unchanged as for decoded ones.
bool WithinPixelCap(const PassthroughImage& image, const TIOParams& params) {
    const std::optional<int64_t> pixels = CheckedMul(image.width, image.height);
    return pixels && *pixels <= params.Limits.max_pixels;
}

// Whether the first page of the classic TIFF file `file` (`size` bytes, byte order by `head`)
// is coded as a fax (compression 2, 3 or 4): only then can its pages pass through.
bool FirstTiffPageIsFax(FILE* file, const uint8_t* head, std::uintmax_t size) {
    const bool little = head[0] == 'I';
    const auto u16 = [little](const uint8_t* p) {
        return little ? static_cast<uint32_t>(p[0] | p[1] << 8)
                      : static_cast<uint32_t>(p[0] << 8 | p[1]);
    };
    const auto u32 = [&u16, little](const uint8_t* p) {
        return little ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2);
    };
    uint8_t bytes[12] = {};
    if (u16(head + 2) != 42 || std::fread(bytes, 1, 4, file) != 4) {
        return false;
    }
    const uint32_t directory = u32(bytes);
    if (directory < 8 || directory > size - 2 || fseeko(file, directory, SEEK_SET) != 0 ||
        std::fread(bytes, 1, 2, file) != 2) {
        return false;
    }
    for (uint32_t entries = u16(bytes); entries > 0; --entries) {
        if (std::fread(bytes, 1, 12, file) != 12) {
            return false;
        }
        if (u16(bytes) == 259) {  // Compression, SHORT
            const uint32_t compression = u16(bytes + 8);
            return compression == 2 || compression == 3 || compression == 4;
        }
    }
    return false;
}

// The bytes of a file that may hold passthrough data (a JPEG, a PNG, or a TIFF whose first page
// is a fax, by its first bytes); empty for anything else, so that other large files are not held in
// memory whole.
std::vector<uint8_t> PassthroughCandidate(const std::string& name) {
    constexpr std::uintmax_t kLargest = std::uintmax_t{1} << 30;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(name, error);
    if (error || size < 8 || size > kLargest) {
        return {};
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rbe"), &std::fclose);
    if (file == nullptr) {
        return {};
    }
    uint8_t head[4] = {};
    const bool candidate = std::fread(head, 1, 4, file.get()) == 4 &&
                           ((head[0] == 0xFF && head[1] == 0xD8) ||
                            (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N') ||
                            (head[0] == head[1] && (head[0] == 'I' || head[0] == 'M')));
    const bool tiff = head[0] == 'I' || head[0] == 'M';
    if (!candidate || (tiff && !FirstTiffPageIsFax(file.get(), head, size)) ||
        fseeko(file.get(), 4, SEEK_SET) != 0) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::copy_n(head, 4, bytes.begin());
    if (std::fread(bytes.data() + 4, 1, bytes.size() - 4, file.get()) != bytes.size() - 4) {
        return {};
    }
    return bytes;
}

// A camera raw file is a TIFF structure too, but its page is the one preview its reader gives,
// never a page per directory: raw by its content, or by its name as the front end decides.
bool IsCameraRawFile(const std::string& name, std::span<const uint8_t> bytes) {
    const FormatInfo* named =
        FormatRegistry::Instance().FindByExtension(AsciiLower(ExtractFileExt(name)));
    if (named != nullptr && named->Id == fmtRAW) {
        return true;
    }
    TBorrowedStream stream(bytes);
    return DetectFileFormat(stream) == fmtRAW;
}

}  // namespace

PageOptions WizardPageOptions(int format, int page_size_index, int compression_index) {
    PageOptions options;
    options.format = format;
    if (page_size_index < 0 || page_size_index >= static_cast<int>(kPageSizes.size())) {
        page_size_index = kPageSizeA4;
    }
    const PageSize& size = kPageSizes[static_cast<size_t>(page_size_index)];
    options.paper.width = size.width_pt;
    options.paper.height = size.height_pt;
    if (compression_index <= 0) {
        options.coding = Coding::kAuto;
        options.passthrough = true;
    } else {
        options.coding = Coding::kNamed;
        options.compression = CompressionForIndex(compression_index - 1);
    }
    return options;
}

int FilePageCount(const TImageIO& io, const std::string& file_name) {
    const int format = io.Params().FileType;
    if ((format != fmtICO && format != fmtCUR && format != fmtDCX) || IsHttpName(file_name)) {
        return io.Params().ImageCount();
    }
    TFileStream stream(file_name, FileMode::kOpenRead);
    return format == fmtDCX ? DcxPageCount(stream) : IcoImageCount(stream);
}

PageLoop::PageLoop(TImageIO& io, const PageOptions& options, BatchProgress* progress)
    : io_(io), options_(options), progress_(progress) {
    if (options_.coding == Coding::kAuto) {
        options_.passthrough = true;
    }
    TIOParams& params = io_.Params();
    params.AutoOrientation = options_.auto_orient;
    params.TiffAutoOrientation = options_.auto_orient;
}

bool PageLoop::AddPassthrough(int index, const std::string& name, int page,
                              const PassthroughImage& coded) {
    if (!WithinPixelCap(coded, io_.Params())) {
        return false;  // refused as the reader refuses it
    }
    // The page's matrix shows the picture turned as its EXIF orientation and the run's turn ask.
    const int orientation = TurnedOrientation(
        options_.auto_orient && coded.kind == PassthroughImage::Kind::kJpeg ? coded.orientation : 1,
        options_.rotate);
    const DisplayedImage shown = DisplayedSize(coded, orientation);
    // The front end's rule for what a file's resolution can mean holds here too.
    const bool known = PlausibleDpiPair(shown.dpi_x, shown.dpi_y);
    const PagePlacement placement = PlaceImage(
        shown.width, shown.height, known ? shown.dpi_x : kDefaultDpiX,
        known ? shown.dpi_y : kDefaultDpiY, options_.paper, options_.fit, options_.center);
    if (options_.format == kFormatPdf) {
        PdfDocument& document = *io_.OpenPdfDocument();
        AddImagePage(document, PassthroughPdfImage(document, coded), placement, orientation);
    } else {
        AppendPsPassthroughPage(*io_.OpenPsDocument(), *io_.PsOutput(), coded, placement,
                                orientation);
    }
    ++pages_;
    if (progress_ != nullptr) {
        PageFacts facts;
        facts.page = page;
        facts.width = coded.width;
        facts.height = coded.height;
        facts.dpi_x = coded.dpi_x;
        facts.dpi_y = coded.dpi_y;
        using Kind = PassthroughImage::Kind;
        facts.pixel_format = coded.kind == Kind::kFax                               ? pf1g
                             : coded.kind == Kind::kFlate && !coded.palette.empty() ? pf8p
                             : coded.components == 1                                ? pf8g
                             : coded.components == 4                                ? pfCMYK
                                                                                    : pf24RGB;
        facts.compression = coded.kind == Kind::kJpeg    ? "jpeg"
                            : coded.kind == Kind::kFlate ? "flate"
                            : coded.k < 0                ? "g4"
                                                         : "g3";
        facts.passthrough = true;
        facts.page_width = placement.page_width;
        facts.page_height = placement.page_height;
        progress_->PageAdded(index, name, facts);
    }
    return true;
}

void PageLoop::AddLoadedImage(int index, const std::string& name) {
    loaded_pages_ = index == loaded_index_ ? loaded_pages_ + 1 : 0;
    loaded_index_ = index;
    AddDecoded(index, name, loaded_pages_);
}

// Turns, places and codes the decoded page in the component's image.
namespace {

// The name of the coding a decoded page got: `used` as the page writers leave it in the record,
// or Flate.
const char* CodingName(bool pdf, bool bilevel, bool flate, bool pdfa, uint8_t used) {
    if (flate) {
        return "flate";
    }
    if (!pdf) {
        return used == psFaxG4      ? "g4"
               : used == psFaxG3_2D ? "g3"
               : used == psJpeg     ? "jpeg"
               : used == psLzw      ? "lzw"
                                    : "rle";
    }
    if (!bilevel &&
        (used == pdfRunLength || used == pdfFaxG4 || used == pdfFaxG3_2D || used == pdfJbig2)) {
        return "none";  // colour pages are stored plain with these kinds
    }
    switch (used) {
        case pdfRunLength:
            return "rle";
        case pdfFaxG4:
            return "g4";
        case pdfFaxG3_2D:
            return "g3";
        case pdfJpeg:
            return "jpeg";
        case pdfLzw:
            return pdfa ? "flate" : "lzw";
        case pdfJbig2:
            return "jbig2";
        default:
            return "none";
    }
}

}  // namespace

void PageLoop::AddDecoded(int index, const std::string& name, int page) {
    TIOParams& params = io_.Params();
    TVxBitmap& image = *io_.Image();
    double dpi_x = params.DpiX();
    double dpi_y = params.DpiY();
    const int orientation = params.ExifOrientation();
    if (options_.auto_orient && orientation >= 5 && orientation <= 8) {
        std::swap(dpi_x, dpi_y);  // the reader turned the picture a quarter
    }
    if (options_.rotate != 0) {
        ApplyTiffOrientation(image, options_.rotate == 90 ? 6 : options_.rotate == 180 ? 3 : 8);
        if (options_.rotate != 180) {
            std::swap(dpi_x, dpi_y);
        }
    }
    if (!io_.PreparePageImage()) {
        return;
    }
    const bool pdf = options_.format == kFormatPdf;
    const bool bilevel = image.PixelFormat() == pf1g;
    const PagePlacement placement = PlaceImage(image.Width(), image.Height(), dpi_x, dpi_y,
                                               options_.paper, options_.fit, options_.center);
    uint8_t asked = 0;
    if (options_.coding == Coding::kNamed) {
        asked = pdf ? options_.compression.pdf : options_.compression.ps;
        if (!pdf && options_.compression.pdf == pdfJbig2 && !jbig2_note_ && progress_ != nullptr) {
            jbig2_note_ = true;
            progress_->RunNote(
                "PostScript Level 2 has no JBIG2 filter; bilevel pages are coded G4 instead");
        }
        const bool fax = pdf ? asked == pdfFaxG4 || asked == pdfFaxG3_2D || asked == pdfJbig2
                             : asked == psFaxG4 || asked == psFaxG3_2D;
        if (fax && !bilevel && !fax_note_ && progress_ != nullptr) {
            fax_note_ = true;
            const bool g4 = pdf ? asked == pdfFaxG4 : asked == psFaxG4;
            const bool jbig2 = pdf && asked == pdfJbig2;
            progress_->RunNote(std::string(jbig2 ? "JBIG2"
                                           : g4  ? "G4"
                                                 : "G3") +
                               (jbig2 ? " coding" : " fax coding") +
                               " codes bilevel pages only; colour and grey pages are "
                               "stored " +
                               (pdf ? "uncompressed" : "run-length coded"));
        }
    } else {
        asked = pdf ? uint8_t{pdfFaxG4} : uint8_t{bilevel ? psFaxG4 : psLzw};
    }
    uint8_t used = asked;
    const bool flate = pdf && (options_.coding == Coding::kFlate ||
                               (options_.coding == Coding::kAuto && !bilevel));
    if (!pdf) {
        used = io_.AddPsPage(asked, &placement);
    } else if (flate) {
        io_.AddPdfFlatePage(placement);
    } else {
        used = io_.AddPdfPage(asked, &placement);
    }
    ++pages_;
    if (progress_ != nullptr) {
        PageFacts facts;
        facts.page = page;
        facts.width = image.Width();
        facts.height = image.Height();
        facts.dpi_x = dpi_x;
        facts.dpi_y = dpi_y;
        facts.pixel_format = image.PixelFormat();
        facts.compression = CodingName(pdf, bilevel, flate, io_.Params().PdfA, used);
        facts.page_width = placement.page_width;
        facts.page_height = placement.page_height;
        progress_->PageAdded(index, name, facts);
    }
    if (options_.coding == Coding::kNamed && progress_ != nullptr) {
        const std::string note = PageFallbackNote(options_.format, asked, used);
        if (!note.empty()) {
            progress_->PageNote(index, name, note);
        }
    }
}

bool PageLoop::LoadPage(int index, const std::string& name, int page, bool& aborted) {
    TIOParams& params = io_.Params();
    params.SetImageIndex(page);
    if (page == 0) {
        params.SetImageCount(0);
    }
    const FileLoad result = LoadListedFile(io_, name);
    if (!result.problem.empty() && progress_ != nullptr) {
        progress_->FileProblem(
            index, name,
            page > 0 ? "page " + std::to_string(page + 1) + ": " + result.problem : result.problem,
            result.picture);
    }
    aborted = aborted || result.aborted;
    return result.picture;
}

void PageLoop::AddFile(int index, const std::string& name) {
    const TIOParams& params = io_.Params();
    bool aborted = false;
    std::vector<int> missing;
    const std::vector<uint8_t> bytes = options_.passthrough && !IsHttpName(name)
                                           ? PassthroughCandidate(name)
                                           : std::vector<uint8_t>();

    std::optional<PassthroughImage> jpeg;  // a JPEG or PNG file that goes in as it is
    if (!bytes.empty() && bytes[0] == 0xFF) {
        jpeg = JpegPassthrough(bytes, params.Limits);
        if (jpeg && options_.format == kFormatPostScript && jpeg->progressive) {
            // A Level 2 interpreter reads baseline JPEG only: the same coefficients are written
            // again as one, losslessly; a file that cannot be is decoded.
            std::vector<uint8_t> baseline = JpegAsBaseline(jpeg->data, params.Limits);
            if (baseline.empty()) {
                jpeg.reset();
            } else {
                jpeg->data = std::move(baseline);
                jpeg->progressive = false;
            }
        }
        if (jpeg && !WithinPixelCap(*jpeg, params)) {
            jpeg.reset();
        }
        if (jpeg && options_.format == kFormatPdf && params.PdfA && jpeg->components == 4) {
            jpeg.reset();  // PDF/A with an sRGB intent has no room for CMYK: decoded to RGB
        }
    } else if (!bytes.empty() && bytes[0] == 0x89 && options_.format == kFormatPdf &&
               (options_.coding == Coding::kAuto || options_.coding == Coding::kFlate)) {
        // A grey or indexed PNG's own zlib data is the Flate page these codings make, without a
        // decode and a second compression. RGB pictures are decoded: the page coding finds those
        // whose pixels are all grey or few colours and stores them smaller (14 screen pages of
        // text: 132 KB against 291 KB as they came). Bilevel pictures are left to the G4 coding
        // of the automatic choice.
        jpeg = PngPassthrough(bytes, params.Limits);
        if (jpeg &&
            (jpeg->components != 1 || (jpeg->bits == 1 && options_.coding == Coding::kAuto))) {
            jpeg.reset();
        }
    }
    if (jpeg) {
        for (const int page : SelectedPages(options_.selection, 1, missing)) {
            AddPassthrough(index, name, page, *jpeg);
        }
    } else {
        // Decoded pages; TIFF pages that hold one fax strip go through as they are.
        const std::vector<uint64_t> directories =
            !bytes.empty() && (bytes[0] == 'I' || bytes[0] == 'M') && !IsCameraRawFile(name, bytes)
                ? TiffDirectoryOffsets(bytes)
                : std::vector<uint64_t>();
        const auto tiff_pages = static_cast<int>(directories.size());
        int count = tiff_pages;
        int loaded = -1;  // the page the component's image holds
        bool first_unread = false;
        if (count == 0) {
            // The first page tells how many there are, also when its own picture is unreadable.
            const bool picture = LoadPage(index, name, 0, aborted);
            loaded = picture ? 0 : -1;
            first_unread = !picture;
            count = std::max(picture ? 1 : 0, FilePageCount(io_, name));
        }
        for (const int page : SelectedPages(options_.selection, count, missing)) {
            if (tiff_pages > 0) {
                if (const auto fax =
                        TiffFaxPassthroughAt(bytes, directories[static_cast<size_t>(page)]);
                    fax && AddPassthrough(index, name, page, *fax)) {
                    continue;
                }
            }
            if (page == 0 && first_unread) {
                continue;  // tried and reported above
            }
            if (loaded == page || LoadPage(index, name, page, aborted)) {
                AddDecoded(index, name, page);
            }
            loaded = -1;  // the page image was changed in place
        }
    }
    if (progress_ != nullptr) {
        for (const int page : missing) {
            progress_->PageNote(index, name, "has no page " + std::to_string(page));
        }
        progress_->FileDone(index, name, aborted);
    }
}

int RunPages(TImageIO& io, const PageOptions& options, const std::vector<std::string>& files,
             BatchProgress* progress, const SpecialEntry& special) {
    if (progress != nullptr) {
        progress->Start(static_cast<int>(files.size()));
    }
    PageLoop loop(io, options, progress);
    for (size_t i = 0; i < files.size(); ++i) {
        if (progress != nullptr) {
            progress->Step();
        }
        const int index = static_cast<int>(i);
        if (special && special(index, files[i], loop)) {
            continue;
        }
        loop.AddFile(index, files[i]);
    }
    return loop.Pages();
}

}  // namespace vx::batch
