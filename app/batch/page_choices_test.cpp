/*
 * Checks the four parsers and the placement of page_choices.h through tables of cases, each run
 * under SCOPED_TRACE so a failure names its input. Page texts are parsed, then expanded against a
 * page count; paper texts are checked in points; placements are compared with TopLeftFit and with
 * hand-worked sizes; dates are checked field by field in UTC. Every rejected input must also leave
 * `error` non-empty.
 */
#include "app/batch/page_choices.h"

#include <gtest/gtest.h>

namespace vx::batch {
namespace {

TEST(PageChoices, PageListsSelectPagesInTheirOrder) {
    struct Case {
        const char* text;
        int count;
        std::vector<int> pages;    // from 0
        std::vector<int> missing;  // from 1
    };
    // The listed order and duplicates are kept ("3,1" gives 2,0; "1,1" gives 0,0), and listed
    // numbers past the count go to `missing`, even "first" on a file of no pages.
    const Case cases[] = {
        {"all", 3, {0, 1, 2}, {}},    {"ALL", 0, {}, {}},       {"first", 3, {0}, {}},
        {"first", 0, {}, {1}},        {"2", 3, {1}, {}},        {"3,1", 3, {2, 0}, {}},
        {"2-3", 5, {1, 2}, {}},       {"2-", 4, {1, 2, 3}, {}}, {"4-", 3, {}, {4}},
        {"1,3-5", 4, {0, 2, 3}, {5}}, {"1,1", 2, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " of " + std::to_string(c.count));
        std::string error;
        const std::optional<PageSelection> selection = ParsePages(c.text, error);
        ASSERT_TRUE(selection) << error;
        std::vector<int> missing;
        EXPECT_EQ(SelectedPages(*selection, c.count, missing), c.pages);
        EXPECT_EQ(missing, c.missing);
    }
    // Rejected: an empty text, page 0, a reversed range, an empty item, a leading dash, two
    // dashes, and a number too large for an int.
    for (const char* bad : {"", "0", "3-2", "1,,2", "a", "-2", "1-2-3", "99999999999"}) {
        std::string error;
        EXPECT_FALSE(ParsePages(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PageChoices, PaperNamesSizesAndUnits) {
    struct Case {
        const char* text;
        double width;
        double height;
    };
    // Units become points at 72 per inch: 210 mm is 210 / 25.4 × 72 = 595.2756, and 10 cm is
    // 283.4646.
    const Case cases[] = {
        {"A4", 595, 842},
        {"a4-landscape", 842, 595},
        {"LEDGER-landscape", 1224, 792},
        {"11x17", 792, 1224},
        {"210x297mm", 595.2756, 841.8898},
        {"8.5x11in", 612, 792},
        {"10x5cm", 283.4646, 141.7323},
        {"300x200PT", 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<PaperChoice> paper = ParsePaper(c.text, error);
        ASSERT_TRUE(paper) << error;
        EXPECT_FALSE(paper->image_size);
        EXPECT_DOUBLE_EQ(paper->width, c.width);
        EXPECT_DOUBLE_EQ(paper->height, c.height);
    }
    std::string error;
    EXPECT_TRUE(ParsePaper("Image", error)->image_size);
    // Rejected: an unnamed size, a missing side, no unit, a zero or negative side, an unknown
    // unit, "image" with an orientation, and a side too large.
    for (const char* bad : {"A7", "x10mm", "10x", "10x10", "0x10mm", "10x10km", "-1x5in",
                            "image-landscape", "300000x1pt"}) {
        EXPECT_FALSE(ParsePaper(bad, error)) << bad;
    }
}

TEST(PageChoices, PlacementKeepsTheWizardsSizesAndThePictureProportions) {
    const PaperChoice a4;
    // Square pixels, fit into, top-left: exactly the wizard's integer sizes.
    const PagePlacement wizard = PlaceImage(1000, 700, 300, 300, a4, Fit::kInto, false);
    const PagePlacement reference = TopLeftFit(1000, 700, 595, 842);
    EXPECT_EQ(wizard.width, reference.width);
    EXPECT_EQ(wizard.height, reference.height);
    EXPECT_EQ(wizard.y, reference.y);
    EXPECT_EQ(wizard.width, 594);  // truncated, as the wizard's pages are

    // A fax at 204 x 196 dpi keeps the proportions of its paper, not of its pixel grid.
    const PagePlacement fax = PlaceImage(1728, 2200, 204, 196, a4, Fit::kInto, false);
    // The paper is 1728/204 = 8.47 in wide and 2200/196 = 11.22 in tall, so the width-to-height
    // ratio must be 0.755 rather than the pixel ratio 0.785.
    EXPECT_NEAR(fax.width / fax.height, (1728.0 / 204) / (2200.0 / 196), 1e-9);
    EXPECT_LE(fax.width, 595 + 1e-9);
    EXPECT_LE(fax.height, 842 + 1e-9);

    // Shrink leaves a small picture at its size; fill covers the page; centre is centre.
    const PagePlacement small = PlaceImage(72, 36, 72, 72, a4, Fit::kShrink, true);
    EXPECT_DOUBLE_EQ(small.width, 72);
    EXPECT_DOUBLE_EQ(small.x, (595 - 72) / 2.0);
    EXPECT_DOUBLE_EQ(small.y, (842 - 36) / 2.0);
    const PagePlacement fill = PlaceImage(100, 100, 72, 72, a4, Fit::kFill, true);
    // A square must reach the page's longer side, 842, to cover 595 × 842, so centring gives it x
    // = −123.5.
    EXPECT_DOUBLE_EQ(fill.width, 842);
    EXPECT_DOUBLE_EQ(fill.x, (595 - 842) / 2.0);

    PaperChoice image;
    image.image_size = true;
    // 300 px at 150 dpi and 150 px at 75 dpi are both 2 in, so the page is 144 × 144 points.
    const PagePlacement own = PlaceImage(300, 150, 150, 75, image, Fit::kInto, true);
    EXPECT_DOUBLE_EQ(own.page_width, 144);
    EXPECT_DOUBLE_EQ(own.page_height, 144);
    EXPECT_DOUBLE_EQ(own.width, 144);
}

TEST(PageChoices, DocumentDates) {
    struct Case {
        const char* option;
        const char* epoch;
        bool given;
        int year, month, day, hour, minute, second, weekday;
    };
    // Epoch 1000000000 is 2001-09-09 01:46:40 UTC, a Sunday (weekday 0); a non-empty option wins
    // over the epoch; an empty epoch string counts as none.
    const Case cases[] = {
        {"", nullptr, false, 0, 0, 0, 0, 0, 0, 0},
        {"", "", false, 0, 0, 0, 0, 0, 0, 0},
        {"", "1000000000", true, 2001, 9, 9, 1, 46, 40, 0},
        {"2020-02-29", "1000000000", true, 2020, 2, 29, 0, 0, 0, 6},
        {"2020-02-29T12:34:56", nullptr, true, 2020, 2, 29, 12, 34, 56, 6},
        {"@0", nullptr, true, 1970, 1, 1, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "/" + (c.epoch ? c.epoch : "-"));
        std::string error;
        const std::optional<std::tm> date = DocumentDate(c.option, c.epoch, error);
        EXPECT_TRUE(error.empty()) << error;
        ASSERT_EQ(date.has_value(), c.given);
        if (date) {
            EXPECT_EQ(date->tm_year + 1900, c.year);
            EXPECT_EQ(date->tm_mon + 1, c.month);
            EXPECT_EQ(date->tm_mday, c.day);
            EXPECT_EQ(date->tm_hour, c.hour);
            EXPECT_EQ(date->tm_min, c.minute);
            EXPECT_EQ(date->tm_sec, c.second);
            EXPECT_EQ(date->tm_wday, c.weekday);
        }
    }
    // Each of these must fail with an error: month 13, a date without dashes, negative seconds,
    // hour 25, and an epoch that is negative or has trailing text.
    for (const auto& [option, epoch] :
         std::vector<std::pair<const char*, const char*>>{{"2020-13-01", nullptr},
                                                          {"20200101", nullptr},
                                                          {"@-5", nullptr},
                                                          {"2020-01-01T25:00:00", nullptr},
                                                          {"", "-1"},
                                                          {"", "12abc"}}) {
        std::string error;
        EXPECT_FALSE(DocumentDate(option, epoch, error)) << option << epoch;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vx::batch
