#include "formats/tiff/tiff_reader.h"

#include <gtest/gtest.h>

TEST(TiffReader, Placeholder) {}
