// A document whose output, or whose spool, stops taking bytes is never completed quietly: every
// compression raises the stream error with the system's reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "pdf/document.h"
#include "pdf/page_image.h"

namespace vx {
namespace {

// A memory stream that takes `limit` bytes in all, then reports a full disk.
class FillingStream final : public TStream {
public:
    explicit FillingStream(int64_t limit) : limit_(limit) {}
    size_t Read(std::span<uint8_t> buffer) override { return bytes_.Read(buffer); }
    size_t Write(std::span<const uint8_t> buffer) override {
        const int64_t room = std::max<int64_t>(0, limit_ - bytes_.Position());
        const size_t n = std::min(buffer.size(), static_cast<size_t>(room));
        bytes_.Write(buffer.first(n));
        if (n < buffer.size()) {
            errno = ENOSPC;
        }
        return n;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return bytes_.Seek(offset, origin); }
    int64_t Size() const override { return bytes_.Size(); }

private:
    int64_t limit_;
    TMemoryStream bytes_;
};

void Noise(TVxBitmap& bitmap) {
    uint32_t seed = 3;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.Scanline(y);
        for (int32_t x = 0; x < bitmap.RowLen(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<uint8_t>(seed >> 24);
        }
    }
}

TEST(PdfWriteFailure, AnOutputThatFillsRaisesTheReasonWithEveryCompression) {
    for (const uint8_t kind :
         {pdfUncompressed, pdfRunLength, pdfFaxG3_2D, pdfFaxG4, pdfJpeg, pdfLzw}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto two_pages = [kind] {
            auto document = NewPdfDocument();
            TIOParams params;
            for (const TVxPixelFormat format : {pf1g, pf24RGB}) {
                TVxBitmap page(300, 200, format);
                Noise(page);
                params.PdfCompression = kind;
                bool aborted = false;
                ProgressRec progress(aborted);
                AppendImagePage(*document, page, params, progress);
            }
            return document;
        };
        TMemoryStream whole;
        auto complete = two_pages();
        FinishPdfDocument(complete, whole, PdfInfo{});
        // Only the last few bytes do not fit: the cross-reference table and trailer are cut.
        auto document = two_pages();
        const int64_t size = whole.Size();
        FillingStream output(size - 10);
        try {
            FinishPdfDocument(document, output, PdfInfo{});
            ADD_FAILURE() << "a document cut short was written without an error";
        } catch (const EVxStreamError& e) {
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(document, nullptr);  // freed either way
    }
}

// The page coders below both writers raise the error too, whatever stream they write to.
TEST(PdfWriteFailure, PageCodersRaiseOnAShortWrite) {
    TVxBitmap bilevel(640, 480, pf1g);
    Noise(bilevel);
    TVxBitmap colour(640, 480, pf24RGB);
    Noise(colour);
    for (const bool g4 : {false, true}) {
        FillingStream stream(1000);
        bool aborted = false;
        ProgressRec progress(aborted);
        EXPECT_THROW(EncodeFaxRows(bilevel, g4, stream, progress), EVxStreamError) << g4;
    }
    {
        FillingStream stream(1000);
        TIOParams params;
        bool aborted = false;
        ProgressRec progress(aborted);
        EXPECT_THROW(WritePageJpeg(stream, colour, params, progress, false), EVxStreamError);
    }
}

}  // namespace
}  // namespace vx
