#include "app/wizard/image_view.h"

#include <stdexcept>

#include "io/image_io.h"

namespace vx::wizard {
namespace {

// The view's background: the colour of the one-pixel blank image.
constexpr Bgr24 kViewBackground{255, 255, 255};

// ImageView1: never shown; it owns the working image and, from first use on, the IO component
// attached to it. The component is destroyed first, which completes a document still open.
class HiddenImageView final : public Conversion, public AttachedImageView {
public:
    ~HiddenImageView() override { io_.reset(); }

    void CreateDocument(int, int, int, const std::string&) override { DocumentsUnavailable(); }
    void BlankImage() override {
        image_.Allocate(1, 1, pf24RGB);
        image_.Fill(ViewBackground());
        ImageChanged();
    }
    void RunBatch(int, int, const std::vector<std::string>&, BatchProgress&) override {
        DocumentsUnavailable();
    }
    void CloseDocument(int) override {}
    bool ChooseScanSource() override { return IO().ChooseScanSource(AcquireInterface::kTwain); }
    bool AcquireImage() override { return IO().AcquireImage(AcquireInterface::kTwain); }

    void SetViewDpi(int, int) override {}
    void ImageChanged() override {}
    Bgr24 ViewBackground() const override { return kViewBackground; }

private:
    TImageIO& IO() {
        if (!io_) {
            io_ = std::make_unique<TImageIO>(&image_, this);
        }
        return *io_;
    }
    [[noreturn]] static void DocumentsUnavailable() {
        throw std::runtime_error("This build of Vellumex cannot write documents yet.");
    }

    TVxBitmap image_;
    std::unique_ptr<TImageIO> io_;
};

}  // namespace

std::unique_ptr<Conversion> CreateImageView() { return std::make_unique<HiddenImageView>(); }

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
    // The preview reads the file exactly as a conversion would, into an image of its own.
    TVxBitmap image;
    TImageIO io(&image);
    try {
        io.LoadImageFile(file_name.toStdString());
    } catch (const std::exception&) {
        return QImage();
    }
    return BitmapToQImage(image);
}

}  // namespace vx::wizard
