#pragma once

#include <QIcon>
#include <QPixmap>

namespace vx::wizard {

// The program's picture (two stacked pages, the front one showing a landscape), drawn at any
// size; the same drawing as vellumex.svg, which the desktop uses.
QPixmap ProgramPixmap(int size);
QIcon ProgramIcon();

}  // namespace vx::wizard
