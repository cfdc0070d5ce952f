#include "app/wizard/image_view.h"

#include <QImageReader>
#include <stdexcept>

namespace vx::wizard {
namespace {

// Stands in until the IO component is part of the build: every conversion call reports that
// the conversion is unavailable, and the scanner has no source manager.
class UnavailableImageView final : public Conversion {
public:
    void CreateDocument(int, int, int, const std::string&) override { Unavailable(); }
    void BlankImage() override {}
    void RunBatch(int, int, const std::vector<std::string>&, BatchProgress&) override {
        Unavailable();
    }
    void CloseDocument(int) override {}
    bool ChooseScanSource() override { return false; }
    bool AcquireImage() override { return false; }

private:
    [[noreturn]] static void Unavailable() {
        throw std::runtime_error("This build of Vellumex cannot write documents yet.");
    }
};

}  // namespace

std::unique_ptr<Conversion> CreateImageView() { return std::make_unique<UnavailableImageView>(); }

QImage BitmapToQImage(TVxBitmap& bitmap) {
    if (bitmap.IsEmpty()) {
        return QImage();
    }
    TVxBitmap converted;
    TVxBitmap* source = &bitmap;
    if (bitmap.PixelFormat() != pf24RGB) {
        try {
            converted.Assign(bitmap);
            converted.ConvertTo(pf24RGB);
        } catch (const std::exception&) {
            return QImage();
        }
        if (converted.IsEmpty() || converted.PixelFormat() != pf24RGB) {
            return QImage();
        }
        source = &converted;
    }
    QImage image(source->Width(), source->Height(), QImage::Format_RGB888);
    if (image.isNull()) {
        return QImage();
    }
    for (int32_t row = 0; row < source->Height(); ++row) {
        const uint8_t* bgr = source->Scanline(row);
        uchar* rgb = image.scanLine(row);
        if (bgr == nullptr) {
            return QImage();
        }
        for (int32_t x = 0; x < source->Width(); ++x) {
            rgb[3 * x] = bgr[3 * x + 2];
            rgb[3 * x + 1] = bgr[3 * x + 1];
            rgb[3 * x + 2] = bgr[3 * x];
        }
    }
    return image;
}

QImage LoadPreviewImage(const QString& file_name) {
    QImageReader reader(file_name);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace vx::wizard
