#pragma once

// For tests of whole conversions: the page images of a PDF as pdfimages extracts them, and how
// far one differs from the picture it should show.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx::test {

struct ExtractedImage {
    int page = 0;
    std::string color;  // "gray", "rgb", ...
    int components = 0;
    std::string encoding;  // "ccitt", "jpeg", "image" (run-length, LZW, none)
    Pnm pixels;
};

// Every image of the PDF in file order, decoded by pdfimages; empty when pdfimages fails.
inline std::vector<ExtractedImage> ExtractPdfImages(const TempDir& dir, const std::string& pdf) {
    std::vector<ExtractedImage> images;
    std::string list;
    if (RunCapture("pdfimages -list '" + pdf + "' 2>/dev/null", list) != 0) {
        return images;
    }
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ExtractedImage image;
        int number = 0;
        std::string type;
        int width = 0;
        int height = 0;
        int bits = 0;
        if (fields >> image.page >> number >> type >> width >> height >> image.color >>
            image.components >> bits >> image.encoding) {
            images.push_back(image);
        }
    }
    const std::string prefix = dir.Path("extracted");
    if (Run("pdfimages '" + pdf + "' '" + prefix + "' 2>/dev/null") != 0) {
        return {};
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Dir())) {
        if (entry.path().filename().string().starts_with("extracted-")) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    if (files.size() != images.size()) {
        return {};
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const auto pnm = ReadPnm(files[i]);
        std::filesystem::remove(files[i]);
        if (!pnm) {
            return {};
        }
        images[i].pixels = *pnm;
    }
    return images;
}

using RgbAt = std::function<std::array<uint8_t, 3>(int x, int y)>;

// The mean difference per sample between an extracted image and the picture `want` describes
// (red, green, blue; grey images are compared with the picture's grey); 255 when the sizes differ.
inline double MeanDifference(const Pnm& have, int width, int height, const RgbAt& want) {
    if (have.width != width || have.height != height || have.channels == 0) {
        return 255;
    }
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 3> rgb = want(x, y);
            const size_t at = (static_cast<size_t>(y) * width + x) * have.channels;
            if (have.channels == 1) {
                const int grey = (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000;
                sum += std::abs(have.samples[at] - grey);
            } else {
                for (size_t c = 0; c < 3; ++c) {
                    sum += std::abs(have.samples[at + c] - rgb[c]) / 3.0;
                }
            }
        }
    }
    return sum / (static_cast<double>(width) * height);
}

}  // namespace vx::test
