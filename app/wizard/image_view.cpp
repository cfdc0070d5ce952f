#include "app/wizard/image_view.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include "app/batch/page_loop.h"
#include "app/batch/pending_output.h"
#include "frontend/image_io.h"
#include "platform/scan_dialogs.h"

namespace vx::wizard {
namespace {

// The view's background: the colour of the one-pixel blank image.
constexpr Bgr24 kViewBackground{255, 255, 255};

// ImageView1: never shown; it owns the working image and, from first use on, the IO component
// attached to it. A document still open when the view goes (the window closed on the pages
// page) is abandoned: its temporary file goes with it and nothing takes the output name.
class HiddenImageView final : public Conversion, public AttachedImageView {
public:
    HiddenImageView() { twain::SetScanDialogs(&scan_dialogs_); }
    ~HiddenImageView() override {
        if (twain::CurrentScanDialogs() == &scan_dialogs_) {
            twain::SetScanDialogs(nullptr);
        }
        AbandonDocument();
        io_.reset();
    }

    void CreateDocument(int format, int page_size_index, const std::string& file_name) override {
        AbandonDocument();
        auto pending = std::make_unique<batch::PendingOutput>(file_name);
        batch::OpenOutputDocument(IO(), format, page_size_index, pending->TemporaryName());
        pending_ = std::move(pending);
        page_size_index_ = page_size_index;
    }
    void BlankImage() override {
        batch::BlankImage(image_, ViewBackground());
        ImageChanged();
    }
    int RunBatch(int format, int compression_index, const std::vector<std::string>& files,
                 BatchProgress& progress) override {
        return batch::RunPages(
            IO(), batch::WizardPageOptions(format, page_size_index_, compression_index), files,
            &progress);
    }
    void CloseDocument(int format) override {
        if (!pending_) {
            return;
        }
        try {
            batch::CloseOutputDocument(IO(), format);
            pending_->Commit();
        } catch (...) {
            AbandonDocument();
            throw;
        }
        pending_.reset();
    }
    void AbandonDocument() override {
        if (io_) {
            io_->AbandonDocuments();
        }
        pending_.reset();
    }
    bool ChooseScanSource() override { return IO().ChooseScanSource(AcquireInterface::kTwain); }
    int AcquirePages(int format, int compression_index) override {
        TImageIO& io = IO();
        batch::PageLoop loop(
            io, batch::WizardPageOptions(format, page_size_index_, compression_index), nullptr);
        io.OnAcquirePage = [&](TImageIO*) { loop.AddLoadedImage(0, "scanner"); };
        io.AcquireImage(AcquireInterface::kTwain);
        io.OnAcquirePage = nullptr;
        return loop.Pages();
    }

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
    platform::QtScanDialogs scan_dialogs_;
    std::unique_ptr<TImageIO> io_;
    std::unique_ptr<batch::PendingOutput> pending_;
    int page_size_index_ = kPageSizeA4;
};

// The turn that shows a picture the right way up for an EXIF or TIFF orientation value (1 to 8).
QTransform OrientationTransform(int orientation) {
    QTransform t;
    switch (orientation) {
        case 2:
            return t.scale(-1, 1);
        case 3:
            return t.rotate(180);
        case 4:
            return t.scale(1, -1);
        case 5:
            return t.rotate(90).scale(-1, 1);
        case 6:
            return t.rotate(90);
        case 7:
            return t.rotate(-90).scale(-1, 1);
        case 8:
            return t.rotate(-90);
        default:
            return t;
    }
}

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
    if (!QFileInfo(file_name).isFile()) {
        return QImage();
    }
    TVxBitmap image;
    TImageIO io(&image);
    try {
        batch::LoadListedFile(io, file_name.toStdString());
    } catch (const std::exception&) {
        return QImage();
    }
    const QImage picture = BitmapToQImage(image);
    if (picture.isNull()) {
        return picture;
    }
    const int orientation = io.Params().ExifOrientation();
    if (orientation > 1 && orientation <= 8) {
        return picture.transformed(OrientationTransform(orientation));
    }
    // Readers that do not fill the orientation field yet: Qt's image reader knows the EXIF
    // orientation of JPEG files.
    QImageReader reader(file_name);
    const QImageIOHandler::Transformations turn = reader.transformation();
    if (turn == QImageIOHandler::TransformationNone) {
        return picture;
    }
    // As Qt applies them: mirror and flip first, then the quarter turn.
    QImage turned = picture.mirrored((turn & QImageIOHandler::TransformationMirror) != 0,
                                     (turn & QImageIOHandler::TransformationFlip) != 0);
    if (turn & QImageIOHandler::TransformationRotate90) {
        turned = turned.transformed(QTransform().rotate(90));
    }
    return turned;
}

}  // namespace vx::wizard
