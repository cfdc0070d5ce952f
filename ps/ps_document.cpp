#include "ps/ps_document.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "ps/ps_page.h"

namespace vx {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kCountLineLength = 15;  // "%%Pages: " and the 6-character count field

// "ddd mmm dd hh:nn:ss yyyy" with English short day and month names.
std::string CreationDate(const std::tm& t) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const size_t day = static_cast<size_t>(t.tm_wday) % kDays.size();
    const size_t month = static_cast<size_t>(t.tm_mon) % kMonths.size();
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[day], kMonths[month],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return text;
}

// "%%Pages: " with `count` left-aligned in 6 characters.
std::string CountLine(int64_t count) {
    std::string field = std::to_string(count);
    if (field.size() < 6) {
        field.append(6 - field.size(), ' ');
    }
    return "%%Pages: " + field;
}

// Characters 10 to 14 of the count line, trimmed, as a decimal number; 1 when they are not one.
int64_t ReadCount(const std::string& line) {
    std::string field = line.size() > 9 ? line.substr(9, 5) : std::string();
    const size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) {
        return 1;
    }
    field = field.substr(first, field.find_last_not_of(' ') - first + 1);
    size_t at = 0;
    bool negative = false;
    if (field[0] == '+' || field[0] == '-') {
        negative = field[0] == '-';
        at = 1;
    }
    if (at == field.size()) {
        return 1;
    }
    int64_t value = 0;
    for (; at < field.size(); ++at) {
        if (field[at] < '0' || field[at] > '9') {
            return 1;
        }
        value = value * 10 + (field[at] - '0');
    }
    return negative ? -value : value;
}

// A DSC text value, kept 7-bit clean: printable ASCII as it is; otherwise the PostScript string
// form the comment syntax allows, "(...)" with every other byte (UTF-8 included) as \ddd.
std::string DscText(const std::string& text) {
    const bool plain =
        !text.empty() && text.front() != '(' &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (plain || text.empty()) {
        return text;
    }
    std::string out = "(";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + ")";
}

void WriteLine(TStream& output, std::string_view line) {
    output.WriteString(line);
    output.WriteString(kCrLf);
}

}  // namespace

std::unique_ptr<PsDocument> BeginPsDocument(TStream& output, const TIOParams& params,
                                            const PsClock& clock) {
    auto document = std::make_unique<PsDocument>();
    document->PageWidth = params.PsPageWidth;
    document->PageHeight = params.PsPageHeight;
    WriteLine(output, "%!PS-Adobe-3.0");
    // The information texts the PDF output carries, where DSC has a comment for them: the
    // title (PsTitle unless only the PDF title was given), the creator and the author (%%For).
    const std::string& title =
        params.PsTitle == "No Title" && !params.PdfTitle.empty() ? params.PdfTitle : params.PsTitle;
    WriteLine(output, "%%Creator: " + (params.PdfCreator.empty() ? std::string("Vellumex")
                                                                 : DscText(params.PdfCreator)));
    WriteLine(output, "%%Title: " + DscText(title));
    if (!params.PdfAuthor.empty()) {
        WriteLine(output, "%%For: " + DscText(params.PdfAuthor));
    }
    WriteLine(output, "%%CreationDate: " + CreationDate(clock()));
    WriteLine(output, "%%DocumentData: Clean7Bit");
    WriteLine(output, "%%LanguageLevel: 2");
    document->PageCountPos = output.Position();
    WriteLine(output, CountLine(0));
    // The whole page, and the paper it needs: a printer or viewer whose default paper is
    // another size must not cut the pages.
    const std::string width = std::to_string(params.PsPageWidth);
    const std::string height = std::to_string(params.PsPageHeight);
    WriteLine(output, "%%BoundingBox: 0 0 " + width + " " + height);
    WriteLine(output, "%%DocumentMedia: Page " + width + " " + height + " 0 () ()");
    WriteLine(output, "%%EndComments");
    WriteLine(output, "%%BeginProlog");
    WriteLine(output, "10 dict begin");
    WriteLine(output, "%%EndProlog");
    WriteLine(output, "%%BeginSetup");
    WriteLine(output, PageSizeRequest(params.PsPageWidth, params.PsPageHeight));
    WriteLine(output, "%%EndSetup");
    document->NextPagePos = output.Position();
    return document;
}

int32_t BeginPsPage(PsDocument& document, TStream& output) {
    output.SetPosition(document.PageCountPos);
    std::string line(kCountLineLength, ' ');
    line.resize(output.Read({reinterpret_cast<uint8_t*>(line.data()), line.size()}));
    // At most 99,999 + 1: the new count always fits the 6-character field.
    const int64_t page_number = ReadCount(line) + 1;
    output.SetPosition(document.PageCountPos);
    WriteLine(output, CountLine(page_number));
    output.SetPosition(document.NextPagePos);
    return static_cast<int32_t>(page_number);
}

void AppendPsPage(PsDocument& document, TStream& output, TVxBitmap& bitmap, ProgressRec& progress,
                  TIOParams& params, const PagePlacement* placement) {
    const int32_t page_number = BeginPsPage(document, output);
    WritePsPage(output, bitmap, params, params.PsPageHeight, params.PsPageWidth, page_number,
                progress, placement);
    document.NextPagePos = output.Position();
}

void EndPsDocument(std::unique_ptr<PsDocument>& document, TStream& output) {
    if (!document) {
        return;
    }
    output.SetPosition(document->NextPagePos);
    WriteLine(output, "%%Trailer");
    WriteLine(output, "end");
    WriteLine(output, "%%EOF");
    document.reset();
}

}  // namespace vx
