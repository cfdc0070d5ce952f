// Acquisition operations of the IO component. The source manager that reaches scanners is not
// part of this build, so every acquisition ends the way a missing source manager ends it.
#include "frontend/image_io.h"

namespace vx {

bool TImageIO::ChooseScanSource(AcquireInterface /*api*/) { return false; }

bool TImageIO::AcquireImage(AcquireInterface /*api*/) {
    Aborted = false;
    if (image_ == nullptr) {
        return false;
    }
    const bool acquired = false;
    Refresh();
    FinishWork();
    return acquired;
}

}  // namespace vx
