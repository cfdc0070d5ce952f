#include "codecs/encoders/passthrough.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jpeg/jpeg_codec.h"

namespace vx {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A little reader of classic TIFF structures (byte order from the header).
class TiffView {
public:
    explicit TiffView(std::span<const uint8_t> file) : file_(file) {
        if (file.size() >= 8 && file[0] == file[1] && (file[0] == 'I' || file[0] == 'M')) {
            little_ = file[0] == 'I';
            valid_ = U16(2) == 42;
        }
    }
    bool Valid() const { return valid_; }
    bool Has(uint64_t offset, uint64_t length) const {
        return offset <= file_.size() && length <= file_.size() - offset;
    }
    uint16_t U16(uint64_t at) const {
        if (!Has(at, 2)) {
            return 0;
        }
        const uint8_t* p = file_.data() + at;
        return static_cast<uint16_t>(little_ ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    }
    uint32_t U32(uint64_t at) const {
        if (!Has(at, 4)) {
            return 0;
        }
        const uint8_t* p = file_.data() + at;
        return little_ ? static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                             static_cast<uint32_t>(p[3]) << 24
                       : static_cast<uint32_t>(p[0]) << 24 |
                             static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
    }

    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        uint64_t value_at = 0;  // where the value (or its first element) is
    };

    // One value of an entry: SHORT or LONG element `i`; RATIONAL as numerator / denominator.
    double Value(const Entry& e, uint32_t i = 0) const {
        switch (e.type) {
            case 3:
                return U16(e.value_at + 2ull * i);
            case 4:
                return U32(e.value_at + 4ull * i);
            case 5: {
                const uint32_t den = U32(e.value_at + 8ull * i + 4);
                return den == 0 ? 0 : static_cast<double>(U32(e.value_at + 8ull * i)) / den;
            }
            default:
                return 0;
        }
    }

    // The entries of the IFD at `offset`; empty when it does not fit the file.
    std::map<uint16_t, Entry> Ifd(uint64_t offset, uint64_t& next) const {
        std::map<uint16_t, Entry> entries;
        next = 0;
        const uint16_t count = U16(offset);
        if (!Has(offset, 2 + 12ull * count + 4)) {
            return entries;
        }
        for (uint16_t i = 0; i < count; ++i) {
            const uint64_t at = offset + 2 + 12ull * i;
            Entry e;
            e.type = U16(at + 2);
            e.count = U32(at + 4);
            const uint64_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : e.type == 5 ? 8 : 1;
            e.value_at = size * e.count <= 4 ? at + 8 : U32(at + 8);
            if (!Has(e.value_at, size * e.count)) {
                continue;
            }
            entries[U16(at)] = e;
        }
        next = U32(offset + 2 + 12ull * count);
        return entries;
    }

private:
    std::span<const uint8_t> file_;
    bool little_ = true;
    bool valid_ = false;
};

// The orientation and resolution of an APP1 "Exif" segment's payload (after the identifier).
void ReadExif(std::span<const uint8_t> tiff, PassthroughImage& image, double& dpi_x,
              double& dpi_y) {
    const TiffView view(tiff);
    if (!view.Valid()) {
        return;
    }
    uint64_t next = 0;
    const auto entries = view.Ifd(view.U32(4), next);
    const auto value = [&](uint16_t tag, double fallback) {
        const auto found = entries.find(tag);
        return found == entries.end() ? fallback : view.Value(found->second);
    };
    const int orientation = static_cast<int>(value(0x0112, 1));
    image.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    const double unit = value(296, 2);
    const double scale = unit == 3 ? 2.54 : unit == 2 ? 1.0 : 0.0;
    dpi_x = value(282, 0) * scale;
    dpi_y = value(283, 0) * scale;
}

}  // namespace

