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

QImage LoadPreviewImage(const QString& file_name) {
    QImageReader reader(file_name);
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace vx::wizard
