/*
 * Reads listed files into the pages of one PDF or PostScript document and puts into words what
 * went wrong with each file. LoadListedFile empties the component's image and tries the reader the
 * extension names. When that gives no picture, it tries the reader the content names. It then
 * builds a short problem text from the read status and the two format guesses. OpenOutputDocument
 * copies a kPageSizes entry into the chosen format's params before it creates the document, and
 * CloseOutputDocument ends that document; both share the TImageIO passed in. CompressionForIndex,
 * PageFallbackNote and FinishMessage turn wizard choices and outcomes into record values or user
 * text.
 */
#include "app/batch/batch_run.h"

#include <algorithm>
#include <cctype>

#include "frontend/format_registry.h"
#include "frontend/reader_table.h"
#include "io/text.h"

namespace vx::batch {
namespace {

// The name messages give a format: "BMP", "JPEG", "PNG".
std::string FormatName(int format) {
    // A few formats get a fixed name here, and both JPEG 2000 identifiers share one name. Every
    // other format falls through to the registry's extension below.
    switch (format) {
        case fmtJPEG:
            return "JPEG";
        case fmtPXM:
            return "PNM";
        case fmtJP2:
        case fmtJ2K:
            return "JPEG 2000";
        case fmtRAW:
            return "camera raw";
        case fmtAVI:
            return "AVI";
        default:
            break;
    }
    // When the registry gives the format no extension, the message calls it "image".
    const std::string extension = FormatRegistry::Instance().Extension(format, 0);
    return extension.empty() ? "image" : extension;
}

// A picture counts only when the component has an image and that image is not empty, so an emptied
// bitmap left by a failed read is no picture.
bool HasPicture(const TImageIO& io) { return io.Image() != nullptr && !io.Image()->IsEmpty(); }

// `lead` with what the reader found: "truncated or damaged (truncated: BMP pixel rows), the page
// shows the part that was read". The lead alone when the reader gave no reason.
std::string Diagnosed(const TImageIO& io, const std::string& lead, const std::string& tail = {}) {
    // A preview-only status with a picture replaces both lead and tail. An 8 x 8 preview whose
    // status names "camera raw data" gives "its camera raw data is not decoded; the page shows the
    // 8 x 8 preview the file holds".
    const ReadStatus status = io.LastReadStatus();
    if (status.kind == ReadError::kPreviewOnly && HasPicture(io)) {
        // Not damage: the file's main data has no reader, and the page is its stored preview.
        return std::string("its ") + status.what + " is not decoded; the page shows the " +
               std::to_string(io.Image()->Width()) + " x " + std::to_string(io.Image()->Height()) +
               " preview the file holds";
    }
    // Otherwise the reader's reason goes in parentheses between lead and tail. For example, lead
    // "truncated or damaged", diagnosis "truncated: pixel data" and the partial tail give the
    // message the tests expect.
    const std::string diagnosis = ReadStatusMessage(status);
    if (diagnosis.empty()) {
        return lead + tail;
    }
    return lead + " (" + diagnosis + ")" + tail;
}

}  // namespace

FileLoad LoadListedFile(TImageIO& io, const std::string& file_name) {
    // Emptying the image first means a failed read leaves it empty, so HasPicture cannot mistake
    // the previous file's picture for this one's.
    if (io.Image() != nullptr) {
        io.Image()->FreeImage();
    }
    FileLoad result;
    // Web names are loaded once with no content detection; only the picture and abort outcomes are
    // reported.
    if (IsHttpName(file_name)) {
        io.LoadImageFile(file_name);
        result.picture = HasPicture(io);
        result.aborted = io.Aborted;
        // Having no picture takes precedence in the message; a picture that arrived with an abort
        // gets the reader's diagnosis instead.
        if (!result.picture) {
            result.problem = "the download gave no picture";
        } else if (io.Aborted) {
            result.problem = Diagnosed(io, "the picture could not be read completely");
        }
        return result;
    }

    // The extension is lowercased, so ".BMP" and ".bmp" find the same registered format. An
    // unregistered extension leaves by_extension at fmtUnknown.
    const std::string extension = AsciiLower(ExtractFileExt(file_name));
    const FormatInfo* registered = FormatRegistry::Instance().FindByExtension(extension);
    const int by_extension = registered != nullptr ? registered->Id : fmtUnknown;
    const std::string partial = ", the page shows the part that was read";
    // Only a registered extension gets a first read. Any picture from it, even a partial one, ends
    // the function here.
    if (registered != nullptr) {
        io.LoadImageFile(file_name);
        if (HasPicture(io)) {
            result.picture = true;
            result.aborted = io.Aborted;
            if (io.Aborted) {
                result.problem = Diagnosed(io, "truncated or damaged", partial);
            }
            return result;
        }
    }
    // What the extension's reader found, before another reader may try.
    const ReadStatus by_extension_status = io.LastReadStatus();

    // No picture from the extension's reader (or none registered): what do the bytes say?
    const int by_content = DetectFileFormat(file_name, false);
    // Content detection counts only when it names a format that has a reader. A format that is not
    // found, or one without a reader, leaves readable false.
    const bool readable = by_content != fmtUnknown && FindReader(by_content) != nullptr;
    // The second read happens only when the content disagrees with the extension, so one reader
    // never runs twice on the same file. A JPEG named .bmp is read here successfully.
    if (readable && by_content != by_extension) {
        io.LoadImageFileAs(file_name, by_content);
        if (HasPicture(io)) {
            result.picture = true;
            result.aborted = io.Aborted;
            if (io.Aborted) {
                result.problem = Diagnosed(
                    io, "a " + FormatName(by_content) + " file, truncated or damaged", partial);
            }
            return result;
        }
        // The content's reader gave nothing, so the file counts as aborted and the message names
        // the detected format rather than the extension.
        result.aborted = true;
        result.problem =
            Diagnosed(io, "a damaged or unsupported " + FormatName(by_content) + " file");
        return result;
    }

    // From here on nothing was read, so every path reports aborted and the message depends on
    // which of the two guesses exist.
    result.aborted = true;
    // A bare name such as README is reported as "no reader for a name without extension".
    const std::string shown_extension = extension.empty() ? "a name without extension" : extension;
    // When there is no usable reader for the extension, a detected format that is different and
    // also unreadable is named; otherwise the extension is named. For example, clip.xyz with
    // undetectable bytes gives "no reader for .xyz".
    if (registered == nullptr || FindReader(by_extension) == nullptr) {
        result.problem = by_content != fmtUnknown && by_content != by_extension && !readable
                             ? "a " + FormatName(by_content) + " file, and no reader for it"
                             : "no reader for " + shown_extension;
    } else if (by_content == by_extension) {
        // Both guesses agree and the reader failed. The status saved after the first read explains
        // why, because no second read replaced it.
        const std::string diagnosis = ReadStatusMessage(by_extension_status);
        result.problem = "a damaged or unsupported " + FormatName(by_extension) + " file" +
                         (diagnosis.empty() ? "" : " (" + diagnosis + ")");
    } else {
        // Reached when the extension's reader failed and the content names no readable format
        // different from it; text saved as notes.bmp gives "not a BMP file".
        result.problem = "not a " + FormatName(by_extension) + " file";
    }
    return result;
}

PageCompression CompressionForIndex(int compression_index) {
    // An out-of-range index returns the default pair, run-length for both formats. In range, index
    // 4 gives JBIG2 for PDF but G4 for PostScript.
    if (compression_index < 0 || compression_index >= static_cast<int>(kPdfCompressionMap.size())) {
        return {};
    }
    const auto i = static_cast<size_t>(compression_index);
    return {kPdfCompressionMap[i], kPsCompressionMap[i]};
}

void OpenOutputDocument(TImageIO& io, int format, int page_size_index,
                        const std::string& file_name) {
    // An out-of-range page size silently becomes A4, 595 x 842 points, instead of failing.
    if (page_size_index < 0 || page_size_index >= static_cast<int>(kPageSizes.size())) {
        page_size_index = kPageSizeA4;
    }
    const PageSize& size = kPageSizes[static_cast<size_t>(page_size_index)];
    TIOParams& params = io.Params();
    // The page size is stored in the params before the document is created. Any format value other
    // than PDF or PostScript opens nothing.
    if (format == kFormatPdf) {
        params.PdfPageWidth = size.width_pt;
        params.PdfPageHeight = size.height_pt;
        io.CreatePdfDocument(file_name);
    } else if (format == kFormatPostScript) {
        params.PsPageWidth = size.width_pt;
        params.PsPageHeight = size.height_pt;
        io.CreatePsDocument(file_name);
    }
}

void BlankImage(TVxBitmap& image, Bgr24 colour) {
    image.Allocate(1, 1, pf24RGB);
    // Dropping the alpha channel keeps the single pixel opaque, so the page shows exactly the fill
    // colour.
    image.RemoveAlphaChannel();
    image.Fill(colour);
}

std::string PageFallbackNote(int format, uint8_t asked, uint8_t used) {
    // Text is produced only when JPEG was asked for and the lossless fallback was used: LZW for
    // PDF, run-length for PostScript. Any other pair gives an empty note, including JPEG that
    // became fax.
    const bool jpeg_fell_back =
        (format == kFormatPdf && asked == pdfJpeg && used == pdfLzw) ||
        (format == kFormatPostScript && asked == psJpeg && used == psRunLength);
    if (!jpeg_fell_back) {
        return {};
    }
    return "the picture is wider or taller than 65,500 pixels, more than JPEG can hold; its page "
           "is coded losslessly (" +
           std::string(format == kFormatPdf ? "LZW, or Flate in PDF/A" : "run-length") +
           ") instead";
}

std::string FinishMessage(const std::string& output_name, int files_without_page) {
    // A positive count of unreadable files is written into the message; zero or a negative count
    // gives the plain success text. The output name is quoted exactly as given.
    if (files_without_page > 0) {
        return "图像文件已经合成到文件: [" + output_name + "]中, 其中 " +
               std::to_string(files_without_page) +
               " 个文件无法读取, 没有生成页面.点击[再来一个]按钮制作其它文档. ";
    }
    return "所选图像文件已经成功合成到文件: [" + output_name +
           "]中.点击[再来一个]按钮制作其它文档. ";
}

void CloseOutputDocument(TImageIO& io, int format) {
    // As in OpenOutputDocument, any other format value does nothing.
    if (format == kFormatPdf) {
        io.ClosePdfDocument();
    } else if (format == kFormatPostScript) {
        io.ClosePsDocument();
    }
}

}  // namespace vx::batch