std::optional<PassthroughImage> JpegPassthrough(std::span<const uint8_t> file,
                                                const ImageLimits& limits) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return std::nullopt;
    }
    PassthroughImage image;
    image.kind = PassthroughImage::Kind::kJpeg;
    bool adobe = false;
    bool frame = false;
    bool jfif_units = false;
    double exif_dpi_x = 0;
    double exif_dpi_y = 0;
    size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {
            // Fill bytes before a marker are legal, but a reader that checks each segment's
            // length by looking for a marker right after it takes FF FF for a wrong length and
            // hunts for the next marker inside the segment (a colour profile easily holds
            // bytes that look like one): it then gives up on the whole picture. Such a file
            // is decoded and written again, without the fill.
            return std::nullopt;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            break;  // the headers end with the first scan
        }
        const size_t length = Be16(&file[at + 2]);
        if (length < 2 || at + 2 + length > file.size()) {
            return std::nullopt;
        }
        const uint8_t* body = &file[at + 4];
        const size_t body_length = length - 2;
        if (marker == 0xE0 && body_length >= 12 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const int units = body[7];
            const double x = Be16(body + 8);
            const double y = Be16(body + 10);
            if (units == 1 || units == 2) {
                jfif_units = true;
                image.dpi_x = units == 1 ? x : x * 2.54;
                image.dpi_y = units == 1 ? y : y * 2.54;
            }
        } else if (marker == 0xE1 && body_length > 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            ReadExif({body + 6, body_length - 6}, image, exif_dpi_x, exif_dpi_y);
        } else if (marker == 0xEE && body_length >= 12 && std::memcmp(body, "Adobe", 5) == 0) {
            adobe = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            // Huffman baseline (C0), extended (C1) and progressive (C2) frames only.
            if (frame || (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) || body_length < 6) {
                return std::nullopt;
            }
            frame = true;
            image.progressive = marker == 0xC2;
            image.height = Be16(body + 1);
            image.width = Be16(body + 3);
            image.components = body[5];
            if (body[0] != 8 || image.width == 0 || image.height == 0 ||
                (image.components != 1 && image.components != 3 && image.components != 4) ||
                body_length < 6 + 3u * static_cast<size_t>(image.components)) {
                return std::nullopt;
            }
        }
        at += 2 + length;
    }
    if (!frame) {
        return std::nullopt;
    }
    // A density in JFIF units wins; a JFIF aspect ratio leaves the resolution to EXIF.
    if (!jfif_units && exif_dpi_x > 0 && exif_dpi_y > 0) {
        image.dpi_x = exif_dpi_x;
        image.dpi_y = exif_dpi_y;
    }
    image.inverted_cmyk = adobe && image.components == 4;
    if (!JpegEntropyDataIntact(file, limits)) {
        return std::nullopt;
    }
    image.data.assign(file.begin(), file.end());
    return image;
}

std::vector<uint64_t> TiffDirectoryOffsets(std::span<const uint8_t> file) {
    std::vector<uint64_t> offsets;
    const TiffView view(file);
    if (!view.Valid()) {
        return offsets;
    }
    std::set<uint64_t> seen;
    uint64_t offset = view.U32(4);
    while (offset != 0 && view.Has(offset, 2) && seen.insert(offset).second) {
        uint64_t next = 0;
        view.Ifd(offset, next);
        offsets.push_back(offset);
        offset = next;
    }
    return offsets;
}

int TiffPageCount(std::span<const uint8_t> file) {
    return static_cast<int>(TiffDirectoryOffsets(file).size());
}

std::optional<PassthroughImage> TiffFaxPassthrough(std::span<const uint8_t> file, int page,
                                                   std::string* refusal) {
    const std::vector<uint64_t> directories = TiffDirectoryOffsets(file);
    if (page < 0 || static_cast<size_t>(page) >= directories.size()) {
        return std::nullopt;
    }
    return TiffFaxPassthroughAt(file, directories[static_cast<size_t>(page)], refusal);
}

