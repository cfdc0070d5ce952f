#pragma once

namespace vx {

// Format ids; the same number is stored in TIOParams::FileType.
enum ImageFormat : int {
    fmtUnknown = 0,
    fmtTIFF = 1,
    fmtGIF = 2,
    fmtJPEG = 3,
    fmtPCX = 4,
    fmtBMP = 5,
    fmtICO = 6,
    fmtCUR = 7,
    fmtPNG = 8,
    fmtWMF = 9,
    fmtEMF = 10,
    fmtTGA = 11,
    fmtPXM = 12,
    fmtJP2 = 13,
    fmtJ2K = 14,
    fmtAVI = 15,
    fmtWBMP = 16,
    fmtPS = 17,
    fmtPDF = 18,
    fmtDCX = 19,
    fmtRAW = 20,
    fmtRawPixels = 21,
    fmtPSD = 24,
};

}  // namespace vx
