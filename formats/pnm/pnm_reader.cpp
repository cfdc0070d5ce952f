/*
 * Reads PBM, PGM, PPM and PAM pictures (magic P1 to P7) into a bitmap, plus an 8-bit alpha mask
 * for PAM tuple types with alpha. ReadPnmStream wraps ReadPnm, turns allocation and bitmap
 * exceptions into failures, and marks progress aborted on any failure. ReadPnm bounds a Source to
 * the allowed byte count, parses the header through ReadHeader (which passes P7 to ReadPamHeader),
 * checks limits, fills params, and can stop there when only parameters are wanted. Otherwise it
 * allocates the image and mask, and ReadRows decodes each row into samples that a RowWriter scales
 * into the container's pixel format.
 */
#include "formats/pnm/pnm_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

// Caps maxval, and plain samples saturate one above it so that the caller's clamp to maxval still
// applies.
constexpr int64_t kMaxSampleValue = 65535;
// Longest token kept; longer digit runs are numbers far beyond any cap.
constexpr size_t kMaxTokenLength = 24;
// Arbitrary-map header lines: how long one may be and how many there may be.
constexpr size_t kMaxHeaderLine = 4096;
constexpr int kMaxHeaderLines = 4096;

// Compares only ASCII ranges, so the result does not depend on the C locale the way std::isalnum
// would.
bool IsAlnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Strips IsBlank characters from both ends, for example " 640 \r" becomes "640"; all-blank text
// gives an empty string.
std::string Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && IsBlank(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return std::string(text.substr(first, last - first));
}

// A decimal number; -1 when the text is not one. Values beyond the sample range saturate, so
// that they fail every later check instead of wrapping.
int64_t ParseNumber(std::string_view text) {
    // Empty text is "not a number", so a keyword with no value leaves its field at -1 and fails
    // the later range checks.
    if (text.empty()) {
        return -1;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(static_cast<unsigned char>(c))) {
            return -1;
        }
        // The cap of 2^40 keeps value * 10 far below the int64 limit, and a digit run such as
        // "99999999999999" gives 1099511627776, which is still far above 65535.
        value = std::min<int64_t>(value * 10 + (c - '0'), int64_t{1} << 40);
    }
    return value;
}

// Buffered bytes of the picture, never past its end.
class Source {
public:
    // limit is the byte budget of the picture; left_ counts budget bytes not yet pulled from the
    // stream.
    Source(TStream& stream, int64_t limit) : stream_(stream), left_(limit) {}

    // The next byte, or -1 at the end.
    int Get() {
        if (position_ == buffer_.size() && !Refill()) {
            return -1;
        }
        // Bytes come back as 0 to 255, so -1 stays distinct as the end marker.
        return buffer_[position_++];
    }
    // Copies up to out.size() bytes; answers how many.
    size_t Read(std::span<uint8_t> out) {
        size_t done = 0;
        // Refills as often as needed, so one call can span several 64 KiB chunks; a short count
        // means the budget or the stream ran out.
        while (done < out.size()) {
            if (position_ == buffer_.size() && !Refill()) {
                break;
            }
            const size_t n = std::min(out.size() - done, buffer_.size() - position_);
            std::memcpy(out.data() + done, buffer_.data() + position_, n);
            position_ += n;
            done += n;
        }
        return done;
    }
    // Bytes not yet handed out.
    int64_t Remaining() const { return left_ + static_cast<int64_t>(buffer_.size() - position_); }

private:
    // The first resize asks for at most 64 KiB and never more than the budget; the second shrinks
    // the buffer to what the stream delivered. A spent budget asks for 0 bytes and so answers
    // false.
    bool Refill() {
        constexpr int64_t kChunk = 1 << 16;
        buffer_.resize(static_cast<size_t>(std::min(left_, kChunk)));
        buffer_.resize(stream_.Read(buffer_));
        position_ = 0;
        left_ -= static_cast<int64_t>(buffer_.size());
        return !buffer_.empty();
    }

    TStream& stream_;
    int64_t left_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
};

