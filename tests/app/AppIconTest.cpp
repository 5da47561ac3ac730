#include <gtest/gtest.h>

#include <QSet>

#include "AppTestSupport.h"
#include "app/AppIcon.h"

namespace vq {
namespace {

// Each size is drawn for itself: the right size, a see-through corner (the
// rounded body), and a picture rather than a blank or a single colour.
TEST(AppIcon, EveryCommonSizeIsDrawn) {
    for (int size : kAppIconSizes) {
        const QImage image = drawAppIcon(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        QSet<QRgb> colours;
        for (int y = size / 4; y < size * 3 / 4; ++y) {
            for (int x = size / 4; x < size * 3 / 4; ++x) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GE(colours.size(), 2) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
    }
}

}  // namespace
}  // namespace vq
