// vellumex-metafile-render: plays one Windows or enhanced metafile, read from standard input, in a
// process of its own, so that a fault in the metafile libraries ends this process and never the
// conversion that started it. The player (platform/metafile.cpp) starts it; nothing else should.
//
//   vellumex-metafile-render probe  MAX_MEMORY_BYTES CPU_SECONDS
//   vellumex-metafile-render render MAX_MEMORY_BYTES CPU_SECONDS WIDTH HEIGHT
//   vellumex-metafile-render load   MAX_MEMORY_BYTES CPU_SECONDS WIDTH HEIGHT MAX_SIDE MAX_PIXELS
//   vellumex-metafile-render svg    MAX_MEMORY_BYTES CPU_SECONDS WIDTH HEIGHT   (for diagnosis)
//
// probe writes "VXMP", then four little-endian 32-bit numbers: 1 for an enhanced metafile else 0,
// the natural width and height in pixels, and 0 (reserved).
// render writes "VXMR", WIDTH, HEIGHT (32-bit little-endian), then WIDTH x HEIGHT pixels of four
// bytes, top row first: blue, green, red, alpha, the colours premultiplied by alpha. Pixels where
// nothing was drawn are 0, 0, 0, 0; the picture is stretched to fill the whole size.
// load writes the probe's answer and then, when the size the player takes for the asked WIDTH
// and HEIGHT (-1: from the natural size; platform::MetafilePlaySize) keeps MAX_SIDE and
// MAX_PIXELS, the render answer at that size, with the memory limit MAX_MEMORY_BYTES plus what
// that size needs: one start for a load that plays.
//
// Exit status 0 on success; any other status, a signal or a short answer means failure.

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/svg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Beside this file: the helper is built without the library's include path.
#include "metafile.h"