// Header tokens: a run of letters and digits, or "#" and a comment up to the end of its line.
// The character after a run is consumed, so raw samples start right after the last header token.
std::string NextToken(Source& in) {
    int c = in.Get();
    // Any character that is neither alphanumeric nor "#" separates tokens, not only white space.
    while (c >= 0 && !IsAlnum(c) && c != '#') {
        c = in.Get();
    }
    if (c < 0) {
        return {};
    }
    std::string token;
    if (c == '#') {
        // The comment ends at "\n" or "\r", and that terminator is consumed with it.
        for (c = in.Get(); c >= 0 && c != '\n' && c != '\r'; c = in.Get()) {
            token.push_back(static_cast<char>(c));
        }
        return "#" + Trim(token);
    }
    for (; c >= 0 && IsAlnum(c); c = in.Get()) {
        // An overlong run is consumed in full but only its first 24 characters are kept; 24 digits
        // still saturate in ParseNumber, so the cut cannot turn a huge number into a small one.
        if (token.size() < kMaxTokenLength) {
            token.push_back(static_cast<char>(c));
        }
    }
    return token;
}

// Skips a comment whose "#" was just read.
void SkipComment(Source& in) {
    // Stops after the "\n" or "\r", or at the end of data.
    int c = in.Get();
    while (c >= 0 && c != '\n' && c != '\r') {
        c = in.Get();
    }
}

// The next plain sample: a decimal number, 0 for a word that is not one; nullopt at the end.
// Comments between samples are skipped rather than counted, so they cannot shift the picture.
std::optional<int64_t> NextSample(Source& in) {
    int c = in.Get();
    // Punctuation and white space are skipped; a "#" drops the rest of its line.
    while (c >= 0 && !IsAlnum(c)) {
        if (c == '#') {
            SkipComment(in);
        }
        c = in.Get();
    }
    if (c < 0) {
        return std::nullopt;
    }
    int64_t value = 0;
    bool number = true;
    for (; c >= 0 && IsAlnum(c); c = in.Get()) {
        // Once a letter appears the whole word is still consumed but yields 0, for example "12a"
        // gives 0. Digits saturate at 65536, so "70000" gives 65536 and is then clamped to maxval
        // by the caller.
        number = number && IsDigit(c);
        if (number) {
            value = std::min<int64_t>(value * 10 + (c - '0'), kMaxSampleValue + 1);
        }
    }
    return number ? value : 0;
}

// What the picture holds per pixel.
enum class Kind { kBilevel, kGrey, kRgb };

// Header values; -1 in width, height, maxval or depth means the header did not supply a usable
// number.
struct PnmHeader {
    char magic = 0;  // '1' to '7'
    int64_t width = -1;
    int64_t height = -1;
    // 1 suits bitmaps, which carry no maximum value.
    int64_t maxval = 1;
    int64_t depth = 1;  // samples per pixel in the data
    Kind kind = Kind::kGrey;
    bool alpha = false;
    // True for P1 to P3, whose samples are written as text.
    bool plain = false;
};

