#include "app/batch/batch_run.h"

namespace vx::batch {

PageCompression CompressionForIndex(int compression_index) {
    if (compression_index < 0 || compression_index >= static_cast<int>(kPdfCompressionMap.size())) {
        return {};
    }
    const auto i = static_cast<size_t>(compression_index);
    return {kPdfCompressionMap[i], kPsCompressionMap[i]};
}

void OpenOutputDocument(TImageIO& io, int format, int page_size_index,
                        const std::string& file_name) {
    if (page_size_index < 0 || page_size_index >= static_cast<int>(kPageSizes.size())) {
        page_size_index = kPageSizeA4;
    }
    const PageSize& size = kPageSizes[static_cast<size_t>(page_size_index)];
    TIOParams& params = io.Params();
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
    image.RemoveAlphaChannel();
    image.Fill(colour);
}

void RunBatch(TImageIO& io, int format, PageCompression compression,
              const std::vector<std::string>& files, BatchProgress* progress) {
    if (progress != nullptr) {
        progress->Start(static_cast<int>(files.size()));
    }
    TIOParams& params = io.Params();
    for (size_t i = 0; i < files.size(); ++i) {
        if (progress != nullptr) {
            progress->Step();
        }
        if (format == kFormatPdf) {
            params.PdfCompression = compression.pdf;
        } else if (format == kFormatPostScript) {
            params.PsCompression = compression.ps;
        }
        io.LoadImageFile(files[i]);
        const bool aborted = io.Aborted;
        if (format == kFormatPdf) {
            io.AddPdfPage();
        } else if (format == kFormatPostScript) {
            io.AddPsPage();
        }
        if (progress != nullptr) {
            const std::string note = PageFallbackNote(io, format, compression);
            if (!note.empty()) {
                progress->PageNote(static_cast<int>(i), files[i], note);
            }
            progress->FileDone(static_cast<int>(i), files[i], aborted);
        }
    }
}

std::string PageFallbackNote(const TImageIO& io, int format, PageCompression compression) {
    const TIOParams& params = io.Params();
    const bool jpeg_fell_back =
        (format == kFormatPdf && compression.pdf == pdfJpeg && params.PdfCompression == pdfLzw) ||
        (format == kFormatPostScript && compression.ps == psJpeg &&
         params.PsCompression == psRunLength);
    if (!jpeg_fell_back) {
        return {};
    }
    return "the picture is wider or taller than 65,500 pixels, more than JPEG can hold; its page "
           "is coded losslessly (" +
           std::string(format == kFormatPdf ? "LZW" : "run-length") + ") instead";
}

std::string FinishMessage(const std::string& output_name) {
    return "所选图像文件已经成功合成到文件: [" + output_name +
           "]中.点击[再来一个]按钮制作其它文档. ";
}

void CloseOutputDocument(TImageIO& io, int format) {
    if (format == kFormatPdf) {
        io.ClosePdfDocument();
    } else if (format == kFormatPostScript) {
        io.ClosePsDocument();
    }
}

}  // namespace vx::batch
