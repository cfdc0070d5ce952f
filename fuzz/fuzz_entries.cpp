#include "fuzz/fuzz_entries.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/passthrough.h"
#include "codecs/jbig2/jbig2_encoder.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/lzw/lzw.h"
#include "formats/jpeg/jpeg_reader.h"
#include "frontend/image_io.h"
#include "io/image_format.h"
#include "io/stream.h"

#if VX_HAVE_JBIG2DEC
#include <jbig2.h>
#endif

namespace vx::fuzz {
namespace {

// Caps lowered well below the defaults, so a fuzzer explores parsing rather than waiting on
// huge but legal pictures.
ImageLimits FuzzLimits() {
    ImageLimits limits;
    limits.max_pixels = int64_t{1} << 22;
    limits.max_dimension = int64_t{1} << 14;
    return limits;
}

// The front end's stream load with the format forced: what a damaged file meets in a batch.
void LoadAs(int format, std::span<const uint8_t> data) {
    TVxBitmap image;
    TImageIO io(&image);
    io.Params().Limits = FuzzLimits();
    io.Params().BmpReadAlpha = !data.empty() && (data[0] & 1) != 0;
    TBorrowedStream stream(data);
    io.LoadImageStreamAs(stream, format);
}

// The first two bytes choose the geometry; the rest is coded data.
int Columns(std::span<const uint8_t> data) {
    return data.size() < 2 ? 1 : 1 + ((data[0] << 8 | data[1]) % 4096);
}

void FaxRows(std::span<const uint8_t> data, bool two_d, bool g4) {
    const int columns = Columns(data);
    const std::span<const uint8_t> input = data.size() < 2 ? data : data.subspan(2);
    const size_t row_bytes = static_cast<size_t>((columns + 7) / 8);
    std::vector<uint8_t> row(row_bytes);
    std::vector<uint8_t> ref(row_bytes, 0xFF);
    FaxDecoderState state;
    int64_t bit = 0;
    for (int y = 0; y < 256 && bit < static_cast<int64_t>(input.size()) * 8; ++y) {
        const int64_t before = bit;
        if (!two_d) {
            bit = DecodeG3Row1D(row, input, columns, bit, 1 + (y & 1));
        } else {
            bit = DecodeFaxRow2D(row, input, columns, ref, bit, g4 ? 1 : 2, !g4, state);
        }
        if (bit <= before) {
            break;
        }
    }
    DecodeMHRow(row, input, columns, 1);
}

// Arbitrary rows coded by the fax encoders must decode back to themselves. The first two bytes
// choose the width, the third the stream kind (bit 0: Group 3 2D, bit 1: rows hold white as 1);
// the rest are the rows.
void FaxRoundTrip(std::span<const uint8_t> data) {
    const int columns = 1 + (Columns(data) - 1) % 1024;
    const bool g3 = data.size() > 2 && (data[2] & 1) != 0;
    const int white_bit = data.size() > 2 && (data[2] & 2) != 0 ? 1 : 0;
    const std::span<const uint8_t> pixels =
        data.size() < 3 ? std::span<const uint8_t>() : data.subspan(3);
    const size_t row_bytes = static_cast<size_t>((columns + 7) / 8);
    const size_t rows = std::min<size_t>(pixels.size() / row_bytes, 64);
    TMemoryStream coded;
    CcittEncoderState state;
    state.WhiteBit = white_bit;
    uint8_t failed = 0;
    for (size_t y = 0; y < rows; ++y) {
        const std::span<const uint8_t> row = pixels.subspan(y * row_bytes, row_bytes);
        g3 ? EncodeG3Row2D(row, columns, coded, 1, failed, state)
           : EncodeG4Row(row, columns, coded, 1, failed, state);
    }
    g3 ? EncodeG3Row2D({}, 0, coded, 1, failed, state)
       : EncodeG4Row({}, 0, coded, 1, failed, state);
    std::vector<uint8_t> stream = coded.Bytes();
    if (g3 && state.PendingBitCount > 0) {
        stream.push_back(state.PendingByte);
    }
    std::vector<uint8_t> row(row_bytes);
    std::vector<uint8_t> ref(row_bytes, 0xFF);
    FaxDecoderState decoder;
    int64_t bit = 0;
    const int tail = columns % 8;
    const uint8_t last_mask = tail == 0 ? 0xFF : static_cast<uint8_t>(0xFF00 >> tail);
    for (size_t y = 0; y < rows; ++y) {
        bit = DecodeFaxRow2D(row, stream, columns, ref, bit, 1, g3, decoder);
        for (size_t i = 0; i < row_bytes; ++i) {
            // Decoders give white as 1: equal to the row when it holds white as 1.
            uint8_t want = pixels[y * row_bytes + i];
            if (white_bit == 0) {
                want = static_cast<uint8_t>(~want);
            }
            const uint8_t mask = i + 1 == row_bytes ? last_mask : 0xFF;
            if (((row[i] ^ want) & mask) != 0) {
                __builtin_trap();
            }
        }
    }
}

void TiffLzw(std::span<const uint8_t> data) {
    const size_t row_length = static_cast<size_t>(Columns(data));
    const std::span<const uint8_t> input = data.size() < 2 ? data : data.subspan(2);
    if (input.empty()) {
        return;
    }
    std::unique_ptr<TiffLzwDecoderState> state;
    for (int y = 0; y < 256; ++y) {
        if (TiffLzwDecode(input, row_length, state) == nullptr) {
            break;
        }
    }
    TiffLzwDecode({}, 0, state);
}

void GifLzw(std::span<const uint8_t> data) {
    const int width = data.size() < 1 ? 1 : 1 + data[0] % 128;
    const int height = data.size() < 2 ? 1 : 1 + data[1] % 128;
    const bool interlaced = data.size() > 2 && (data[2] & 1) != 0;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    TBorrowedStream stream(data.size() < 3 ? std::span<const uint8_t>() : data.subspan(3));
    GifLzwDecode(stream, height, width, interlaced, pixels);
}

// A GIF load through the front end; the input's length picks the frame (0 to 3), so that the
// composition of later frames is explored as well.
void GifLoad(std::span<const uint8_t> data) {
    TVxBitmap image;
    TImageIO io(&image);
    io.Params().Limits = FuzzLimits();
    io.Params().SetImageIndex(static_cast<int>(data.size() % 4));
    TBorrowedStream stream(data);
    io.LoadImageStreamAs(stream, fmtGIF);
}

// A video frame as the ".avi" path of the front end reads it.
void AviLoad(std::span<const uint8_t> data) {
    TVxBitmap image;
    TImageIO io(&image);
    io.Params().Limits = FuzzLimits();
    io.Params().SetImageIndex(static_cast<int>(data.size() % 3));
    TBorrowedStream stream(data);
    io.LoadFormatStream(stream, fmtAVI);
}

// Metafiles play in the contained helper: a fault there must end in Aborted, never here. The
// helper's time limit stays below the fuzzer's own.
void MetafileLoad(int format, std::span<const uint8_t> data) {
    setenv("VELLUMEX_METAFILE_TIME_LIMIT_MS", "3000", 0);
    LoadAs(format, data);
}

// The passthrough checks a batch runs on every JPEG, PNG and TIFF before deciding to copy it: the
// marker walk and entropy check of a JPEG, the chunk walk and inflate check of a PNG, the IFD
// walk and strict strip check of a fax page,
// and the strict check alone on raw data in each layout (the first two bytes choose the width,
// the third the layout).
void Passthrough(std::span<const uint8_t> data) {
    ImageLimits limits;
    limits.max_jpeg_memory = int64_t{64} << 20;
    if (const auto jpeg = JpegPassthrough(data, limits); jpeg && jpeg->progressive) {
        static_cast<void>(JpegAsBaseline(jpeg->data, limits));  // what PostScript pages take
    }
    static_cast<void>(PngPassthrough(data, limits));
    const std::vector<uint64_t> directories = TiffDirectoryOffsets(data);
    for (size_t page = 0; page < std::min<size_t>(directories.size(), 4); ++page) {
        std::string why;
        static_cast<void>(TiffFaxPassthroughAt(data, directories[page], &why));
    }
    const std::span<const uint8_t> input = data.size() < 3 ? data : data.subspan(3);
    const auto layout = static_cast<FaxLayout>(data.size() < 3 ? 0 : data[2] % 4);
    static_cast<void>(CheckFaxStream(input, layout, Columns(data), 64));
}

#if VX_HAVE_JBIG2DEC
// Decodes an embedded JBIG2 stream as a PDF reader does, with Debian's JBIG2 decoder, and aborts
// unless it gives back `rows` rows of `pixels` exactly (1 = black, bits past the width ignored).
void ExpectJbig2Decodes(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows,
                        std::span<const uint8_t> pixels) {
    Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
    if (ctx == nullptr) {
        return;  // out of memory: nothing to judge
    }
    bool same =
        jbig2_data_in(ctx, stream.data(), stream.size()) == 0 && jbig2_complete_page(ctx) == 0;
    Jbig2Image* image = same ? jbig2_page_out(ctx) : nullptr;
    same = image != nullptr && image->width == width && image->height == rows;
    const size_t row_bytes = (width + 7) / 8;
    for (uint32_t y = 0; same && y < rows; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int want = (pixels[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
            const int have = (image->data[y * image->stride + x / 8] >> (7 - x % 8)) & 1;
            if (want != have) {
                same = false;
                break;
            }
        }
    }
    if (image != nullptr) {
        jbig2_release_page(ctx, image);
    }
    jbig2_ctx_free(ctx);
    if (!same) {
        abort();
    }
}
#endif

// Arbitrary rows through the JBIG2 page encoder: the first two bytes choose the width, the rest
// are rows (1 = black). The stream must hold the segments of one page in one of the two layouts,
// each length matching what follows, and the last region's code must end with its marker; where
// Debian's JBIG2 decoder is built in, it must decode the stream back to the rows.
void Jbig2Encode(std::span<const uint8_t> data) {
    const auto width = static_cast<uint32_t>(1 + (Columns(data) - 1) % 1024);
    const std::span<const uint8_t> pixels =
        data.size() < 2 ? std::span<const uint8_t>() : data.subspan(2);
    const size_t row_bytes = (width + 7) / 8;
    const auto rows = static_cast<uint32_t>(std::min<size_t>(pixels.size() / row_bytes, 256));
    if (rows == 0) {
        return;
    }
    Jbig2PageEncoder encoder(width, rows);
    for (uint32_t y = 0; y < rows; ++y) {
        encoder.AddRow(pixels.subspan(y * row_bytes, row_bytes));
    }
    const std::vector<uint8_t> stream = encoder.Finish();
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(stream[at]) << 24 |
               static_cast<uint32_t>(stream[at + 1]) << 16 |
               static_cast<uint32_t>(stream[at + 2]) << 8 | stream[at + 3];
    };
    // Page information, then a generic region, or a symbol dictionary, a text region using it
    // and a generic region.
    std::vector<uint8_t> types;
    size_t at = 0;
    size_t last_data = 0;
    uint32_t last_length = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 11 || u32(at) != types.size()) {
            abort();
        }
        const uint8_t type = stream[at + 4];
        const size_t referred = stream[at + 5] >> 5;
        if (referred != (type == kJbig2ImmediateTextRegion ? 1u : 0u) ||
            stream.size() - at < 11 + referred) {
            abort();
        }
        const uint32_t length = u32(at + 7 + referred);
        at += 11 + referred;
        if (length > stream.size() - at) {
            abort();
        }
        types.push_back(type);
        last_data = at;
        last_length = length;
        at += length;
    }
    const std::vector<uint8_t> generic{kJbig2PageInformation, kJbig2ImmediateGenericRegion};
    const std::vector<uint8_t> symbols{kJbig2PageInformation, kJbig2SymbolDictionary,
                                       kJbig2ImmediateTextRegion, kJbig2ImmediateGenericRegion};
    if ((types != generic && types != symbols) || last_length < 28 || u32(last_data) != width ||
        u32(last_data + 4) != rows || stream[last_data + last_length - 2] != 0xFF ||
        stream[last_data + last_length - 1] != 0xAC) {
        abort();
    }
#if VX_HAVE_JBIG2DEC
    ExpectJbig2Decodes(stream, width, rows, pixels);
#endif
}