namespace {

constexpr size_t kMaxInput = size_t{256} << 20;
constexpr int kMaxSide = 1 << 20;
// Screen resolution that turns physical sizes into pixels when the file has no device of its own.
constexpr double kScreenDpi = 96.0;

bool ReadAll(std::vector<uint8_t>& data) {
    uint8_t block[65536];
    for (;;) {
        const ssize_t n = read(0, block, sizeof block);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (data.size() + static_cast<size_t>(n) > kMaxInput) {
            return false;
        }
        data.insert(data.end(), block, block + n);
    }
}

bool WriteAll(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(1, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

int32_t GetI32(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<int32_t>(uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 |
                                uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24);
}

// An enhanced metafile starts with its header record (type 1) carrying the signature " EMF".
bool IsEnhanced(const std::vector<uint8_t>& d) {
    return d.size() >= 88 && GetI32(d, 0) == 1 && std::memcmp(&d[40], " EMF", 4) == 0;
}

// The natural size of an enhanced metafile: its bounds, which are in pixels of the device it was
// recorded on; the frame (0.01 mm) at screen resolution when the bounds are empty.
bool EmfSize(const std::vector<uint8_t>& d, int& width, int& height) {
    const int64_t bw = int64_t{GetI32(d, 16)} - GetI32(d, 8);
    const int64_t bh = int64_t{GetI32(d, 20)} - GetI32(d, 12);
    if (bw > 0 && bh > 0) {
        width = static_cast<int>(std::min<int64_t>(bw, kMaxSide));
        height = static_cast<int>(std::min<int64_t>(bh, kMaxSide));
        return true;
    }
    const double fw = (double{1} * GetI32(d, 32) - GetI32(d, 24)) * kScreenDpi / 2540.0;
    const double fh = (double{1} * GetI32(d, 36) - GetI32(d, 28)) * kScreenDpi / 2540.0;
    width = fw > 0 ? static_cast<int>(std::min<double>(fw, kMaxSide)) : 0;
    height = fh > 0 ? static_cast<int>(std::min<double>(fh, kMaxSide)) : 0;
    return true;
}

// The part of the converted picture that fills the output, in the picture's own units (device
// pixels from the bounds' corner).
struct Window {
    double left, top, width, height;
};

// Where an enhanced metafile's frame lies in its picture, when it is to be drawn instead of the
// bounds. The frame (0.01 mm, turned into pixels of the recording device) is the rectangle the
// header says surrounds the picture, and players map it onto the output; the converter draws the
// bounds. A frame that agrees with the bounds within two pixels is the same rectangle rounded
// another way, and one that leaves most of the bounds outside is a writer's error: the bounds
// are drawn then (none is returned).
std::optional<Window> EmfFrameWindow(const std::vector<uint8_t>& d) {
    const double left = GetI32(d, 8);
    const double top = GetI32(d, 12);
    const double right = GetI32(d, 16);
    const double bottom = GetI32(d, 20);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    const int32_t device_x = GetI32(d, 72);
    const int32_t device_y = GetI32(d, 76);
    const int32_t mm_x = GetI32(d, 80);
    const int32_t mm_y = GetI32(d, 84);
    const bool device_known = device_x > 0 && device_y > 0 && mm_x > 0 && mm_y > 0;
    const double per_x = device_known ? device_x / (mm_x * 100.0) : kScreenDpi / 2540.0;
    const double per_y = device_known ? device_y / (mm_y * 100.0) : kScreenDpi / 2540.0;
    const double frame_left = GetI32(d, 24) * per_x;
    const double frame_top = GetI32(d, 28) * per_y;
    const double frame_right = GetI32(d, 32) * per_x;
    const double frame_bottom = GetI32(d, 36) * per_y;
    if (frame_right <= frame_left || frame_bottom <= frame_top) {
        return std::nullopt;
    }
    const double apart = std::max({std::abs(frame_left - left), std::abs(frame_top - top),
                                   std::abs(frame_right - right), std::abs(frame_bottom - bottom)});
    if (apart <= 2.0) {
        return std::nullopt;
    }
    const double shared_width = std::min(right, frame_right) - std::max(left, frame_left);
    const double shared_height = std::min(bottom, frame_bottom) - std::max(top, frame_top);
    if (shared_width <= 0 || shared_height <= 0 ||
        shared_width * shared_height < 0.5 * (right - left) * (bottom - top)) {
        return std::nullopt;
    }
    return Window{frame_left - left, frame_top - top, frame_right - frame_left,
                  frame_bottom - frame_top};
}

// The box and units per inch of a placeable Windows metafile's header.
struct Placeable {
    int left, top, right, bottom, inch;
};

bool ReadPlaceable(const std::vector<uint8_t>& d, Placeable& p) {
    if (d.size() < 22 || GetI32(d, 0) != static_cast<int32_t>(0x9AC6CDD7)) {
        return false;
    }
    auto i16 = [&d](size_t at) { return static_cast<int16_t>(d[at] | d[at + 1] << 8); };
    p = {i16(6), i16(8), i16(10), i16(12), static_cast<uint16_t>(d[14] | d[15] << 8)};
    return true;
}

uint16_t GetU16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Records that set how the metafile's coordinates map onto the picture: map mode, window and
// viewport origins and extents.
bool IsMappingRecord(uint16_t function) {
    switch (function) {
        case 0x0103:  // SetMapMode
        case 0x020B:  // SetWindowOrg
        case 0x020C:  // SetWindowExt
        case 0x020D:  // SetViewportOrg
        case 0x020E:  // SetViewportExt
        case 0x020F:  // OffsetWindowOrg
        case 0x0211:  // OffsetViewportOrg
        case 0x0410:  // ScaleWindowExt
        case 0x0412:  // ScaleViewportExt
            return true;
        default:
            return false;
    }
}

// Records that put something on the picture.
bool IsDrawingRecord(uint16_t function) {
    switch (function) {
        case 0x0213:  // LineTo
        case 0x0418:  // Ellipse
        case 0x0419:  // FloodFill
        case 0x041B:  // Rectangle
        case 0x041F:  // SetPixel
        case 0x0429:  // FrameRegion
        case 0x012B:  // PaintRegion
        case 0x0228:  // FillRegion
        case 0x0324:  // Polygon
        case 0x0325:  // Polyline
        case 0x0521:  // TextOut
        case 0x0538:  // PolyPolygon
        case 0x0548:  // ExtFloodFill
        case 0x061C:  // RoundRect
        case 0x061D:  // PatBlt
        case 0x0817:  // Arc
        case 0x081A:  // Pie
        case 0x0830:  // Chord
        case 0x0922:  // BitBlt
        case 0x0940:  // DIBBitBlt
        case 0x0A32:  // ExtTextOut
        case 0x0B23:  // StretchBlt
        case 0x0B41:  // DIBStretchBlt
        case 0x0D33:  // SetDIBitsToDevice
        case 0x0F43:  // StretchDIB
            return true;
        default:
            return false;
    }
}

// A placeable metafile that sets up the same mapping as `d` before its first drawing and then
// draws only an invisible rectangle over the picture's frame: scanning it tells where the player
// puts the frame. The frame is the window the records set before they draw, which is what a
// placeable metafile's box shows when it is played; the box itself when they set none. Empty when
// `d` has no readable header.
std::vector<uint8_t> PictureFrameProbe(const std::vector<uint8_t>& d, const Placeable& box) {
    constexpr size_t kHeaderAt = 22;
    if (d.size() < kHeaderAt + 18) {
        return {};
    }
    const size_t header_words = GetU16(d, kHeaderAt + 2);
    if (header_words < 9) {
        return {};
    }
    auto i16 = [&d](size_t at) { return static_cast<int16_t>(GetU16(d, at)); };
    int left = box.left;
    int top = box.top;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> records;
    uint32_t largest = 8;
    for (size_t at = kHeaderAt + header_words * 2; at + 6 <= d.size();) {
        const uint32_t words = static_cast<uint32_t>(GetI32(d, at));
        const uint16_t function = GetU16(d, at + 4);
        if (words < 3 || words > (d.size() - at) / 2 || function == 0 ||
            IsDrawingRecord(function)) {
            break;
        }
        if (IsMappingRecord(function)) {
            records.insert(records.end(), d.begin() + static_cast<std::ptrdiff_t>(at),
                           d.begin() + static_cast<std::ptrdiff_t>(at + size_t{words} * 2));
            largest = std::max(largest, words);
        }
        // Window origin and extent records carry y first, then x.
        if (function == 0x020B && words >= 5) {
            top = i16(at + 6);
            left = i16(at + 8);
        } else if (function == 0x020C && words >= 5) {
            height = i16(at + 6);
            width = i16(at + 8);
        }
        at += size_t{words} * 2;
    }
    int right = left + width;
    int bottom = top + height;
    if (width == 0 || height == 0) {
        left = box.left;
        top = box.top;
        right = box.right;
        bottom = box.bottom;
    }
    // Record coordinates are 16-bit; a window reaching past them is cut at the end of the range.
    const auto coordinate = [](int v) { return std::clamp(v, -32768, 32767); };
    auto record = [&records](uint16_t function, std::initializer_list<int> params) {
        PutU32(records, static_cast<uint32_t>(3 + params.size()));
        PutU16(records, function);
        for (const int p : params) {
            PutU16(records, static_cast<uint16_t>(p));
        }
    };
    record(0x02FA, {5, 0, 0, 0, 0});  // CreatePenIndirect: a null pen
    record(0x012D, {0});              // SelectObject
    // Rectangle over the frame: bottom, right, top, left.
    record(0x041B, {coordinate(std::max(top, bottom)), coordinate(std::max(left, right)),
                    coordinate(std::min(top, bottom)), coordinate(std::min(left, right))});
    record(0x0000, {});  // end of file

    std::vector<uint8_t> probe(d.begin(), d.begin() + kHeaderAt);  // the placeable header
    PutU16(probe, 1);                                              // disk metafile
    PutU16(probe, 9);                                              // header words
    PutU16(probe, 0x0300);                                         // version
    PutU32(probe, static_cast<uint32_t>((18 + records.size()) / 2));
    PutU16(probe, 1);  // objects
    PutU32(probe, largest);
    PutU16(probe, 0);
    probe.insert(probe.end(), records.begin(), records.end());
    return probe;
}

struct Wmf {
    wmfAPI* api = nullptr;
    wmfD_Rect bbox{};
    ~Wmf() {
        if (api != nullptr) {
            wmf_api_destroy(api);
        }
    }
    bool Open(std::vector<uint8_t>& d, void (*device)(wmfAPI*) = wmf_svg_function) {
        wmfAPI_Options options{};
        options.function = device;
        const unsigned long flags =
            WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
            api = nullptr;
            return false;
        }
        if (wmf_mem_open(api, d.data(), static_cast<long>(d.size())) != wmf_E_None) {
            return false;
        }
        return wmf_scan(api, 0, &bbox) == wmf_E_None;
    }
};

// Where the picture lies in the player's coordinates: for a placeable metafile its frame as the
// player maps it, so that margins inside it stay margins and nothing is stretched; otherwise, or
// when the frame maps to nothing, the extent of what the records draw.
wmfD_Rect PictureBox(const std::vector<uint8_t>& d, const wmfD_Rect& drawn) {
    Placeable p{};
    if (!ReadPlaceable(d, p) || p.right == p.left || p.bottom == p.top) {
        return drawn;
    }
    std::vector<uint8_t> probe = PictureFrameProbe(d, p);
    if (probe.empty()) {
        return drawn;
    }
    Wmf wmf;
    if (!wmf.Open(probe) || !(wmf.bbox.BR.x > wmf.bbox.TL.x && wmf.bbox.BR.y > wmf.bbox.TL.y)) {
        return drawn;
    }
    return wmf.bbox;
}

// The natural size of a Windows metafile: the placeable header's box in its units per inch, or
// the scanned extent for a file without one, at screen resolution.
bool WmfSize(std::vector<uint8_t>& d, int& width, int& height) {
    Wmf wmf;
    if (!wmf.Open(d)) {
        return false;
    }
    Placeable p{};
    if (ReadPlaceable(d, p)) {
        // Units per inch of 0 give no size rather than a division by zero.
        const int64_t w = p.inch > 0 ? (int64_t{p.right} - p.left) * 96 / p.inch : 0;
        const int64_t h = p.inch > 0 ? (int64_t{p.bottom} - p.top) * 96 / p.inch : 0;
        width = static_cast<int>(std::clamp<int64_t>(w, 0, kMaxSide));
        height = static_cast<int>(std::clamp<int64_t>(h, 0, kMaxSide));
        return true;
    }
    unsigned int w = 0;
    unsigned int h = 0;
    if (wmf_display_size(wmf.api, &w, &h, kScreenDpi, kScreenDpi) != wmf_E_None) {
        return false;
    }
    width = static_cast<int>(std::min<unsigned int>(w, kMaxSide));
    height = static_cast<int>(std::min<unsigned int>(h, kMaxSide));
    return true;
}

bool WmfToSvg(std::vector<uint8_t>& d, int width, int height, std::string& svg) {
    Wmf wmf;
    if (!wmf.Open(d)) {
        return false;
    }
    wmf_svg_t* device = WMF_SVG_GetData(wmf.api);
    device->out = wmf_stream_create(wmf.api, nullptr);
    if (device->out == nullptr) {
        return false;
    }
    device->Description = const_cast<char*>("metafile");
    // The picture, stretched to the size asked for.
    device->bbox = PictureBox(d, wmf.bbox);
    device->width = static_cast<unsigned int>(width);
    device->height = static_cast<unsigned int>(height);
    device->flags |= WMF_SVG_INLINE_IMAGES;
    const wmf_error_t played = wmf_play(wmf.api, 0, &wmf.bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(wmf.api, device->out, &text, &length);
    if (text == nullptr) {
        return false;
    }
    svg.assign(text, length);
    wmf_free(wmf.api, text);
    return played == wmf_E_None && !svg.empty();
}

// The colours of a Windows metafile played by the player's own raster device (its vector
// device names colours approximately): 0x00RRGGBB words, white where nothing was drawn.
bool WmfColours(std::vector<uint8_t>& d, int width, int height, std::vector<uint32_t>& colours) {
    Wmf wmf;
    if (!wmf.Open(d, wmf_gd_function)) {
        return false;
    }
    wmf_gd_t* device = WMF_GD_GetData(wmf.api);
    device->type = wmf_gd_image;
    device->width = static_cast<unsigned int>(width);
    device->height = static_cast<unsigned int>(height);
    device->bbox = PictureBox(d, wmf.bbox);
    if (wmf_play(wmf.api, 0, &wmf.bbox) != wmf_E_None || device->gd_image == nullptr) {
        return false;
    }
    const int* pixels = wmf_gd_image_pixels(device->gd_image);
    if (pixels == nullptr) {
        return false;
    }
    colours.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    return true;
}

bool EmfToSvg(std::vector<uint8_t>& d, std::string& svg) {
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");  // prefixed names are not closed consistently
    options.svgDelimiter = true;
    options.emfplus = true;
    char* out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(reinterpret_cast<char*>(d.data()), d.size(), &out, &length, &options);
    if (out != nullptr) {
        svg.assign(out, length);
        std::free(out);
    }
    // The converter reports records it skipped as a failure; what it wrote is still the picture.
    (void)ok;
    return !svg.empty();
}

// Rasterises the picture onto a transparent surface of width x height, stretched to fill it, or
// only its `window` when one is given.
bool Rasterise(const std::string& svg, int width, int height, const std::optional<Window>& window,
               std::vector<uint8_t>& pixels) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return false;
    }
    gdouble iw = 0;
    gdouble ih = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih) || iw <= 0 || ih <= 0) {
        RsvgRectangle ink{};
        RsvgRectangle logical{};
        if (!rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr) ||
            logical.width <= 0 || logical.height <= 0) {
            g_object_unref(handle);
            return false;
        }
        iw = logical.x + logical.width;
        ih = logical.y + logical.height;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        g_object_unref(handle);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    if (window) {
        cairo_scale(cr, width / window->width, height / window->height);
        cairo_translate(cr, -window->left, -window->top);
    } else {
        cairo_scale(cr, width / iw, height / ih);
    }
    const RsvgRectangle viewport{0, 0, iw, ih};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
    if (error != nullptr) {
        g_error_free(error);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (drawn) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const size_t row = static_cast<size_t>(width) * 4;
        pixels.resize(row * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            // ARGB32 is a native-endian word: blue, green, red, alpha in memory on this machine.
            std::memcpy(&pixels[row * static_cast<size_t>(y)],
                        data + static_cast<size_t>(stride) * y, row);
        }
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return drawn;
}

void Limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    setrlimit(resource, &limit);
}

// Plays `input` at width x height and writes the render answer (or, with `svg`, the SVG text).
// Returns the exit status.
int Render(std::vector<uint8_t> input, bool enhanced, int width, int height, bool svg_only) {
    std::string svg;
    const std::optional<Window> window = enhanced ? EmfFrameWindow(input) : std::nullopt;
    const bool converted = enhanced ? EmfToSvg(input, svg) : WmfToSvg(input, width, height, svg);
    if (!converted) {
        return 4;
    }
    std::vector<uint8_t> input_copy;
    if (!enhanced) {
        input_copy = input;
    }
    std::vector<uint8_t>().swap(input);
    if (svg_only) {
        return WriteAll(svg.data(), svg.size()) ? 0 : 5;
    }
    std::vector<uint8_t> pixels;
    if (!Rasterise(svg, width, height, window, pixels)) {
        return 4;
    }
    if (!enhanced) {
        // Where the vector picture covers a pixel, the raster device gives its colour.
        std::vector<uint32_t> colours;
        if (!WmfColours(input_copy, width, height, colours)) {
            return 4;
        }
        for (size_t i = 0; i < colours.size(); ++i) {
            uint8_t* p = &pixels[i * 4];
            const bool covered = p[3] != 0;
            p[0] = covered ? static_cast<uint8_t>(colours[i]) : 0;
            p[1] = covered ? static_cast<uint8_t>(colours[i] >> 8) : 0;
            p[2] = covered ? static_cast<uint8_t>(colours[i] >> 16) : 0;
            p[3] = covered ? 255 : 0;
        }
    }
    std::vector<uint8_t> answer = {'V', 'X', 'M', 'R'};
    PutU32(answer, static_cast<uint32_t>(width));
    PutU32(answer, static_cast<uint32_t>(height));
    return WriteAll(answer.data(), answer.size()) && WriteAll(pixels.data(), pixels.size()) ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string mode = argv[1];
    const long long memory = std::atoll(argv[2]);
    const long long cpu = std::atoll(argv[3]);
    // A load may still play the largest picture its caps allow: it starts with room for that,
    // and lowers the limit once it knows the size (a limit can be lowered, not raised again).
    const long long max_pixels =
        mode == "load" && argc == 8 ? std::clamp(std::atoll(argv[7]), 0LL, 1LL << 40) : 0;
    if (memory > 0) {
        Limit(RLIMIT_AS, static_cast<rlim_t>(memory + 3 * 4 * max_pixels));
    }
    if (cpu > 0) {
        Limit(RLIMIT_CPU, static_cast<rlim_t>(cpu));
        alarm(static_cast<unsigned>(cpu) * 2 + 1);  // also ends a wait that spends no CPU
    }
    Limit(RLIMIT_CORE, 0);

    std::vector<uint8_t> input;
    if (!ReadAll(input) || input.empty()) {
        return 3;
    }
    const bool enhanced = IsEnhanced(input);
    const bool load = mode == "load" && argc == 8;
    if ((mode == "probe" && argc == 4) || load) {
        int width = 0;
        int height = 0;
        if (!(enhanced ? EmfSize(input, width, height) : WmfSize(input, width, height))) {
            return 4;
        }
        std::vector<uint8_t> answer = {'V', 'X', 'M', 'P'};
        PutU32(answer, enhanced ? 1 : 0);
        PutU32(answer, static_cast<uint32_t>(width));
        PutU32(answer, static_cast<uint32_t>(height));
        PutU32(answer, 0);
        if (!WriteAll(answer.data(), answer.size())) {
            return 5;
        }
        if (!load) {
            return 0;
        }
        // The size the player will ask for, by its own rule; nothing more when the picture has
        // no size or breaks the caps (the player then refuses it without a playback).
        int play_width = 0;
        int play_height = 0;
        const long long max_dimension = std::atoll(argv[6]);
        if (!vx::platform::MetafilePlaySize(width, height, std::atoi(argv[4]), std::atoi(argv[5]),
                                            play_width, play_height) ||
            play_width > max_dimension || play_height > max_dimension ||
            static_cast<long long>(play_width) * play_height > max_pixels) {
            return 0;
        }
        // The memory limit a playback of this size gets on its own.
        if (memory > 0) {
            Limit(RLIMIT_AS, static_cast<rlim_t>(memory + 3LL * 4 * play_width * play_height));
        }
        return Render(std::move(input), enhanced, play_width, play_height, false);
    }
    if ((mode == "render" || mode == "svg") && argc == 6) {
        const long long width = std::atoll(argv[4]);
        const long long height = std::atoll(argv[5]);
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
            return 2;
        }
        return Render(std::move(input), enhanced, static_cast<int>(width), static_cast<int>(height),
                      mode == "svg");
    }
    return 2;
}
