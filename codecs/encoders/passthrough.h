#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Compressed page data that can go into a document unchanged: JPEG files (DCTDecode) and
// single-strip Group 3 / Group 4 TIFF pages (CCITTFaxDecode), with what the document must
// declare for them.

namespace vx {

struct PassthroughImage {
    enum class Kind : uint8_t { kJpeg, kFax };
    Kind kind = Kind::kJpeg;
    int32_t width = 0;
    int32_t height = 0;
    // JPEG: 1 (grey), 3 (YCbCr or RGB) or 4 (CMYK); fax: 1.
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
    // Fax: the CCITTFaxDecode parameters.
    int k = -1;
    bool black_is_1 = false;
    bool encoded_byte_align = false;
    // The compressed data as the document holds it (for a fax page with FillOrder 2 the bits of
    // each byte are reversed, everything else is the file's bytes).
    std::vector<uint8_t> data;
};

// The JPEG file `file` as a DCTDecode image: a baseline, extended or progressive Huffman JPEG of
// 8-bit samples with 1, 3 or 4 components. nullopt for anything else (arithmetic coding,
// lossless, 12-bit, a damaged marker sequence). `data` is the whole file.
std::optional<PassthroughImage> JpegPassthrough(std::span<const uint8_t> file);

// Page `page` (from 0) of the TIFF file `file` as a CCITTFaxDecode image: a bilevel page
// (1 bit, 1 sample, Photometric 0 or 1) compressed as CCITT modified Huffman (2), T.4 (3) or
// T.6 (4) in one strip, orientation 1. nullopt for anything else.
std::optional<PassthroughImage> TiffFaxPassthrough(std::span<const uint8_t> file, int page);

// The number of pages (IFDs) of a TIFF file, 0 when it is not one. A chain that loops or leaves
// the file ends the count.
int TiffPageCount(std::span<const uint8_t> file);

}  // namespace vx
