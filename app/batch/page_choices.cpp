/*
 * Parses the batch options for pages, paper size and creation date, and places an image on its
 * page. ParsePages turns a --pages string into one-based ranges. SelectedPages later expands those
 * ranges against the document's page count into zero-based indices, and lists the requested pages
 * that don't exist. ParsePaper yields either a paper size in points or the image-size flag, and
 * PlaceImage combines that with the image's pixels, resolution and fit mode. DocumentDate takes
 * the date from the option first, then from SOURCE_DATE_EPOCH, and reports bad input through
 * `error`.
 */
#include "app/batch/page_choices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/batch/batch_run.h"
#include "io/text.h"

namespace vx::batch {
namespace {

// A whole decimal number filling `text`.
std::optional<int64_t> WholeNumber(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters such as '5a' fail the end check, but a leading minus is accepted, so
    // callers range-check the value.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A positive decimal number with an optional fraction filling `text`.
std::optional<double> Length(const std::string& text) {
    // Only digits and dots get through, so signs, exponents, spaces, 'inf' and 'nan', which strtod
    // would take, are refused here; '1.2.3' still fails the end check because strtod stops at the
    // second dot.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Zero is refused, and the upper bound keeps the later conversion to points finite.
    if (end != text.c_str() + text.size() || !(value > 0) || value > 1e6) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<PageSelection> ParsePages(const std::string& text, std::string& error) {
    const std::string lower = AsciiLower(text);
    PageSelection selection;
    // Matching happens after lowercasing, so 'ALL' works; 'all' returns the selection as
    // constructed, while every other form clears `all`.
    if (lower == "all") {
        return selection;
    }
    selection.all = false;
    if (lower == "first") {
        selection.ranges.emplace_back(1, 1);
        return selection;
    }
    size_t start = 0;
    // The `<=` also visits the piece after the last comma, so an empty text or a trailing comma
    // yields an empty item, which fails WholeNumber and is reported. Example: '1,3-5,7-' gives
    // (1,1), (3,5), (7,0).
    while (start <= lower.size()) {
        const size_t comma = std::min(lower.find(',', start), lower.size());
        const std::string item = lower.substr(start, comma - start);
        const size_t dash = item.find('-');
        std::optional<int64_t> first;
        std::optional<int64_t> last;
        if (dash == std::string::npos) {
            first = last = WholeNumber(item);
        } else {
            first = WholeNumber(std::string_view(item).substr(0, dash));
            // A dash at the end marks an open range, stored with last 0; a leading dash leaves
            // first empty, which fails.
            last = dash + 1 == item.size() ? std::optional<int64_t>(0)
                                           : WholeNumber(std::string_view(item).substr(dash + 1));
        }
        // A closed range must not run backwards, so '5-3' is refused while '3-3' is one page; page
        // 0 is refused.
        if (!first || !last || *first < 1 || *first > 1000000 || *last < 0 || *last > 1000000 ||
            (*last != 0 && *last < *first)) {
            error = "--pages: '" + item + "' is not a page number or range (all, first, 1,3-5)";
            return std::nullopt;
        }
        selection.ranges.emplace_back(static_cast<int>(*first), static_cast<int>(*last));
        start = comma + 1;
    }
    return selection;
}

std::vector<int> SelectedPages(const PageSelection& selection, int count,
                               std::vector<int>& missing) {
    std::vector<int> pages;
    if (selection.all) {
        for (int i = 0; i < count; ++i) {
            pages.push_back(i);
        }
        return pages;
    }
    for (const auto& [first, last] : selection.ranges) {
        // An open range runs to the last page, or covers only `first` when it starts past the end.
        // With count 4: '3-' gives indices 2,3; '3-6' gives 2,3 and missing 5,6; '6-' gives
        // nothing and, through the check below, missing 6. Overlapping ranges repeat pages.
        const int end = last == 0 ? std::max(count, first) : last;
        for (int page = first; page <= end; ++page) {
            if (page <= count) {
                pages.push_back(page - 1);
            } else if (last != 0) {
                missing.push_back(page);
            }
        }
        if (last == 0 && first > count) {
            missing.push_back(first);
        }
    }
    return pages;
}

std::optional<PaperChoice> ParsePaper(const std::string& text, std::string& error) {
    std::string name = AsciiLower(text);
    PaperChoice paper;
    if (name == "image") {
        paper.image_size = true;
        return paper;
    }
    bool landscape = false;
    // The suffix is stripped before lookup, so it combines with both named and measured sizes.
    if (name.ends_with("-landscape")) {
        landscape = true;
        name.resize(name.size() - 10);
    }
    bool found = false;
    // There is no break, so if two names match after lowercasing, the later one wins.
    for (const batch::PageSize& size : batch::kPageSizes) {
        if (AsciiLower(size.name) == name) {
            paper.width = size.width_pt;
            paper.height = size.height_pt;
            found = true;
        }
    }
    if (!found) {
        static constexpr std::pair<const char*, double> kUnits[] = {
            {"mm", 72.0 / 25.4}, {"cm", 72.0 / 2.54}, {"in", 72.0}, {"pt", 1.0}};
        // The first 'x' splits width from height, and the unit is cut off the height: '210x297mm'
        // gives about 595.2756 by 841.8898 points after rounding. A text without a known unit
        // matches nothing and stays unfound.
        const size_t x = name.find('x');
        for (const auto& [unit, points] : kUnits) {
            if (x == std::string::npos || !name.ends_with(unit)) {
                continue;
            }
            const std::optional<double> w = Length(name.substr(0, x));
            const std::optional<double> h =
                Length(name.substr(x + 1, name.size() - x - 1 - std::string_view(unit).size()));
            if (w && h) {
                // Points to four decimals: the page box is written with them.
                paper.width = std::round(*w * points * 10000.0) / 10000.0;
                paper.height = std::round(*h * points * 10000.0) / 10000.0;
                // A size outside 1 to 14400 points leaves `found` false and so reports the
                // unknown-size error.
                found = paper.width >= 1 && paper.height >= 1 && paper.width <= 14400 &&
                        paper.height <= 14400;
            }
        }
    }
    if (!found) {
        error = "unknown page size '" + text +
                "' (A0..A6, B5, letter, legal, ledger, 11x17, NAME-landscape, WIDTHxHEIGHT with "
                "mm, cm, in or pt, or image)";
        return std::nullopt;
    }
    // A size that is already wide stays as it is; the swap only turns a portrait size sideways.
    if (landscape && paper.width < paper.height) {
        std::swap(paper.width, paper.height);
    }
    return paper;
}

PagePlacement PlaceImage(int32_t w, int32_t h, double dpi_x, double dpi_y, const PaperChoice& paper,
                         Fit fit, bool center) {
    // Zero, negative or NaN resolution on either axis resets both axes to 72, so one pixel is one
    // point.
    if (!(dpi_x > 0) || !(dpi_y > 0)) {
        dpi_x = dpi_y = 72;
    }
    // The image's size at its resolution, in points.
    const double natural_w = w * 72.0 / dpi_x;
    const double natural_h = h * 72.0 / dpi_y;
    PagePlacement placement;
    // The page takes the image's own size, and the offsets keep their defaults.
    if (paper.image_size) {
        placement.page_width = std::round(natural_w * 10000.0) / 10000.0;
        placement.page_height = std::round(natural_h * 10000.0) / 10000.0;
        placement.width = placement.page_width;
        placement.height = placement.page_height;
        return placement;
    }
    placement.page_width = paper.width;
    placement.page_height = paper.height;
    // TopLeftFit takes whole points, so it is used only for square pixels on paper without a
    // fraction; every other case scales below.
    const bool whole_page =
        paper.width == std::trunc(paper.width) && paper.height == std::trunc(paper.height);
    if (fit == Fit::kInto && dpi_x == dpi_y && whole_page) {
        // The wizard's rule, to the point.
        placement =
            TopLeftFit(w, h, static_cast<int32_t>(paper.width), static_cast<int32_t>(paper.height));
    } else {
        const double sx = paper.width / natural_w;
        const double sy = paper.height / natural_h;
        // Example: 600 pixels at 150 dpi is 288 points, so 576-point-wide paper gives sx 2. Into
        // takes the smaller ratio so the whole image shows. Fill takes the larger so the page is
        // covered and the image may overhang. Shrink works like Into but never enlarges.
        double scale = std::min(sx, sy);
        if (fit == Fit::kFill) {
            scale = std::max(sx, sy);
        } else if (fit == Fit::kShrink) {
            scale = std::min(scale, 1.0);
        }
        placement.width = natural_w * scale;
        placement.height = natural_h * scale;
        // y becomes the page height less the image height while x keeps its default, which puts
        // the image against the top-left corner when y counts up from the bottom.
        placement.y = paper.height - placement.height;
    }
    // Centring replaces both offsets; with Fill they can be negative.
    if (center) {
        placement.x = (paper.width - placement.width) / 2;
        placement.y = (paper.height - placement.height) / 2;
    }
    return placement;
}

std::optional<std::tm> DocumentDate(const std::string& option, const char* source_date_epoch,
                                    std::string& error) {
    std::tm date{};
    if (!option.empty()) {
        if (option[0] == '@') {
            const std::optional<int64_t> seconds = WholeNumber(std::string_view(option).substr(1));
            // value_or(-1) keeps the cast defined after a failed parse, and the checks below
            // short-circuit before gmtime_r sees that value.
            const auto t = static_cast<time_t>(seconds.value_or(-1));
            if (!seconds || *seconds < 0 || gmtime_r(&t, &date) == nullptr) {
                error = "--creation-date: '" + option + "' is not @SECONDS";
                return std::nullopt;
            }
            return date;
        }
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        char tail = 0;
        const int fields = std::sscanf(option.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month,
                                       &day, &hour, &minute, &second, &tail);
        // Three fields count only if they fill all ten characters. Six fields means %c found
        // nothing after the seconds, since any extra character would make seven. Second 60 admits
        // a leap second, and the day is not checked against the month.
        const bool shape = (fields == 3 && option.size() == 10) || fields == 6;
        if (!shape || year < 1000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
            minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0) {
            error = "--creation-date: '" + option +
                    "' is not YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS or @SECONDS";
            return std::nullopt;
        }
        date.tm_year = year - 1900;
        date.tm_mon = month - 1;
        date.tm_mday = day;
        date.tm_hour = hour;
        date.tm_min = minute;
        date.tm_sec = second;
        // The weekday the PostScript date names.
        std::tm copy = date;
        // The round trip through timegm and gmtime_r fills tm_wday and tm_yday, which the fields
        // set above leave at zero.
        const time_t t = timegm(&copy);
        gmtime_r(&t, &date);
        return date;
    }
    // SOURCE_DATE_EPOCH counts only when no option was given, and an unset or empty variable is
    // ignored.
    if (source_date_epoch != nullptr && *source_date_epoch != '\0') {
        const std::optional<int64_t> seconds = WholeNumber(source_date_epoch);
        const auto t = static_cast<time_t>(seconds.value_or(-1));
        if (!seconds || *seconds < 0 || gmtime_r(&t, &date) == nullptr) {
            error = std::string("SOURCE_DATE_EPOCH: '") + source_date_epoch +
                    "' is not a number of seconds";
            return std::nullopt;
        }
        return date;
    }
    // When no date was asked for, the result is nullopt with `error` left untouched, unlike the
    // failures above.
    return std::nullopt;
}

}  // namespace vx::batch