// Reads PAM keyword lines after "P7" up to ENDHDR. Every field starts at -1, so a missing WIDTH,
// HEIGHT, DEPTH or MAXVAL fails a later range check. A repeated keyword keeps its last value.
ReadStatus ReadPamHeader(Source& in, TIOParams& params, PnmHeader& h) {
    h.width = h.height = h.depth = h.maxval = -1;
    std::string tuple_type;
    // Blank and comment lines count toward the line limit too.
    for (int lines = 0;; ++lines) {
        if (lines == kMaxHeaderLines) {
            return ReadStatus::Fail(ReadError::kBadData, "PAM header has no ENDHDR");
        }
        std::string line;
        int c = in.Get();
        // Lines end at "\n" only; a trailing "\r" is removed by Trim as blank.
        for (; c >= 0 && c != '\n'; c = in.Get()) {
            if (line.size() == kMaxHeaderLine) {
                return ReadStatus::Fail(ReadError::kBadData, "PAM header line too long");
            }
            line.push_back(static_cast<char>(c));
        }
        // Data ending right after a line break is truncation; a last line without a break is still
        // handled, so a final "ENDHDR" is accepted, while any other final line fails below.
        if (c < 0 && line.empty()) {
            return ReadStatus::Fail(ReadError::kTruncated, "PAM header");
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        if (line[0] == '#') {
            params.PnmComments.push_back(Trim(std::string_view(line).substr(1)));
            continue;
        }
        // Splits at the first space or tab, for example "WIDTH 640" gives keyword "WIDTH" and
        // value "640"; a line without one is all keyword with an empty value.
        const size_t space = std::min(line.find_first_of(" \t"), line.size());
        const std::string keyword = line.substr(0, space);
        const std::string value = Trim(std::string_view(line).substr(space));
        if (keyword == "ENDHDR") {
            break;
        }
        if (keyword == "WIDTH") {
            h.width = ParseNumber(value);
        } else if (keyword == "HEIGHT") {
            h.height = ParseNumber(value);
        } else if (keyword == "DEPTH") {
            h.depth = ParseNumber(value);
        } else if (keyword == "MAXVAL") {
            h.maxval = ParseNumber(value);
        } else if (keyword == "TUPLTYPE" && tuple_type.size() < kMaxHeaderLine) {
            // Several TUPLTYPE lines join with single spaces, so "RGB" then "ALPHA" gives "RGB
            // ALPHA", which matches no table entry; joining stops once the text reaches 4096
            // characters.
            tuple_type += tuple_type.empty() ? value : " " + value;
        }
        if (c < 0) {
            return ReadStatus::Fail(ReadError::kTruncated, "PAM header");
        }
    }
    struct TupleType {
        const char* name;
        Kind kind;
        bool alpha;
        int64_t channels;
    };
    static constexpr TupleType kTypes[] = {
        {"BLACKANDWHITE", Kind::kBilevel, false, 1},
        {"BLACKANDWHITE_ALPHA", Kind::kBilevel, true, 2},
        {"GRAYSCALE", Kind::kGrey, false, 1},
        {"GRAYSCALE_ALPHA", Kind::kGrey, true, 2},
        {"RGB", Kind::kRgb, false, 3},
        {"RGB_ALPHA", Kind::kRgb, true, 4},
    };
    const TupleType* type = nullptr;
    // Names are distinct, and the non-bilevel channel counts are 1, 2, 3 and 4, so at most one
    // entry matches: depth 2 without a tuple type means GRAYSCALE_ALPHA.
    for (const TupleType& t : kTypes) {
        // Without a tuple type the depth says what the samples are.
        if (tuple_type.empty() ? (t.kind != Kind::kBilevel && t.channels == h.depth)
                               : tuple_type == t.name) {
            type = &t;
        }
    }
    // Checked before the tuple type, so a missing DEPTH reports the depth error rather than an
    // unsupported type.
    if (h.depth < 1 || h.depth > 4) {
        return ReadStatus::Fail(ReadError::kBadData, "PAM depth is not 1 to 4");
    }
    if (type == nullptr) {
        return ReadStatus::Fail(ReadError::kUnsupported, "PAM tuple type");
    }
    // A larger depth is allowed; the extra samples of each pixel are read and then ignored by
    // RowWriter.
    if (h.depth < type->channels) {
        return ReadStatus::Fail(ReadError::kBadData, "PAM depth too small for its tuple type");
    }
    h.kind = type->kind;
    h.alpha = type->alpha;
    return ReadStatus::Ok();
}

// Collects the magic, then width, height and, except for P1 and P4, maxval, storing comments met
// anywhere among them.
ReadStatus ReadHeader(Source& in, TIOParams& params, PnmHeader& h) {
    std::string magic;
    std::array<int64_t, 3> numbers{-1, -1, -1};
    size_t wanted = 0;
    size_t have = 0;
    for (;;) {
        const std::string token = NextToken(in);
        if (token.empty()) {
            break;  // the stream ended
        }
        if (token[0] == '#') {
            params.PnmComments.push_back(token.substr(1));
            continue;
        }
        if (magic.empty()) {
            magic = token;
            if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
                return ReadStatus::Fail(ReadError::kBadData, "PNM magic is not P1 to P7");
            }
            h.magic = magic[1];
            if (h.magic == '7') {
                return ReadPamHeader(in, params, h);
            }
            wanted = h.magic == '1' || h.magic == '4' ? 2 : 3;
            continue;
        }
        // Cannot overrun, since the loop stops once have reaches wanted, which is at most 3; a
        // token that is not all digits stores -1.
        numbers[have++] = ParseNumber(token);
        if (have == wanted) {
            break;
        }
    }
    if (magic.empty()) {
        return ReadStatus::Fail(ReadError::kBadData, "PNM magic is missing");
    }
    h.width = numbers[0];
    h.height = numbers[1];
    h.maxval = wanted == 3 ? numbers[2] : 1;
    h.plain = h.magic <= '3';
    switch (h.magic) {
        case '1':
        case '4':
            h.kind = Kind::kBilevel;
            break;
        case '2':
        case '5':
            h.kind = Kind::kGrey;
            break;
        // Covers P3 and P6, because P7 returned above.
        default:
            h.kind = Kind::kRgb;
            h.depth = 3;
            break;
    }
    // Truncation is reported only when width and height are usable, so "P2 4 3" without maxval is
    // truncated, while "P2 4" fails in ReadPnm as a missing height.
    if (have < wanted && h.width > 0 && h.height > 0) {
        return ReadStatus::Fail(ReadError::kTruncated, "PNM header");
    }
    return ReadStatus::Ok();
}

