// The IO component's multi-page output documents and one-page saves.
#include <algorithm>
#include <cstring>

#include "frontend/image_io.h"
#include "pdf/document.h"
#include "pdf/page_image.h"
#include "ps/ps_document.h"

namespace vx {
namespace {

PdfInfo InfoFromParams(const TIOParams& params) {
    return PdfInfo{params.PdfTitle,    params.PdfAuthor,  params.PdfSubject,
                   params.PdfKeywords, params.PdfCreator, params.PdfProducer};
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
                if (alpha_row[static_cast<size_t>(x)] < 128) {
                    row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
                }
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const unsigned a = alpha_row[static_cast<size_t>(x)];
            if (a == 255) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = row[3 * x + c];
                v = static_cast<uint8_t>((v * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    }
}

}  // namespace

ProgressRec TImageIO::MakePageProgress() {
    ProgressRec progress(Aborted);
    progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
    progress.sender = this;
    return progress;
}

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

void TImageIO::CreatePsDocument(const std::string& file_name) {
    Aborted = false;
    ClosePsDocument();
    auto stream = std::make_unique<TFileStream>(file_name, FileMode::kCreate);
    ps_document_ = DocumentClock ? BeginPsDocument(*stream, *params_, DocumentClock)
                                 : BeginPsDocument(*stream, *params_);
    ps_stream_ = std::move(stream);
}

void TImageIO::AddPsPage() {
    if (ps_document_ == nullptr || !PreparePageImage()) {
        return;
    }
    ProgressRec progress = MakePageProgress();
    AppendPsPage(*ps_document_, *ps_stream_, *image_, progress, *params_);
}

void TImageIO::ClosePsDocument() {
    if (ps_document_ != nullptr) {
        EndPsDocument(ps_document_, *ps_stream_);
    }
    if (ps_stream_ != nullptr) {
        const bool flushed = ps_stream_->Flush();
        const std::string name = ps_stream_->FileName();
        ps_stream_.reset();
        if (!flushed) {
            throw EVxStreamError("Stream write error: \"" + name + "\" is incomplete");
        }
    }
}

void TImageIO::CreatePdfDocument(const std::string& file_name) {
    Aborted = false;
    ClosePdfDocument();
    auto stream = std::make_unique<TFileStream>(file_name, FileMode::kCreate);
    pdf_document_ = NewPdfDocument();
    pdf_stream_ = std::move(stream);
}

void TImageIO::AddPdfPage() {
    if (pdf_document_ == nullptr || !PreparePageImage()) {
        return;
    }
    ProgressRec progress = MakePageProgress();
    AppendImagePage(*pdf_document_, *image_, *params_, progress);
}

void TImageIO::ClosePdfDocument() {
    if (pdf_document_ != nullptr) {
        if (DocumentClock) {
            FinishPdfDocument(pdf_document_, *pdf_stream_, InfoFromParams(*params_), DocumentClock);
        } else {
            FinishPdfDocument(pdf_document_, *pdf_stream_, InfoFromParams(*params_));
        }
    }
    if (pdf_stream_ != nullptr) {
        const bool flushed = pdf_stream_->Flush();
        const std::string name = pdf_stream_->FileName();
        pdf_stream_.reset();
        if (!flushed) {
            throw EVxStreamError("Stream write error: \"" + name + "\" is incomplete");
        }
    }
}

void TImageIO::AbandonDocuments() {
    ps_document_.reset();
    ps_stream_.reset();
    pdf_document_.reset();
    pdf_stream_.reset();
}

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
        if (!stream.Flush()) {
            throw EVxStreamError("Stream write error: \"" + file_name + "\" is incomplete");
        }
    }
    params_->FileName = file_name;
}

void TImageIO::SavePdfStream(TStream& stream) {
    if (PreparePageImage()) {
        auto document = NewPdfDocument();
        ProgressRec progress = MakePageProgress();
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
        if (!stream.Flush()) {
            throw EVxStreamError("Stream write error: \"" + file_name + "\" is incomplete");
        }
    }
    params_->FileName = file_name;
}

}  // namespace vx
