#include "app/wizard/image_view.h"

#include "frontend/image_io.h"

namespace vx::wizard {
namespace {

// The view's background: the colour of the one-pixel blank image.
constexpr Bgr24 kViewBackground{255, 255, 255};

// ImageView1: never shown; it owns the working image and, from first use on, the IO component
// attached to it. The component is destroyed first, which completes a document still open.
class HiddenImageView final : public Conversion, public AttachedImageView {
public:
    ~HiddenImageView() override { io_.reset(); }

    void CreateDocument(int format, int page_size_index, const std::string& file_name) override {
        batch::OpenOutputDocument(IO(), format, page_size_index, file_name);
    }
    void BlankImage() override {
        batch::BlankImage(image_, ViewBackground());
        ImageChanged();
    }
    void RunBatch(int format, int compression_index, const std::vector<std::string>& files,
                  BatchProgress& progress) override {
        batch::RunBatch(IO(), format, batch::CompressionForIndex(compression_index), files,
                        &progress);
    }
    void CloseDocument(int format) override { batch::CloseOutputDocument(IO(), format); }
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
