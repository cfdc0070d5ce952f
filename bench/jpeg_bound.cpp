// The lower bound of the photo path: the JPEG library alone decoding each file and encoding it
// again row by row in one process, with the settings of the command line's page JPEGs (quality,
// baseline, the library's default 2x2 chroma subsampling, optimised Huffman tables unless
// --default-tables). One row buffer serves every file; the output goes to <out-dir>/<n>.jpg.
//   jpeg_bound [--quality Q] [--default-tables] <out-dir> <file.jpg>...
// Time it with /usr/bin/time next to the converter on the same files.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE
// clang-format on

namespace {

struct ErrorExit {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void OnError(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

bool Recode(const char* in_name, const std::string& out_name, int quality, bool optimise,
            std::vector<JSAMPLE>& row) {
    std::FILE* in = std::fopen(in_name, "rb");
    std::FILE* out = std::fopen(out_name.c_str(), "wb");
    if (in == nullptr || out == nullptr) {
        std::perror(in == nullptr ? in_name : out_name.c_str());
        if (in != nullptr) {
            std::fclose(in);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        return false;
    }
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    ErrorExit derr{};
    ErrorExit cerr{};
    d.err = jpeg_std_error(&derr.pub);
    derr.pub.error_exit = OnError;
    c.err = jpeg_std_error(&cerr.pub);
    cerr.pub.error_exit = OnError;
    volatile bool ok = false;
    if (setjmp(derr.jump) == 0 && setjmp(cerr.jump) == 0) {
        jpeg_create_decompress(&d);
        jpeg_create_compress(&c);
        jpeg_stdio_src(&d, in);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        c.image_width = d.output_width;
        c.image_height = d.output_height;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_stdio_dest(&c, out);
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        c.optimize_coding = optimise ? TRUE : FALSE;
        jpeg_start_compress(&c, TRUE);
        row.resize(static_cast<size_t>(d.output_width) * 3);
        JSAMPROW rows[1] = {row.data()};
        while (d.output_scanline < d.output_height) {
            jpeg_read_scanlines(&d, rows, 1);
            jpeg_write_scanlines(&c, rows, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_finish_decompress(&d);
        ok = true;
    }
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    std::fclose(in);
    std::fclose(out);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int quality = 80;
    bool optimise = true;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--quality") == 0 && arg + 1 < argc) {
            quality = std::atoi(argv[++arg]);
        } else if (std::strcmp(argv[arg], "--default-tables") == 0) {
            optimise = false;
        } else {
            break;
        }
    }
    if (argc - arg < 2) {
        std::fprintf(
            stderr, "usage: jpeg_bound [--quality Q] [--default-tables] <out-dir> <file.jpg>...\n");
        return 2;
    }
    const std::string out_dir = argv[arg++];
    std::vector<JSAMPLE> row;
    int failed = 0;
    for (int n = 0; arg < argc; ++arg, ++n) {
        if (!Recode(argv[arg], out_dir + "/" + std::to_string(n) + ".jpg", quality, optimise,
                    row)) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
