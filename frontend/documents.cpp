// The IO component's multi-page output documents and one-page saves.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "codecs/jpeg/jpeg_codec.h"
#include "frontend/image_io.h"
#include "pdf/coded_image.h"
#include "pdf/document.h"
#include "pdf/page_image.h"
#include "ps/ps_document.h"

namespace vx {
namespace {

// Copies the record's six PDF text fields in the order PdfInfo takes them: title, author, subject,
// keywords, creator, producer.
PdfInfo InfoFromParams(const TIOParams& params) {
    return PdfInfo{params.PdfTitle,    params.PdfAuthor,  params.PdfSubject,
                   params.PdfKeywords, params.PdfCreator, params.PdfProducer};
}

// A new document, archival when the record asks for PDF/A.
std::unique_ptr<PdfDocument> NewPdfDocumentFor(const TIOParams& params) {
    auto document = NewPdfDocument();
    if (params.PdfA) {
        // A PDF/A document gets the sRGB profile through MakeArchival.
        MakeArchival(*document, LoadSrgbProfile());
    }
    return document;
}

// True when some alpha sample is below 255.
bool HasTransparency(TVxBitmap& image) {
    TVxBitmap* alpha = image.AlphaChannel();
    for (int32_t y = 0; y < alpha->Height(); ++y) {
        const uint8_t* row = alpha->Scanline(y);
        if (std::any_of(row, row + alpha->Width(), [](uint8_t a) { return a != 255; })) {
            return true;
        }
    }
    return false;
}

// Puts the image over white through its alpha channel: pages have no transparency, and the
// colour that transparent pixels happen to hold (often black) is not what the picture shows.
// pf24RGB blends; pf1g turns pixels that are more transparent than opaque white.
void CompositeOntoWhite(TVxBitmap& image) {
    TVxBitmap* alpha = image.AlphaChannel();
    const int32_t width = image.Width();
    std::vector<uint8_t> alpha_row(static_cast<size_t>(width));
    for (int32_t y = 0; y < image.Height(); ++y) {
        // Copy the alpha row first: a file-backed image keeps only one fetched row per bitmap.
        std::memcpy(alpha_row.data(), alpha->Scanline(y), alpha_row.size());
        uint8_t* row = image.Scanline(y);
        if (image.PixelFormat() == pf1g) {
            for (int32_t x = 0; x < width; ++x) {
                // The threshold is 128: alpha 127 turns the pixel white, while 128 leaves it as it
                // is. Bits run from the most significant one, so x = 10 sets 0x20 in byte 1.
                if (alpha_row[static_cast<size_t>(x)] < 128) {
                    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
                }
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const unsigned a = alpha_row[static_cast<size_t>(x)];
            // Fully opaque pixels are left unchanged.
            if (a == 255) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = row[3 * x + c];
                // Blends towards 255 with rounding. For v = 0 and a = 128: (0 + 255 * 127 + 127) /
                // 255 = 32512 / 255, which gives 127.
                v = static_cast<uint8_t>((v * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    }
}

// True when every pixel of a pf24RGB image is grey (blue = green = red).
bool AllGrey(TVxBitmap& image) {
    const int32_t width = image.Width();
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Scanline(y);
        for (int32_t x = 0; x < width; ++x) {
            // Returns at the first pixel whose three samples differ.
            if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2]) {
                return false;
            }
        }
    }
    return true;
}

// For one PDF JPEG page: the colour space follows the page image, not what the last JPEG read
// left in JpegColorSpace. A colour page gets three components (YCbCr unless RGB was asked
// for), a page whose pixels are all grey one component. The record's value comes back after.
class PageJpegColour {
public:
    PageJpegColour(TIOParams& params, TVxBitmap& image)
        : params_(params), saved_(params.JpegColorSpace) {
        if (params.PdfCompression != pdfJpeg || image.PixelFormat() != pf24RGB) {
            return;
        }
        if (AllGrey(image)) {
            params.JpegColorSpace = 1;
        } else if (params.JpegColorSpace == 1) {
            params.JpegColorSpace = 2;
        }
    }
    ~PageJpegColour() { params_.JpegColorSpace = saved_; }
    PageJpegColour(const PageJpegColour&) = delete;
    PageJpegColour& operator=(const PageJpegColour&) = delete;

private:
    TIOParams& params_;
    uint8_t saved_;
};

// A compression field of the record set for one page and put back afterwards.
class ScopedKind {
public:
    // Sets the field at construction; the destructor restores the saved value even when the page
    // write throws.
    ScopedKind(uint8_t& field, uint8_t value) : field_(field), saved_(field) { field = value; }
    ~ScopedKind() { field_ = saved_; }
    ScopedKind(const ScopedKind&) = delete;
    ScopedKind& operator=(const ScopedKind&) = delete;

private:
    uint8_t& field_;
    uint8_t saved_;
};

}  // namespace

// The progress record uses the component's Aborted flag, and its callback ignores the TImageIO
// argument it is given and forwards the percent to this object's InternalProgress.
ProgressRec TImageIO::MakePageProgress() {
    ProgressRec progress(Aborted);
    progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
    progress.sender = this;
    return progress;
}

// Every page and one-page save passes through here. It changes image_ in place: other formats
// become pf24RGB, transparency is flattened onto white and the alpha channel is dropped. It
// answers false with no image and resets Aborted to false otherwise.
bool TImageIO::PreparePageImage() {
    if (image_ == nullptr || image_->IsEmpty()) {
        return false;
    }
    if (image_->PixelFormat() != pf1g && image_->PixelFormat() != pf24RGB) {
        image_->ConvertTo(pf24RGB);
    }
    if (image_->HasAlphaChannel()) {
        if (HasTransparency(*image_)) {
            CompositeOntoWhite(*image_);
        }
        // The page now shows what the alpha channel meant; keeping it would blend twice.
        image_->RemoveAlphaChannel();
    }
    Aborted = false;
    return true;
}

TStream* TImageIO::PsOutput() const { return ps_stream_.get(); }

void TImageIO::CreatePsDocument(const std::string& file_name) {
    Aborted = false;
    // Closing first finishes any earlier document; that close can throw on a write error before
    // the new file is created.
    ClosePsDocument();
    auto stream = std::make_unique<TFileStream>(file_name, FileMode::kCreate);
    // The document is begun on the stream before the member takes ownership of it; DocumentClock,
    // when set, picks the overload that receives it.
    ps_document_ = DocumentClock ? BeginPsDocument(*stream, *params_, DocumentClock)
                                 : BeginPsDocument(*stream, *params_);
    ps_stream_ = std::move(stream);
}

void TImageIO::AddPsPage(const PagePlacement* placement) {
    // Without an open document or an image, nothing happens and nothing is reported.
    if (ps_document_ == nullptr || !PreparePageImage()) {
        return;
    }
    ProgressRec progress = MakePageProgress();
    AppendPsPage(*ps_document_, *ps_stream_, *image_, progress, *params_, placement);
}

uint8_t TImageIO::AddPsPage(uint8_t compression, const PagePlacement* placement) {
    const ScopedKind kind(params_->PsCompression, compression);
    AddPsPage(placement);
    // This is read before the ScopedKind destructor restores the field, so the caller gets the
    // value in force at the end of the page.
    return params_->PsCompression;
}

// The document is ended before the flush. The stream is reset before the throw, so a second close
// does not raise the same error again; EIO stands in when the flush failed without an error code.
void TImageIO::ClosePsDocument() {
    if (ps_document_ != nullptr) {
        EndPsDocument(ps_document_, *ps_stream_);
    }
    if (ps_stream_ != nullptr) {
        const bool flushed = ps_stream_->Flush();
        const int error = ps_stream_->WriteError();
        ps_stream_.reset();
        if (!flushed || error != 0) {
            throw EVxStreamError(StreamWriteErrorText(error != 0 ? error : EIO));
        }
    }
}

void TImageIO::CreatePdfDocument(const std::string& file_name) {
    Aborted = false;
    ClosePdfDocument();
    auto stream = std::make_unique<TFileStream>(file_name, FileMode::kCreate);
    // The file is created now, but unlike PostScript the document is only written to it in
    // ClosePdfDocument.
    pdf_document_ = NewPdfDocumentFor(*params_);
    pdf_stream_ = std::move(stream);
}

void TImageIO::AddPdfPage(const PagePlacement* placement) {
    if (pdf_document_ == nullptr || !PreparePageImage()) {
        return;
    }
    ProgressRec progress = MakePageProgress();
    // This stays alive until the function returns, so both page paths encode with the adjusted
    // colour space.
    const PageJpegColour colour(*params_, *image_);
    // Without a placement the page comes from the image and the record; with one, the encoded
    // image is placed where the placement says.
    if (placement == nullptr) {
        AppendImagePage(*pdf_document_, *image_, *params_, progress);
        return;
    }
    AddImagePage(*pdf_document_, EncodePdfImage(*pdf_document_, *image_, *params_, progress),
                 *placement);
}

uint8_t TImageIO::AddPdfPage(uint8_t compression, const PagePlacement* placement) {
    const ScopedKind kind(params_->PdfCompression, compression);
    AddPdfPage(placement);
    return params_->PdfCompression;
}

void TImageIO::AddPdfFlatePage(const PagePlacement& placement) {
    if (pdf_document_ == nullptr || !PreparePageImage()) {
        return;
    }
    ProgressRec progress = MakePageProgress();
    // These values stay in the record after the page, since they are not restored.
    params_->BitsPerSample = image_->PixelFormat() == pf1g ? 1 : 8;
    params_->SamplesPerPixel = image_->PixelFormat() == pf1g ? 1 : 3;
    AddImagePage(*pdf_document_, FlatePdfImage(*pdf_document_, *image_, progress), placement);
}

void TImageIO::ClosePdfDocument() {
    if (pdf_document_ != nullptr) {
        if (DocumentClock) {
            // The info is taken from the record at close time, so title or author changes made
            // after the last page still count.
            FinishPdfDocument(pdf_document_, *pdf_stream_, InfoFromParams(*params_), DocumentClock);
        } else {
            FinishPdfDocument(pdf_document_, *pdf_stream_, InfoFromParams(*params_));
        }
    }
    if (pdf_stream_ != nullptr) {
        const bool flushed = pdf_stream_->Flush();
        const int error = pdf_stream_->WriteError();
        pdf_stream_.reset();
        if (!flushed || error != 0) {
            throw EVxStreamError(StreamWriteErrorText(error != 0 ? error : EIO));
        }
    }
}

// Drops both documents and streams without finishing or flushing them, so it raises no write
// error.
void TImageIO::AbandonDocuments() {
    ps_document_.reset();
    ps_stream_.reset();
    pdf_document_.reset();
    pdf_stream_.reset();
}

// The stream is the caller's and is not flushed here. FinishWork runs even when there is no image
// to save.
void TImageIO::SavePsStream(TStream& stream) {
    if (PreparePageImage()) {
        auto document = DocumentClock ? BeginPsDocument(stream, *params_, DocumentClock)
                                      : BeginPsDocument(stream, *params_);
        ProgressRec progress = MakePageProgress();
        AppendPsPage(*document, stream, *image_, progress, *params_);
        EndPsDocument(document, stream);
    }
    FinishWork();
}

void TImageIO::SavePsFile(const std::string& file_name) {
    {
        TFileStream stream(file_name, FileMode::kCreate);
        SavePsStream(stream);
        if (!stream.Flush() || stream.WriteError() != 0) {
            throw EVxStreamError(
                StreamWriteErrorText(stream.WriteError() != 0 ? stream.WriteError() : EIO));
        }
    }
    params_->FileName = file_name;
}

void TImageIO::SavePdfStream(TStream& stream) {
    if (PreparePageImage()) {
        auto document = NewPdfDocumentFor(*params_);
        ProgressRec progress = MakePageProgress();
        const PageJpegColour colour(*params_, *image_);
        AppendImagePage(*document, *image_, *params_, progress);
        if (DocumentClock) {
            FinishPdfDocument(document, stream, InfoFromParams(*params_), DocumentClock);
        } else {
            FinishPdfDocument(document, stream, InfoFromParams(*params_));
        }
    }
    FinishWork();
}

void TImageIO::SavePdfFile(const std::string& file_name) {
    {
        TFileStream stream(file_name, FileMode::kCreate);
        SavePdfStream(stream);
        if (!stream.Flush() || stream.WriteError() != 0) {
            throw EVxStreamError(
                StreamWriteErrorText(stream.WriteError() != 0 ? stream.WriteError() : EIO));
        }
    }
    params_->FileName = file_name;
}

void TImageIO::SaveImageFile(const std::string& file_name) {
    // The extension includes its dot and is lowercased, so "PHOTO.JPG" compares as ".jpg".
    std::string extension = ExtractFileExt(file_name);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".ps" || extension == ".eps") {
        SavePsFile(file_name);
        return;
    }
    if (extension == ".pdf") {
        SavePdfFile(file_name);
        return;
    }
    const bool jpeg =
        extension == ".jpg" || extension == ".jpeg" || extension == ".jpe" || extension == ".jif";
    const FormatInfo* found = FormatRegistry::Instance().FindByExtension(extension);
    // Built-in entries carry placeholder procedures: only additions write through the registry.
    const bool registered_writer = found != nullptr && !found->Native && found->WriteProc;
    Aborted = false;
    // With no usable writer or no image, the save is reported as aborted and no file is created.
    if ((!jpeg && !registered_writer) || image_ == nullptr || image_->IsEmpty()) {
        Aborted = true;
        FinishWork();
        return;
    }
    // `write` holds its own copy of the procedure, so it does not rely on `found` staying valid
    // while the writer runs.
    const FormatWriteProc write = jpeg ? FormatWriteProc() : found->WriteProc;
    // Unlike page output, the alpha channel is not flattened here; only the pixel format is
    // brought to pf1g or pf24RGB.
    if (image_->PixelFormat() != pf1g && image_->PixelFormat() != pf24RGB) {
        image_->ConvertTo(pf24RGB);
    }
    {
        TFileStream stream(file_name, FileMode::kCreate);
        ProgressRec progress = MakePageProgress();
        if (jpeg) {
            WriteJpegStream(stream, *image_, *params_, progress);
        } else {
            write(stream, *image_, *params_, progress);
        }
        if (!stream.Flush()) {
            throw EVxStreamError("Stream write error: \"" + file_name + "\" is incomplete");
        }
    }
    params_->FileName = file_name;
    FinishWork();
}

}  // namespace vx
