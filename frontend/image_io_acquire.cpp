// Acquisition operations of the IO component: scanners through the TWAIN-shaped source manager.
#include <memory>

#include "acquire/twain/twain_params.h"
#include "frontend/image_io.h"

namespace vx {

// Creates the TWAIN parameters on first use and returns that same object afterwards, so the chosen
// source, capabilities and last error carry over between ChooseScanSource and AcquireImage calls.
TVxTWainParams& TImageIO::TWainParams() {
    if (!twain_params_) {
        twain_params_ = std::make_shared<TVxTWainParams>(false);
    }
    return *twain_params_;
}

bool TImageIO::ChooseScanSource(AcquireInterface api) {
    if (api != AcquireInterface::kTwain) {
        // Any other interface returns false at once and never touches the TWAIN parameters.
        return false;  // the other interface is not part of this build
    }
    TVxTWainParams& tp = TWainParams();
    std::string name;
    if (!TwainSelectSource(tp, name)) {
        return false;
    }
    // The source list is enumerated again before the name from the dialog is looked up, so the
    // name is matched against the sources present now.
    tp.RefreshSourceList();
    tp.SelectSourceByName(name);
    return true;
}

bool TImageIO::AcquireImage(AcquireInterface api) {
    // Aborted is cleared before the image check, so it reads false after every call, even one that
    // fails straight away.
    Aborted = false;
    if (image_ == nullptr) {
        return false;
    }
    bool acquired = false;
    if (api == AcquireInterface::kTwain) {
        TVxTWainParams& tp = TWainParams();
        tp.ClearLastError();
        ProgressRec progress = MakeProgress();
        progress.proc = [this](TImageIO*, int percent) { InternalProgress(percent); };
        // A file the source wrote is read by its content through a component of its own.
        TwainFileLoader loader = [](const std::string& file_name, TVxBitmap& image,
                                    TIOParams& params) {
            // A separate component bound to the target bitmap decodes the file by content under
            // the caller's limits; only its resolution is copied back, and success needs a
            // non-empty picture that was not aborted.
            TImageIO reader(&image);
            reader.Params().Limits = params.Limits;
            reader.LoadImageFileDetect(file_name);
            params.SetDpiX(reader.Params().DpiX());
            params.SetDpiY(reader.Params().DpiY());
            return !reader.Aborted && !image.IsEmpty();
        };
        TwainPageEvent on_page;
        // The page event is passed only when a handler is set; each page then gets its DPI
        // adjusted before the handler sees it.
        if (OnAcquirePage) {
            on_page = [this]() {
                if (AutoAdjustDPI) {
                    AdjustDpi();
                }
                OnAcquirePage(this);
                return true;
            };
        }
        acquired =
            TwainAcquire(*image_, tp, NativePixelFormat(), progress, *params_, loader, on_page);
        if (acquired) {
            // With a page event every page was already adjusted, so this adjustment runs only when
            // there is none.
            if (AutoAdjustDPI && !OnAcquirePage) {
                AdjustDpi();
            }
            PassDpiToView();
        }
    }
    // The refresh and finish notification run for every interface and outcome, but not when there
    // was no image.
    Refresh();
    FinishWork();
    return acquired;
}

}  // namespace vx