// Turns decoded samples into container rows.
class RowWriter {
public:
    // Tables map 0 to maxval linearly onto 0 to 255 and 0 to 65535, truncating; maxval 3 gives 0,
    // 85, 170, 255. ReadPnm has already checked maxval is 1 to 65535, so there is no division by
    // zero.
    RowWriter(const PnmHeader& h, TVxBitmap& image, TVxMask* mask)
        : h_(h), image_(image), mask_(mask) {
        const auto top = static_cast<size_t>(h.maxval);
        to8_.resize(top + 1);
        to16_.resize(top + 1);
        for (size_t v = 0; v <= top; ++v) {
            to8_[v] = static_cast<uint8_t>(v * 255 / top);
            to16_[v] = static_cast<uint16_t>(v * 65535 / top);
        }
    }

    // Samples of one row: width x depth values, each at most maxval.
    void Put(int32_t y, const std::vector<uint32_t>& samples) {
        // A row without storage is skipped.
        uint8_t* row = image_.Scanline(y);
        if (row == nullptr) {
            return;
        }
        const auto width = static_cast<size_t>(h_.width);
        const auto depth = static_cast<size_t>(h_.depth);
        const TVxPixelFormat format = image_.PixelFormat();
        for (size_t x = 0; x < width; ++x) {
            // Pixel x owns samples x * depth up to x * depth + depth - 1.
            const uint32_t* s = &samples[x * depth];
            switch (format) {
                case pf1g: {
                    // Pixels pack MSB first, eight per byte; a set bit is white in the container.
                    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
                    // Bitmap samples are 1 for black; an arbitrary map's are 1 for white.
                    const bool white = h_.magic == '7' ? to8_[s[0]] >= 128 : s[0] == 0;
                    row[x / 8] = static_cast<uint8_t>(white ? row[x / 8] | bit : row[x / 8] & ~bit);
                    break;
                }
                case pfRGB48:
                    for (size_t c = 0; c < 3; ++c) {
                        const uint16_t v = to16_[s[c]];
                        // Each channel is copied in native byte order, six bytes per pixel.
                        std::memcpy(row + 6 * x + 2 * c, &v, 2);
                    }
                    break;
                default: {
                    const bool grey = h_.kind == Kind::kGrey;
                    // The 24-bit layout stores blue, green, red; a grey sample goes to all three
                    // bytes.
                    row[3 * x] = to8_[s[grey ? 0 : 2]];
                    row[3 * x + 1] = to8_[s[grey ? 0 : 1]];
                    row[3 * x + 2] = to8_[s[0]];
                    break;
                }
            }
            if (mask_ != nullptr) {
                // Alpha is the fourth sample for RGB and the second for grey or bilevel; the mask
                // is only allocated when the tuple type has alpha.
                mask_->Row(y)[x] = to8_[s[h_.kind == Kind::kRgb ? 3 : 1]];
            }
        }
    }

private:
    const PnmHeader& h_;
    TVxBitmap& image_;
    TVxMask* mask_;
    std::vector<uint8_t> to8_;
    std::vector<uint16_t> to16_;
};

