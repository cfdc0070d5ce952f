#include <gtest/gtest.h>

#include <string>

#include "io/stream.h"
#include "pdf/document.h"
#include "pdf/objects.h"

namespace vx {
namespace {

using namespace std::string_literals;

std::string Text(TVxPDFObject& object) {
    TMemoryStream stream;
    object.Write(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TEST(PdfObjects, Serialisations) {
    auto nested = std::make_unique<TVxPDFDictionaryObject>();
    nested->Add("A", PdfNumber(1));
    nested->Add("B", PdfNumber(2));
    TVxPDFDictionaryObject outer;
    outer.Add("Inner", std::move(nested));
    outer.Add("C", PdfBool(false));

    TVxPDFArrayObject box;
    for (double v : {0.0, 0.0, 595.0, 842.0}) {
        box.Add(PdfNumber(v));
    }
    TVxPDFArrayObject empty_array;
    TVxPDFDictionaryObject empty_dict;
    TVxPDFStringObject escapes("a(b)c\\");
    TVxPDFStringObject controls(std::string("\b\t\n\f\r\x01\xC8", 7));
    TVxPDFNameObject spaced("A B");
    TVxPDFNameObject high("x\xC8y");
    TVxPDFRefObject ref(7, 0);
    TVxPDFNumericObject negative(-1);
    TVxPDFNumericObject zero(0);
    TVxPDFBooleanObject yes(true);

    const struct {
        TVxPDFObject* object;
        std::string want;
    } cases[] = {
        {&escapes, "(a\\(b\\)c\\\\)"},
        {&controls, "(\\b\\t\\n\\f\\r\x01\xC8)"s},
        {&spaced, "/A#20B"},
        {&high, "/x#C8y"},
        {&ref, "7 0 R"},
        {&negative, "-1"},
        {&zero, "0"},
        {&yes, "true"},
        {&box, "[0 0 595 842 ]"},
        {&empty_array, "[]"},
        {&empty_dict, "<< >>"},
        {&outer, "<< /Inner << /A 1\n/B 2\n>>\n/C false\n>>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(*c.object), c.want);
    }
}

TEST(PdfObjects, StreamRewritesLengthInPlace) {
    TVxPDFStreamObject empty;
    EXPECT_EQ(Text(empty), "<< /Length 0\n>>\nstream\n\nendstream");

    const uint8_t data[] = {'x', 0, 'y'};
    TVxPDFStreamObject stream(data);
    stream.Dictionary.Insert(0, "Type", PdfName("XObject"));
    stream.Dictionary.Add("Width", PdfNumber(3));
    EXPECT_EQ(Text(stream), "<< /Type /XObject\n/Length 3\n/Width 3\n>>\nstream\nx\0y\nendstream"s);
}

TEST(PdfObjects, BorrowedMembersAreNotFreed) {
    TVxPDFNameObject shared("Shared");
    {
        TVxPDFArrayObject array;
        array.AddBorrowed(shared);
        EXPECT_EQ(Text(array), "[/Shared ]");
    }
    EXPECT_EQ(shared.NotOwned, 1);
    EXPECT_EQ(Text(shared), "/Shared");  // still alive (the sanitizer build would catch a free)
}

TEST(PdfObjects, RegisterNumbersFromOne) {
    PdfObjectList list;
    auto& a = RegisterObject(list, std::make_unique<TVxPDFDictionaryObject>());
    auto& b = RegisterObject(list, std::make_unique<TVxPDFStreamObject>());
    EXPECT_EQ(a.ObjectNumber, 1);
    EXPECT_EQ(b.ObjectNumber, 2);
}

std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

std::string Finish(std::unique_ptr<PdfDocument>& doc, const PdfInfo& info = {}) {
    TMemoryStream out;
    FinishPdfDocument(doc, out, info, FixedTime);
    EXPECT_EQ(doc, nullptr);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

TEST(PdfDocument, EmptyDocumentLayout) {
    auto doc = NewPdfDocument();
    const std::string body =
        "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"
        "1 0 obj\n<< /Type /Catalog\n/Pages 3 0 R\n>>\nendobj\n"
        "2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << >>\n>>\nendobj\n"
        "3 0 obj\n<< /Type /Pages\n/Kids []\n/Count 0\n>>\nendobj\n"
        "4 0 obj\n<< /CreationDate (D:20240229070509)\n>>\nendobj\n";
    std::string want = body + "xref\n0 5\n0000000000 65535 f \n";
    size_t at = 0;
    for (int n = 1; n <= 4; ++n) {
        at = body.find(std::to_string(n) + " 0 obj\n", at);
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        want += entry;
    }
    want += "trailer\n<< /Size 5\n/Root 1 0 R\n/Info 4 0 R\n>>\nstartxref\n" +
            std::to_string(body.size()) + "\n%%EOF\n";
    EXPECT_EQ(Finish(doc), want);
}

// Builds page objects the way the page writer does: image, content, page.
void AddTestPage(PdfDocument& doc, PdfStreamData* spooled = nullptr) {
    const uint8_t pixel[] = {0x80};
    auto image = spooled ? std::make_unique<TVxPDFStreamObject>(doc.Spool().Store(pixel))
                         : std::make_unique<TVxPDFStreamObject>(pixel);
    auto& img = RegisterObject(doc.Objects, std::move(image));
    doc.Images.push_back(&img);
    const std::string k = std::to_string(doc.Images.size());
    const std::string content = "q\n1 0 0 1 0 0 cm\n/lm" + k + " Do\nQ";
    auto& cs = RegisterObject(
        doc.Objects, std::make_unique<TVxPDFStreamObject>(std::span<const uint8_t>(
                         reinterpret_cast<const uint8_t*>(content.data()), content.size())));
    doc.Contents.push_back(&cs);
    doc.XObjects().Add("lm" + k, PdfRef(img.ObjectNumber));
    auto box = std::make_unique<TVxPDFArrayObject>();
    for (double v : {0.0, 0.0, 1.0, 1.0}) {
        box->Add(PdfNumber(v));
    }
    AddPageObject(doc, cs.ObjectNumber, std::move(box));
}

TEST(PdfDocument, OnePageNumbersAndInformation) {
    auto doc = NewPdfDocument();
    AddTestPage(*doc);
    PdfInfo info;
    info.Title = "T(1)";
    info.Producer = "P";
    const std::string file = Finish(doc, info);
    EXPECT_NE(file.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 1 1 ]\n"
                        "/Contents 4 0 R\n/Parent 6 0 R\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(file.find("6 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>"),
              std::string::npos);
    EXPECT_NE(file.find("7 0 obj\n<< /Title (T\\(1\\))\n/Producer (P)\n/CreationDate "
                        "(D:20240229070509)\n>>"),
              std::string::npos);
    EXPECT_NE(file.find("/XObject << /lm1 3 0 R\n>>"), std::string::npos);
    EXPECT_NE(file.find("<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>"), std::string::npos);
    EXPECT_EQ(file.find('\r'), std::string::npos);
}

TEST(PdfDocument, SpooledDataWritesTheSameBytes) {
    auto memory = NewPdfDocument();
    auto spooled = NewPdfDocument();
    for (int page = 0; page < 3; ++page) {
        AddTestPage(*memory);
        AddTestPage(*spooled, reinterpret_cast<PdfStreamData*>(1));
    }
    EXPECT_EQ(Finish(memory), Finish(spooled));
}

TEST(PdfDocument, OffsetsCountFromTheHeader) {
    auto doc = NewPdfDocument();
    TMemoryStream out;
    out.WriteString("junk");
    FinishPdfDocument(doc, out, {}, FixedTime);
    const std::string file(out.Bytes().begin() + 4, out.Bytes().end());
    auto fresh = NewPdfDocument();
    EXPECT_EQ(file, Finish(fresh));
    std::unique_ptr<PdfDocument> none;
    FinishPdfDocument(none, out, {}, FixedTime);  // ignored
}

}  // namespace
}  // namespace vx