// Identification by content and the load it chooses: what standard input and downloads meet.
void DetectLoad(std::span<const uint8_t> data) {
    setenv("VELLUMEX_METAFILE_TIME_LIMIT_MS", "3000", 0);
    TVxBitmap image;
    TImageIO io(&image);
    io.Params().Limits = FuzzLimits();
    TBorrowedStream stream(data);
    io.LoadImageStream(stream);
}

struct Target {
    const char* name;
    int format;  // a reader forced to this format, or 0 for a codec
    void (*codec)(std::span<const uint8_t>);
};

// One line per target.
const Target kTargets[] = {
    {"bmp", fmtBMP, nullptr},
    {"jpeg", fmtJPEG, nullptr},
    {"pcx", fmtPCX, nullptr},
    {"dcx", fmtDCX, nullptr},
    {"pnm", fmtPXM, nullptr},
    {"wbmp", fmtWBMP, nullptr},
    {"tiff", fmtTIFF, nullptr},
    {"png", fmtPNG, nullptr},
    {"ico", fmtICO, nullptr},
    {"cur", fmtCUR, nullptr},
    {"jp2", fmtJP2, nullptr},
    {"ccitt_g3_1d", 0, [](std::span<const uint8_t> d) { FaxRows(d, false, false); }},
    {"ccitt_g3_2d", 0, [](std::span<const uint8_t> d) { FaxRows(d, true, false); }},
    {"ccitt_g4", 0, [](std::span<const uint8_t> d) { FaxRows(d, true, true); }},
    {"ccitt_roundtrip", 0, FaxRoundTrip},
    {"jbig2_encode", 0, Jbig2Encode},
    {"lzw_tiff", 0, TiffLzw},
    {"lzw_gif", 0, GifLzw},
    {"gif", 0, GifLoad},
    {"tga", fmtTGA, nullptr},
    {"wmf", 0, [](std::span<const uint8_t> d) { MetafileLoad(fmtWMF, d); }},
    {"emf", 0, [](std::span<const uint8_t> d) { MetafileLoad(fmtEMF, d); }},
    {"avi", 0, AviLoad},
    {"passthrough", 0, Passthrough},
    {"detect", 0, DetectLoad},
};

}  // namespace

bool RunTarget(const std::string& target, std::span<const uint8_t> data) {
    for (const Target& t : kTargets) {
        if (target == t.name) {
            if (t.codec != nullptr) {
                t.codec(data);
            } else {
                LoadAs(t.format, data);
            }
            return true;
        }
    }
    return false;
}

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const Target& t : kTargets) {
        names.emplace_back(t.name);
    }
    return names;
}

}  // namespace vx::fuzz
