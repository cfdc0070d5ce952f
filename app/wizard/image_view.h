#pragma once

#include <QImage>
#include <QString>
#include <memory>

#include "app/wizard/conversion.h"

namespace vx::wizard {

// The hidden image view ImageView1: owns the working image and the IO component and does the
// wizard's conversion calls with them.
std::unique_ptr<Conversion> CreateImageView();

// Reads a file for the open dialog's preview pane; a null image when it cannot be read.
QImage LoadPreviewImage(const QString& file_name);

}  // namespace vx::wizard
