#pragma once

#include <QImage>
#include <QString>
#include <memory>

#include "app/wizard/conversion.h"
#include "image/vx_bitmap.h"

namespace vx::wizard {

// The hidden image view ImageView1: owns the working image and the IO component and does the
// wizard's conversion calls with them.
std::unique_ptr<Conversion> CreateImageView();

// The image as a 24-bit Qt image (a converted copy for other pixel formats); a null image when
// the bitmap is empty or cannot be converted.
QImage BitmapToQImage(TVxBitmap& bitmap);

// Reads a file for the open dialog's preview pane; a null image when it cannot be read.
QImage LoadPreviewImage(const QString& file_name);

}  // namespace vx::wizard