// Zeroes rows from first to the bottom, which is black in both pf1g and 24-bit RGB.
void FillRows(TVxBitmap& image, int64_t first) {
    for (int64_t y = first; y < image.Height(); ++y) {
        if (uint8_t* row = image.Scanline(static_cast<int32_t>(y))) {
            std::memset(row, 0, static_cast<size_t>(image.RowLen()));
        }
    }
}

// Decodes the samples of row after row; answers kTruncated when the data ends first.
ReadStatus ReadRows(Source& in, const PnmHeader& h, TVxBitmap& image, TVxMask* mask,
                    ProgressRec& progress) {
    const auto width = static_cast<size_t>(h.width);
    const auto depth = static_cast<size_t>(h.depth);
    // Samples above 255 take two bytes, most significant first.
    const size_t sample_bytes = h.maxval > 255 ? 2 : 1;
    const auto top = static_cast<uint32_t>(h.maxval);
    RowWriter writer(h, image, mask);
    std::vector<uint32_t> samples(width * depth);
    // P4 packs eight pixels per byte, so width 10 needs 2 bytes; the other kinds need width x
    // depth samples.
    std::vector<uint8_t> raw(h.magic == '4' ? (width + 7) / 8 : width * depth * sample_bytes);
    progress.percent_step = 100.0 / static_cast<double>(h.height);
    for (int64_t y = 0; y < h.height; ++y) {
        // A user abort blanks the rows not yet read and still counts as success.
        if (progress.Aborted()) {
            FillRows(image, y);
            return ReadStatus::Ok();
        }
        const auto row = static_cast<int32_t>(y);
        bool complete = true;
        if (h.magic == '4') {
            const size_t got = in.Read(raw);
            complete = got == raw.size();
            // Padding with 0xFF inverts to 0, so the missing part of a cut row is black.
            std::fill(raw.begin() + static_cast<std::ptrdiff_t>(got), raw.end(), 0xFF);
            // A set bit is black in the file and white in the container.
            uint8_t* out = image.Scanline(row);
            for (size_t i = 0; out != nullptr && i < raw.size(); ++i) {
                out[i] = static_cast<uint8_t>(~raw[i]);
            }
        } else {
            size_t i = 0;
            if (h.magic == '1') {
                // One character per pixel, "0" or "1"; anything else separates.
                for (; i < samples.size();) {
                    const int c = in.Get();
                    if (c < 0) {
                        break;
                    }
                    if (c == '0' || c == '1') {
                        samples[i++] = static_cast<uint32_t>(c - '0');
                    } else if (c == '#') {
                        SkipComment(in);
                    }
                }
            } else if (h.plain) {
                for (; i < samples.size(); ++i) {
                    const std::optional<int64_t> v = NextSample(in);
                    if (!v) {
                        break;
                    }
                    samples[i] = static_cast<uint32_t>(std::min<int64_t>(*v, top));
                }
            } else {
                // A cut 16-bit sample whose second byte is missing is dropped; raw values above
                // maxval are clamped.
                const size_t got = in.Read(raw) / sample_bytes;
                for (; i < got; ++i) {
                    const uint32_t v =
                        sample_bytes == 2 ? uint32_t{raw[2 * i]} << 8 | raw[2 * i + 1] : raw[i];
                    samples[i] = std::min(v, top);
                }
            }
            complete = i == samples.size();
            if (!complete) {
                // The rest of a cut row reads as 0 samples; it is black in every kind but a
                // bitmap, where 0 is white, so bitmaps get 1.
                std::fill(samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end(),
                          h.kind == Kind::kBilevel && h.magic != '7' ? 1 : 0);
            }
            writer.Put(row, samples);
        }
        if (!complete) {
            // Rows not reached stay black, and transparent in the mask as allocated.
            FillRows(image, y + 1);
            return ReadStatus::Fail(ReadError::kTruncated, "PNM samples");
        }
        if (h.magic != '1' || y + 1 < h.height) {
            progress.ReportUnits(y + 1);
        }
    }
    return ReadStatus::Ok();
}