std::optional<PassthroughImage> TiffFaxPassthroughAt(std::span<const uint8_t> file,
                                                     uint64_t directory, std::string* refusal) {
    const TiffView view(file);
    if (!view.Valid() || !view.Has(directory, 2)) {
        return std::nullopt;
    }
    uint64_t ignored = 0;
    const std::map<uint16_t, TiffView::Entry> entries = view.Ifd(directory, ignored);
    const auto number = [&](uint16_t tag, double fallback) {
        const auto found = entries.find(tag);
        return found == entries.end() || found->second.count == 0 ? fallback
                                                                  : view.Value(found->second);
    };
    const auto compression = static_cast<int>(number(259, 1));
    const auto photometric = static_cast<int>(number(262, -1));
    const double width = number(256, 0);
    const double height = number(257, 0);
    if ((compression != 2 && compression != 3 && compression != 4) ||
        (photometric != 0 && photometric != 1) || number(258, 1) != 1 || number(277, 1) != 1 ||
        number(274, 1) != 1 || width < 1 || height < 1 || width > 1e6 || height > 1e6) {
        return std::nullopt;
    }
    const auto offsets = entries.find(273);
    const auto counts = entries.find(279);
    if (offsets == entries.end() || counts == entries.end() || offsets->second.count != 1 ||
        counts->second.count != 1) {
        return std::nullopt;
    }
    const auto strip_at = static_cast<uint64_t>(view.Value(offsets->second));
    const auto strip_size = static_cast<uint64_t>(view.Value(counts->second));
    if (strip_size == 0 || !view.Has(strip_at, strip_size)) {
        return std::nullopt;
    }
    const auto t4 = static_cast<uint32_t>(number(292, 0));
    const auto t6 = static_cast<uint32_t>(number(293, 0));
    // Uncompressed mode (T4 bit 1, T6 bit 1) is left to the decoding path.
    if ((compression == 3 && (t4 & 2) != 0) || (compression == 4 && (t6 & 2) != 0)) {
        return std::nullopt;
    }

    PassthroughImage image;
    image.kind = PassthroughImage::Kind::kFax;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.components = 1;
    // CCITT white runs decode as 0; Photometric 1 says 0 is black, which the filter declares by
    // BlackIs1 true.
    image.black_is_1 = photometric == 1;
    if (compression == 2) {
        image.k = 0;
        image.encoded_byte_align = true;  // every row starts on a byte
    } else if (compression == 3) {
        // T.4 fill bits (option bit 2) make each EOL end on a byte boundary. That is not what
        // EncodedByteAlign declares: readers that honour it skip to a byte boundary before
        // looking for the EOL and so land inside it. Fill zeros before an EOL are plain T.4,
        // which every reader takes without being told.
        image.k = (t4 & 1) != 0 ? 1 : 0;
    } else {
        image.k = -1;
    }
    const double unit = number(296, 2);
    const double scale = unit == 3 ? 2.54 : unit == 2 ? 1.0 : 0.0;
    image.dpi_x = number(282, 0) * scale;
    image.dpi_y = number(283, 0) * scale;
    image.data.assign(file.begin() + static_cast<ptrdiff_t>(strip_at),
                      file.begin() + static_cast<ptrdiff_t>(strip_at + strip_size));
    if (number(266, 1) == 2) {
        for (uint8_t& byte : image.data) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b) {
                r = static_cast<uint8_t>(r | (((byte >> b) & 1) << (7 - b)));
            }
            byte = r;
        }
    }
    const FaxLayout layout = compression == 2   ? FaxLayout::kModifiedHuffman
                             : compression == 4 ? FaxLayout::kGroup4
                             : image.k > 0      ? FaxLayout::kGroup3_2D
                                                : FaxLayout::kGroup3_1D;
    const FaxStreamReport report = CheckFaxStream(image.data, layout, image.width, image.height, 1);
    if (!report.exact) {
        if (refusal != nullptr) {
            *refusal = "row " + std::to_string(report.rows + 1) + ": " + report.problem;
        }
        return std::nullopt;
    }
    return image;
}

}  // namespace vx

namespace vx {
namespace {

// An orientation as what it does to the stored picture's unit square (u right, v down): first
// u and v trade places when `swap`, then the horizontal and vertical axes are reversed as
// `flip_x` and `flip_y` say.
struct Axes {
    bool swap;
    bool flip_x;
    bool flip_y;
};
constexpr Axes kAxes[9] = {{false, false, false}, {false, false, false}, {false, true, false},
                           {false, true, true},   {false, false, true},  {true, false, false},
                           {true, true, false},   {true, true, true},    {true, false, true}};

int Valid(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

}  // namespace

int TurnedOrientation(int orientation, int clockwise_degrees) {
    Axes axes = kAxes[Valid(orientation)];
    const int quarters = ((clockwise_degrees / 90) % 4 + 4) % 4;
    for (int q = 0; q < quarters; ++q) {
        // A quarter turn clockwise takes (x, y) to (1 - y, x).
        axes = {!axes.swap, !axes.flip_y, axes.flip_x};
    }
    for (int o = 1; o <= 8; ++o) {
        if (kAxes[o].swap == axes.swap && kAxes[o].flip_x == axes.flip_x &&
            kAxes[o].flip_y == axes.flip_y) {
            return o;
        }
    }
    return 1;
}

DisplayedImage DisplayedSize(const PassthroughImage& image, int orientation) {
    if (kAxes[Valid(orientation)].swap) {
        return {image.height, image.width, image.dpi_y, image.dpi_x};
    }
    return {image.width, image.height, image.dpi_x, image.dpi_y};
}

std::array<double, 6> OrientedUnitSquare(int orientation, const PagePlacement& placement) {
    const Axes axes = kAxes[Valid(orientation)];
    // Where the stored point (u, v) lands on the page.
    const auto map = [&](double u, double v) {
        double x = axes.swap ? v : u;
        double y = axes.swap ? u : v;  // down from the top of the shown picture
        x = axes.flip_x ? 1 - x : x;
        y = axes.flip_y ? 1 - y : y;
        return std::array<double, 2>{placement.x + x * placement.width,
                                     placement.y + (1 - y) * placement.height};
    };
    const auto origin = map(0, 0);
    const auto along_u = map(1, 0);
    const auto along_v = map(0, 1);
    // + 0.0 turns a negative zero into zero.
    return {along_u[0] - origin[0] + 0.0,
            along_u[1] - origin[1] + 0.0,
            along_v[0] - origin[0] + 0.0,
            along_v[1] - origin[1] + 0.0,
            origin[0] + 0.0,
            origin[1] + 0.0};
}

}  // namespace vx
