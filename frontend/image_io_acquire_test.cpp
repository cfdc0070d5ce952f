#include <gtest/gtest.h>

#include "frontend/image_io.h"

namespace vx {
namespace {

// Without a source manager nothing is chosen or acquired, and the image is left as it was.
TEST(ImageIoAcquire, WithoutSourceManagerNothingIsAcquired) {
    TVxBitmap image(3, 2, pf24RGB);
    image.Fill(Bgr24{1, 2, 3});
    TImageIO io(&image);
    int finished = 0;
    io.OnFinishWork = [&](TImageIO*) { ++finished; };
    io.Aborted = true;

    EXPECT_FALSE(io.ChooseScanSource());
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_FALSE(io.Aborted);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.GetPixelRGB(2, 1), (Bgr24{1, 2, 3}));

    TImageIO without_image;
    without_image.OnFinishWork = [&](TImageIO*) { ++finished; };
    EXPECT_FALSE(without_image.AcquireImage(AcquireInterface::kWia));
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace vx
