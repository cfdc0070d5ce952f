/*
 * Writes one page of a PostScript document from a bilevel (pf1g) or 24-bit (pf24RGB) bitmap.
 * WritePsPage checks the image and the compression kind, then writes the %%Page comment, the page
 * size and the transform. It codes every row into an in-memory buffer, using LZW, run-length, fax
 * or JPEG, always under ASCII85. Only once the whole buffer and its character count exist does it
 * write the data source lines, %%BeginData, the image or colorimage operator and the data. Row
 * fetches each row and throws when the row is missing or its backing file failed to store rows.
 */
#include "ps/ps_page.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/encoders/encoders.h"
#include "codecs/encoders/page_coding.h"
#include "codecs/lzw/lzw.h"

namespace vx {

namespace {

// Initial capacity, 8 MiB, reserved for a page's encoded data before coding begins.
constexpr size_t kReservedPageBytes = 8 << 20;

void WriteLine(TStream& output, std::string_view line) {
    output.WriteString(line);
    output.WriteString("\r\n");
}

// Appends the ASCII85 text of `input` (with its "~>" and line end) to `data`; adds the encoded
// characters to `count`.
void AppendAscii85(std::vector<uint8_t>& data, std::span<const uint8_t> input, int64_t& count) {
    // Grows data by the worst case, encodes into that tail, then shrinks back to what was written,
    // so earlier blocks stay in place.
    const size_t old_size = data.size();
    data.resize(old_size + Ascii85EncodeBound(input.size()));
    int32_t characters = 0;
    const size_t written =
        Ascii85Encode(input, std::span<uint8_t>(data).subspan(old_size), characters);
    data.resize(old_size + written);
    count += characters;
}

// Appends the run-length code of `input`, then ASCII85, to `data`; `scratch` is reused.
void AppendRunLengthAscii85(std::vector<uint8_t>& data, std::span<const uint8_t> input,
                            std::vector<uint8_t>& scratch, int64_t& count) {
    // scratch is sized to this input's worst case; the coded length then picks the bytes passed on
    // to ASCII85.
    scratch.resize(RunLengthEncodeBound(input.size()));
    const size_t coded = RunLengthEncode(input, scratch);
    AppendAscii85(data, std::span<const uint8_t>(scratch).first(coded), count);
}

const uint8_t* Row(TVxBitmap& bitmap, int32_t y) {
    const uint8_t* row = bitmap.Scanline(y);
    if (row == nullptr) {
        throw EVxPageImageError("WritePsPage: row " + std::to_string(y) +
                                " of the bitmap is missing");
    }
    // A file-backed image whose rows could not all be stored no longer holds the picture.
    if (bitmap.Location() == locTempFile && bitmap.FileBuffer().WriteError() != 0) {
        throw EVxStreamError(StreamWriteErrorText(bitmap.FileBuffer().WriteError()));
    }
    return row;
}

// K is -1 for Group 4 data and 1 for Group 3, as WritePsPage calls it; Columns and Rows give the
// bitmap's size.
std::string FaxFilterLine(int k, int32_t w, int32_t h) {
    return "currentfile /ASCII85Decode filter << /K " + std::to_string(k) +
           " /BlackIs1 false /Columns " + std::to_string(w) + " /Rows " + std::to_string(h) +
           " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
           "/CCITTFaxDecode filter";
}

}  // namespace

std::string PageSizeRequest(int32_t page_width, int32_t page_height) {
    return "<< /PageSize [" + std::to_string(page_width) + " " + std::to_string(page_height) +
           "] >> setpagedevice";
}

void WritePsPage(TStream& output, TVxBitmap& bitmap, TIOParams& params, int32_t page_height,
                 int32_t page_width, int32_t page_number, ProgressRec& progress,
                 const PagePlacement* placement) {
    const TVxPixelFormat format = bitmap.PixelFormat();
    if (format != pf1g && format != pf24RGB) {
        throw EVxPageImageError("WritePsPage: pixel format " + std::to_string(format) +
                                " cannot be written (pf1g or pf24RGB expected)");
    }
    if (bitmap.IsEmpty()) {
        throw EVxPageImageError("WritePsPage: the image is empty");
    }
    // Kinds run up to psLzw; a larger value names no coding.
    if (params.PsCompression > psLzw) {
        throw std::invalid_argument("WritePsPage: PsCompression " +
                                    std::to_string(params.PsCompression) + " is not a kind");
    }
    const bool bilevel = format == pf1g;
    const int32_t w = bitmap.Width();
    const int32_t h = bitmap.Height();
    if (!bilevel && params.PsCompression == psJpeg && TooLargeForJpeg(w, h)) {
        params.PsCompression = psRunLength;  // lossless, for this page only
    }
    const std::string ws = std::to_string(w);
    const std::string hs = std::to_string(h);
    int32_t sw = 0;
    int32_t sh = 0;
    PlaceOnPage(w, h, page_width, page_height, sw, sh);

    const std::string n = std::to_string(page_number);
    WriteLine(output, "%%Page: " + n + " " + n);
    // With a placement, the image fills that rectangle. Without one, the page keeps its own size
    // and the image is scaled to sw x sh from PlaceOnPage. Both paths translate to the top and
    // scale height negatively, so the first row is drawn at the top.
    if (placement != nullptr) {
        output.WriteString(PsPageSizeLines(*placement, page_width, page_height));
        WriteLine(output, PageNumberText(placement->x) + " " +
                              PageNumberText(placement->y + placement->height) + " translate");
        WriteLine(output, PageNumberText(placement->width) + " " +
                              PageNumberText(-placement->height) + " scale");
    } else {
        PagePlacement page;
        page.page_width = page_width;
        page.page_height = page_height;
        output.WriteString(PsPageSizeLines(page, page_width, page_height));
        WriteLine(output, "0 " + std::to_string(page_height) + " translate");
        WriteLine(output, std::to_string(sw) + " -" + std::to_string(sh) + " scale");
    }
    // These are the image operands: width, height and bits per component, then the matrix mapping
    // the samples onto the unit square.
    WriteLine(output, ws + " " + hs + (bilevel ? " 1" : " 8"));
    WriteLine(output, "[ " + ws + " 0 0 " + hs + " 0 0 ]");

    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;

    std::vector<uint8_t> data;
    data.reserve(kReservedPageBytes);
    std::vector<uint8_t> scratch;
    int64_t count = 0;
    std::vector<std::string> source_lines;
    // Each ReportUnits(y) call below stands for one row, worth 100 / h percent.
    progress.percent_step = 100.0 / h;
    if (bilevel) {
        // b is the byte count of one packed row, (w + 7) / 8; a width of 10 gives 2.
        const size_t b = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
        if (params.PsCompression == psLzw) {
            TMemoryStream coded;
            std::unique_ptr<TiffLzwEncoderState> state;
            // The LZW state carries over from row to row, so all rows form one coded stream. The
            // call with empty input after the loop runs before the coded bytes are taken.
            for (int32_t y = 0; y < h; ++y) {
                TiffLzwEncode({Row(bitmap, y), b}, coded, state);
                progress.ReportUnits(y);
            }
            TiffLzwEncode({}, coded, state);
            AppendAscii85(data, coded.Bytes(), count);
            source_lines.push_back("currentfile /ASCII85Decode filter /LZWDecode filter");
        } else if (params.PsCompression == psRunLength) {
            // One block over all rows: runs cross row ends.
            std::vector<uint8_t> packed(b * static_cast<size_t>(h));
            for (int32_t y = 0; y < h; ++y) {
                std::copy_n(Row(bitmap, y), b, packed.begin() + static_cast<ptrdiff_t>(b * y));
                progress.ReportUnits(y);
            }
            AppendRunLengthAscii85(data, packed, scratch, count);
            source_lines.push_back("currentfile /ASCII85Decode filter /RunLengthDecode filter");
        } else {
            // psJpeg has no bilevel form: such a page is coded as Group 3, as PDF pages are.
            const bool g4 = params.PsCompression == psFaxG4;
            TMemoryStream coded;
            EncodeFaxRows(bitmap, g4, coded, progress);
            AppendAscii85(data, coded.Bytes(), count);
            source_lines.push_back(FaxFilterLine(g4 ? -1 : 1, w, h));
        }
    } else if (params.PsCompression == psLzw) {
        // One source of interleaved red, green and blue samples.
        TMemoryStream coded;
        std::unique_ptr<TiffLzwEncoderState> state;
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = Row(bitmap, y);
            for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
                // Bitmap rows hold blue, green, red; the samples are swapped into red, green, blue
                // for colorimage.
                rgb[3 * x] = row[3 * x + 2];
                rgb[3 * x + 1] = row[3 * x + 1];
                rgb[3 * x + 2] = row[3 * x];
            }
            TiffLzwEncode(rgb, coded, state);
            progress.ReportUnits(y);
        }
        TiffLzwEncode({}, coded, state);
        AppendAscii85(data, coded.Bytes(), count);
        source_lines.push_back("currentfile /ASCII85Decode filter /LZWDecode filter");
        // "false 3" means one data source for all three components.
        source_lines.push_back("false 3");
    } else if (params.PsCompression == psJpeg) {
        TMemoryStream jpeg;
        // colorimage declares three components: the JPEG must have three.
        WritePageJpeg(jpeg, bitmap, params, progress, true);
        AppendAscii85(data, jpeg.Bytes(), count);
        source_lines.push_back("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
        source_lines.push_back("false 3");
    } else {
        // Each procedure call reads one row of one component from a block of its own.
        std::vector<uint8_t> samples(static_cast<size_t>(w));
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = Row(bitmap, y);
            // Offsets 2, 1 and 0 take red, green and blue from each BGR pixel. Each component of
            // each row becomes its own run-length block with its own end byte and "~>", so a
            // 100-pixel row yields three blocks of 100 samples.
            for (const int offset : {2, 1, 0}) {
                for (int32_t x = 0; x < w; ++x) {
                    samples[static_cast<size_t>(x)] = row[3 * static_cast<size_t>(x) + offset];
                }
                AppendRunLengthAscii85(data, samples, scratch, count);
            }
            progress.ReportUnits(y);
        }
        for (const char c : {'r', 'g', 'b'}) {
            source_lines.push_back(std::string("/") + c + "str " + ws + " string def");
        }
        for (const char c : {'r', 'g', 'b'}) {
            // colorimage calls these procedures in turn, r then g then b, for every row. Each one
            // opens a new decoding filter on currentfile that reads one block into a w-byte
            // string. This is why the blocks above are appended in that order.
            source_lines.push_back(
                std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + c +
                "str readstring pop}");
        }
        // "true 3" means three separate data sources, one per component.
        source_lines.push_back("true 3");
    }

    for (const std::string& line : source_lines) {
        WriteLine(output, line);
    }
    // count holds the ASCII85 group characters of all blocks, without line breaks or the closing
    // marks.
    WriteLine(output, "%%BeginData:      " + std::to_string(count) + " ASCII Bytes");
    WriteLine(output, bilevel ? "image" : "colorimage");
    output.WriteBuffer(data);
    WriteLine(output, "%%EndData");
    WriteLine(output, "showpage");
}

}  // namespace vx
