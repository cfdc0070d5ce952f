#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/encoders/page_coding.h"
#include "io/limits.h"

// Compressed page data that can go into a document unchanged: JPEG files (DCTDecode) and
// single-strip Group 3 / Group 4 TIFF pages (CCITTFaxDecode), with what the document must
// declare for them.

namespace vx {

struct PassthroughImage {
    enum class Kind : uint8_t { kJpeg, kFax, kFlate };
    Kind kind = Kind::kJpeg;
    int32_t width = 0;
    int32_t height = 0;
    // JPEG: 1 (grey), 3 (YCbCr or RGB) or 4 (CMYK); fax: 1; Flate: 1 (grey or indexed) or 3.
    int components = 1;
    // JPEG: a four-component JPEG with an Adobe marker, whose samples are stored inverted; the
    // document declares the Decode array [1 0 1 0 1 0 1 0].
    bool inverted_cmyk = false;
    // JPEG: a progressive frame, which PostScript Level 2's DCTDecode cannot read.
    bool progressive = false;
    // JPEG: the EXIF orientation (1 when there is none).
    int orientation = 1;
    // Resolution in dots per inch (JPEG: JFIF density in inches or centimetres, else EXIF),
    // 0 when the file does not say.
    double dpi_x = 0;
    double dpi_y = 0;
    // Fax: the CCITTFaxDecode parameters. EncodedByteAlign is true only for Modified Huffman
    // rows, which begin on bytes; T.4 fill bits (zeros before each EOL) are declared without it.
    int k = -1;
    bool black_is_1 = false;
    bool encoded_byte_align = false;
    // Flate (a PNG's own zlib data, PNG predictors): bits per sample (1, 2, 4 or 8), and for an
    // indexed picture its palette as red, green, blue triples, 2^bits of them.
    int bits = 8;
    std::vector<uint8_t> palette;
    // The compressed data as the document holds it (for a fax page with FillOrder 2 the bits of
    // each byte are reversed, everything else is the file's bytes).
    std::vector<uint8_t> data;
};

// The JPEG file `file` as a DCTDecode image: a baseline, extended or progressive Huffman JPEG of
// 8-bit samples with 1, 3 or 4 components whose entropy-coded data the JPEG library reads to the
// end of the image without an error or a warning (JpegEntropyDataIntact, under `limits`).
// nullopt for anything else (arithmetic coding, lossless, 12-bit, a damaged marker sequence,
// data cut short or corrupt): such a file is for the decoder, which reports the damage. Also
// nullopt for fill bytes (FF) before a header marker: legal, but some PDF readers then draw
// nothing, so the picture is decoded and written again. `data` is the whole file.
std::optional<PassthroughImage> JpegPassthrough(std::span<const uint8_t> file,
                                                const ImageLimits& limits = {});

// The PNG file `file` as a FlateDecode image with PNG predictors, its own zlib data: a
// non-interlaced grey (1 to 8 bits), RGB (8 bits) or indexed picture without transparency or an
// EXIF orientation, whose chunks pass their checksums and whose data inflates to exactly its
// rows, each with a filter type PNG defines. nullopt for anything else (alpha, 16-bit samples,
// interlacing, damage), which the decoder handles; also over the pixel cap of `limits`.
std::optional<PassthroughImage> PngPassthrough(std::span<const uint8_t> file,
                                               const ImageLimits& limits = {});

// Page `page` (from 0) of the TIFF file `file` as a CCITTFaxDecode image: a bilevel page
// (1 bit, 1 sample, Photometric 0 or 1) compressed as CCITT modified Huffman (2), T.4 (3) or
// T.6 (4) in one strip, orientation 1, whose strip decodes strictly (CheckFaxStream) to exactly
// its width and row count, without zero-length runs or uncompressed mode (what PDF and PostScript
// readers draw differently). nullopt for anything else; `refusal`, when given, then says why
// (empty when the page is simply no fax page).
std::optional<PassthroughImage> TiffFaxPassthrough(std::span<const uint8_t> file, int page,
                                                   std::string* refusal = nullptr);
// The same for the page whose directory is at `directory` (from TiffDirectoryOffsets), without a
// walk of the chain.
std::optional<PassthroughImage> TiffFaxPassthroughAt(std::span<const uint8_t> file,
                                                     uint64_t directory,
                                                     std::string* refusal = nullptr);

// ---- Orientation ------------------------------------------------------------------------------
//
// A page writer can show a passthrough image turned or mirrored without touching its data: the
// page's matrix does it. Orientations are the EXIF ones: 1 as stored, 2 mirrored left to right,
// 3 turned 180 degrees, 4 mirrored top to bottom, 5 mirrored along the main diagonal (rows become
// columns), 6 turned 90 degrees clockwise, 7 mirrored along the other diagonal, 8 turned 90
// degrees anticlockwise. Values outside 1..8 count as 1.

// The orientation of a picture stored with `orientation` and then turned a further
// `clockwise_degrees` (0, 90, 180 or 270; any multiple of 90, negative ones anticlockwise).
int TurnedOrientation(int orientation, int clockwise_degrees);

// The picture as it shows at an orientation: for 5..8 width and height (and the resolutions)
// trade places. A caller places the page from this size: the placement handed to
// AddImagePage or AppendPsPassthroughPage with an orientation is the rectangle of the picture
// as it shows, not as it is stored.
struct DisplayedImage {
    int32_t width = 0;
    int32_t height = 0;
    double dpi_x = 0;
    double dpi_y = 0;
};
DisplayedImage DisplayedSize(const PassthroughImage& image, int orientation);
// At the image's own EXIF orientation.
inline DisplayedImage DisplayedSize(const PassthroughImage& image) {
    return DisplayedSize(image, image.orientation);
}

// The affine map [a b c d e f] (x' = a u + c v + e, y' = b u + d v + f, y' upwards as on a page)
// that takes the stored picture's unit square, u to the right and v down from its first row, onto
// placement's rectangle so that the picture shows at `orientation`.
std::array<double, 6> OrientedUnitSquare(int orientation, const PagePlacement& placement);

// The offsets of the directories (pages) of a TIFF file, in chain order; none when it is not
// one. A chain that loops or leaves the file ends the list.
std::vector<uint64_t> TiffDirectoryOffsets(std::span<const uint8_t> file);

// The number of pages (IFDs) of a TIFF file, 0 when it is not one.
int TiffPageCount(std::span<const uint8_t> file);

}  // namespace vx