ReadStatus ReadPnm(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                   bool params_only, std::unique_ptr<TVxMask>* alpha, int64_t byte_count) {
    // A negative byte_count means the rest of the stream; otherwise the smaller of the two bounds
    // the read.
    const int64_t remaining = stream.Remaining();
    Source in(stream, byte_count < 0 ? remaining : std::min(byte_count, remaining));
    // Cleared so that only this picture's comments remain.
    params.PnmComments.clear();
    PnmHeader h;
    if (ReadStatus s = ReadHeader(in, params, h); !s) {
        return s;
    }
    if (h.width <= 0 || h.height <= 0) {
        return ReadStatus::Fail(ReadError::kBadData, "PNM width or height missing or not above 0");
    }
    if (h.maxval < 1 || h.maxval > kMaxSampleValue) {
        return ReadStatus::Fail(ReadError::kBadData, "PNM maximum value is not 1 to 65535");
    }
    if (ReadStatus s = CheckDimensions(h.width, h.height, params.Limits); !s) {
        return s;
    }
    const bool wide = h.maxval > 255;
    params.Width = static_cast<int>(h.width);
    params.Height = static_cast<int>(h.height);
    // PAM bilevel pictures also report 1 bit, whatever their maxval.
    params.BitsPerSample = h.kind == Kind::kBilevel ? 1 : wide ? 16 : 8;
    params.SamplesPerPixel = static_cast<int>(h.depth);
    // PNM stores no resolution, so the defaults apply.
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
    params.FreeColorMap();
    if (params_only) {
        return ReadStatus::Ok();
    }
    // Uses the bytes left after the header, so the check covers sample data only.
    if (ReadStatus s = CheckCompressionRatio(h.width, h.height, in.Remaining(), params.Limits);
        !s) {
        return s;
    }
    // 48-bit RGB is chosen only for binary RGB above 8 bits when the caller asks for native
    // formats; plain and grey pictures above 8 bits are reduced to 24-bit RGB.
    TVxPixelFormat format = pf24RGB;
    if (h.kind == Kind::kBilevel) {
        format = pf1g;
    } else if (h.kind == Kind::kRgb && wide && !h.plain && params.NativePixelFormat) {
        format = pfRGB48;
    }
    image.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), format);
    // Allocation may leave the bitmap empty or in another format, so both are checked.
    if (image.IsEmpty() || image.PixelFormat() != format) {
        return ReadStatus::Fail(ReadError::kTooLarge, "PNM image storage");
    }
    std::unique_ptr<TVxMask> mask;
    if (h.alpha && alpha != nullptr) {
        mask = std::make_unique<TVxMask>();
        if (!mask->Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), 8)) {
            return ReadStatus::Fail(ReadError::kTooLarge, "PAM alpha mask");
        }
    }
    const ReadStatus status = ReadRows(in, h, image, mask.get(), progress);
    // The mask is kept even when rows were truncated, but passed to the caller only when Full
    // answers false after UpdateFull; otherwise it is dropped.
    if (mask) {
        mask->UpdateFull();
        if (!mask->Full()) {
            mask->UpdateBoundingBox();
            *alpha = std::move(mask);
        }
    }
    return status;
}

// Adapts the registered reader call; request.available becomes the byte budget.
ReadResult ReadPxmProc(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                       const ReadRequest& request) {
    ReadResult result;
    result.status = ReadPnmStream(stream, image, params, progress, request.params_only,
                                  &result.mask, request.available);
    return result;
}

}  // namespace

ReadStatus ReadPnmStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only, std::unique_ptr<TVxMask>* alpha,
                         int64_t byte_count) {
    ReadStatus status;
    try {
        status = ReadPnm(stream, image, params, progress, params_only, alpha, byte_count);
    } catch (const std::bad_alloc&) {
        status = ReadStatus::Fail(ReadError::kTooLarge, "PNM buffers");
    } catch (const EVxBitmapError&) {
        status = ReadStatus::Fail(ReadError::kUnsupported, "PNM image storage");
    }
    if (!status) {
        // Every failure also marks progress aborted, whether it came back as a status or from a
        // caught exception.
        progress.SetAborted();
    }
    return status;
}

// Registers the PNM reader with alpha mask support and without view resolution.
const ReaderInfo kPxmReader{
    .format = fmtPXM, .read = ReadPxmProc, .alpha_mask = true, .view_dpi = false};

}  // namespace vx
