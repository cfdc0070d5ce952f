/*
 * Writes one page that shows an already compressed JPEG or CCITT fax image without decoding it.
 * The data is ASCII85-encoded in memory first, so its character count is known for %%BeginData.
 * BeginPsPage then counts the page in the header and places the stream. The position after
 * showpage is stored in NextPagePos, where the next page or the trailer goes.
 */
#include "ps/passthrough.h"

#include <string>
#include <vector>

#include "codecs/encoders/encoders.h"

namespace vx {
namespace {

void WriteLine(TStream& output, const std::string& line) {
    output.WriteString(line);
    output.WriteString("\r\n");
}

// Gives a PostScript boolean literal for the CCITTFaxDecode dictionary.
std::string Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void AppendPsPassthroughPage(PsDocument& document, TStream& output, const PassthroughImage& image,
                             const PagePlacement& placement, int orientation) {
    const bool jpeg = image.kind == PassthroughImage::Kind::kJpeg;
    std::string space = "/DeviceGray";
    std::string decode = "[0 1]";
    // Fax data and one-component JPEG keep DeviceGray. A JPEG with 3 components is drawn as RGB
    // and one with 4 as CMYK, whose Decode array is reversed when inverted_cmyk is set.
    if (jpeg && image.components == 3) {
        space = "/DeviceRGB";
        decode = "[0 1 0 1 0 1]";
    } else if (jpeg && image.components == 4) {
        space = "/DeviceCMYK";
        decode = image.inverted_cmyk ? "[1 0 1 0 1 0 1 0]" : "[0 1 0 1 0 1 0 1]";
    }
    const std::string ws = std::to_string(image.width);
    const std::string hs = std::to_string(image.height);
    const std::string filter =
        jpeg ? "<< >> /DCTDecode filter"
             : "<< /K " + std::to_string(image.k) + " /BlackIs1 " + Flag(image.black_is_1) +
                   " /Columns " + ws + " /Rows " + hs + " /EncodedByteAlign " +
                   Flag(image.encoded_byte_align) + " /EndOfBlock false >> /CCITTFaxDecode filter";

    std::vector<uint8_t> text(Ascii85EncodeBound(image.data.size()));
    int32_t characters = 0;
    text.resize(Ascii85Encode(image.data, text, characters));

    const int32_t number = BeginPsPage(document, output);
    const std::string n = std::to_string(number);
    WriteLine(output, "%%Page: " + n + " " + n);
    output.WriteString(PsPageSizeLines(placement, document.PageWidth, document.PageHeight));
    // Orientations 2 to 8 place and turn the picture with one matrix from OrientedUnitSquare. Any
    // other value draws it as stored: translated to the rectangle's top and scaled by -height, so
    // the first row lands at the top.
    if (orientation >= 2 && orientation <= 8) {
        // The image matrix below maps the data to the unit square with its first row at v = 0.
        std::string matrix = "[";
        for (const double value : OrientedUnitSquare(orientation, placement)) {
            matrix += " " + PageNumberText(value);
        }
        WriteLine(output, matrix + " ] concat");
    } else {
        WriteLine(output, PageNumberText(placement.x) + " " +
                              PageNumberText(placement.y + placement.height) + " translate");
        WriteLine(output, PageNumberText(placement.width) + " " +
                              PageNumberText(-placement.height) + " scale");
    }
    WriteLine(output, space + " setcolorspace");
    // The image uses 8 bits per component for JPEG and 1 for fax data. The ImageMatrix maps width
    // x height samples onto the unit square.
    WriteLine(output, "<< /ImageType 1 /Width " + ws + " /Height " + hs + " /BitsPerComponent " +
                          (jpeg ? "8" : "1") + " /Decode " + decode + " /ImageMatrix [ " + ws +
                          " 0 0 " + hs + " 0 0 ]");
    WriteLine(output, "/DataSource currentfile /ASCII85Decode filter " + filter + " >>");
    WriteLine(output, "%%BeginData:      " + std::to_string(characters) + " ASCII Bytes");
    WriteLine(output, "image");
    output.WriteBuffer(text);
    WriteLine(output, "%%EndData");
    WriteLine(output, "showpage");
    document.NextPagePos = output.Position();
}

}  // namespace vx
