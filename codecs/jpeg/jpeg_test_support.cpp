/*
 * Decodes JPEG bytes straight through the JPEG library into a Decoded record, and also paints a
 * test picture and measures PSNR between two pictures. DecodeWithLibrary owns the decompressor,
 * the error record and the row buffer. Run sets a jump point, reads the header and the saved
 * markers, then turns each scanline into three bytes per pixel. On a library error, TestErrorExit
 * formats the message and jumps back into Run, which returns false. The caller then copies the
 * message and still destroys the decompressor.
 */
#include "codecs/jpeg/jpeg_test_support.h"

#include <cmath>
#include <csetjmp>

namespace vx::test {
namespace {

// pub must stay the first member, so the jpeg_error_mgr pointer given to the library can be cast
// back to the whole record in TestErrorExit.
struct TestErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Stands in for the library's error exit and never returns to it: the message is formatted into
// the record before the jump, while cinfo is still usable.
[[noreturn]] void TestErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TestErrors*>(cinfo->err);
    err->pub.format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Everything with a destructor lives in the caller; this frame holds plain data only.
bool Run(jpeg_decompress_struct& cinfo, TestErrors& err, const std::vector<uint8_t>& bytes,
         Decoded& out, std::vector<uint8_t>& row) {
    // Nonzero only when TestErrorExit jumps back here; out then keeps whatever fields were filled
    // before the error.
    if (setjmp(err.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // A limit of 0xFFFF keeps each marker whole. The comment marker and all sixteen APPn markers
    // are saved, so tests can compare them in file order.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) {
        jpeg_save_markers(&cinfo, JPEG_APP0 + i, 0xFFFF);
    }
    jpeg_read_header(&cinfo, TRUE);
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    out.components = cinfo.num_components;
    out.jpeg_color_space = cinfo.jpeg_color_space;
    out.progressive = cinfo.progressive_mode != 0;
    out.saw_jfif = cinfo.saw_JFIF_marker != 0;
    out.density_unit = cinfo.density_unit;
    out.x_density = cinfo.X_density;
    out.y_density = cinfo.Y_density;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        out.markers.emplace_back(m->marker,
                                 std::vector<uint8_t>(m->data, m->data + m->data_length));
    }
    const bool cmyk = cinfo.num_components == 4;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Sized for four bytes per pixel, the widest of the three layouts handled below.
    row.resize(static_cast<size_t>(cinfo.output_width) * 4);
    out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        const auto y = static_cast<size_t>(cinfo.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (size_t x = 0; x < cinfo.output_width; ++x) {
            uint8_t* px = &out.rgb[(y * cinfo.output_width + x) * 3];
            if (cmyk) {  // Adobe files store 255 minus the ink
                const uint8_t* s = &row[x * 4];
                for (int i = 0; i < 3; ++i) {
                    // Each of the first three bytes is scaled by the fourth: s = {200, 100, 0,
                    // 128} gives 200*128/255 = 100, then 50 and 0.
                    px[i] = static_cast<uint8_t>(s[i] * s[3] / 255);
                }
            } else if (cinfo.output_components == 1) {
                px[0] = px[1] = px[2] = row[x];
            } else {
                for (int i = 0; i < 3; ++i) {
                    px[i] = row[x * 3 + static_cast<size_t>(i)];
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

Decoded DecodeWithLibrary(const std::vector<uint8_t>& bytes) {
    Decoded out;
    jpeg_decompress_struct cinfo{};
    TestErrors err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TestErrorExit;
    std::vector<uint8_t> row;
    out.ok = Run(cinfo, err, bytes, out, row);
    if (!out.ok) {
        out.error = err.message;
    }
    // Runs on both paths, so what the library allocated is released even after an error.
    jpeg_destroy_decompress(&cinfo);
    return out;
}

void PaintColourPicture(TVxBitmap& image, int width, int height) {
    image.Allocate(width, height, pf24RGB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blue rises with x, green with y, and red stays between 64 and 190. For example,
            // width 97 and x = 96 give blue 96*255/97 = 252.
            Bgr24 c{static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height),
                    static_cast<uint8_t>((x + y) * 127 / (width + height) + 64)};
            // 16-by-16 tiles where the tile indices sum to a multiple of 5 are darkened to a
            // third, giving sharp edges.
            if ((x / 16 + y / 16) % 5 == 0) {
                c = Bgr24{static_cast<uint8_t>(c.b / 3), static_cast<uint8_t>(c.g / 3),
                          static_cast<uint8_t>(c.r / 3)};
            }
            image.SetPixelRGB(x, y, c);
        }
    }
}

double Psnr(TVxBitmap& a, TVxBitmap& b) {
    double squares = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* ra = a.Scanline(y);
        // Each row of a is copied. b must have at least as many rows and bytes per row, since rb
        // is read at the same offsets.
        std::vector<uint8_t> row(ra, ra + a.Width() * 3);
        const uint8_t* rb = b.Scanline(y);
        for (size_t i = 0; i < row.size(); ++i) {
            squares += (row[i] - rb[i]) * (row[i] - rb[i]);
        }
    }
    const double mse = squares / (3.0 * a.Width() * a.Height());
    // The mean is over 3*w*h samples; equal pictures return 99 instead of an infinite ratio.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vx::test
