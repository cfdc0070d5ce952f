// PostScript pages go straight to the output: when it stops taking bytes, every compression
// raises the stream error with the system's reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "ps/ps_document.h"

namespace vx {
namespace {

// A memory stream that takes bytes up to position `limit`, then reports a full disk.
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

TEST(PsWriteFailure, AnOutputThatFillsRaisesTheReasonWithEveryCompression) {
    for (const uint8_t kind : {psRunLength, psFaxG3_2D, psFaxG4, psJpeg}) {
        for (const TVxPixelFormat format : {pf1g, pf24RGB}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(format));
            TVxBitmap page(300, 200, format);
            uint32_t seed = 5;
            for (int32_t y = 0; y < page.Height(); ++y) {
                for (int32_t x = 0; x < page.RowLen(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    page.Scanline(y)[x] = static_cast<uint8_t>(seed >> 24);
                }
            }
            TIOParams params;
            params.PsCompression = kind;
            FillingStream output(4000);  // the header fits, the page does not
            auto document = BeginPsDocument(output, params);
            bool aborted = false;
            ProgressRec progress(aborted);
            try {
                AppendPsPage(*document, output, page, progress, params);
                ADD_FAILURE() << "a page cut short was written without an error";
            } catch (const EVxStreamError& e) {
                EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                    << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace vx
