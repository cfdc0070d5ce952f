/*
 * Tests the PDF object writer and the document finisher by writing objects into memory streams and
 * comparing the bytes with expected text. The object tests cover string and name escaping,
 * references, numbers, arrays, dictionaries, stream lengths, borrowed members and object
 * numbering. The document tests create a document with NewPdfDocument, may add pages through
 * AddTestPage, then write it with Finish under a fixed clock so the output is the same on every
 * run. ObjectText finds single objects in the result, and WantedId works out the trailer
 * identifier from the bytes that come before the trailer.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/encoders/flate.h"
#include "io/sha256.h"
#include "io/stream.h"
#include "pdf/document.h"
#include "pdf/objects.h"

namespace vx {
namespace {

using namespace std::string_literals;

// Writes the object into a fresh memory stream and returns the bytes as a string. Every object
// test compares its output this way.
std::string Text(TVxPDFObject& object) {
    TMemoryStream stream;
    object.Write(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TEST(PdfObjects, Serialisations) {
    // The nested dictionary is moved into outer, which owns it from then on. The expected text
    // shows that each entry and each closing ">>" ends with a newline.
    auto nested = std::make_unique<TVxPDFDictionaryObject>();
    nested->Add("A", PdfNumber(1));
    nested->Add("B", PdfNumber(2));
    TVxPDFDictionaryObject outer;
    outer.Add("Inner", std::move(nested));
    outer.Add("C", PdfBool(false));

    TVxPDFArrayObject box;
    // Whole numbers are written without a fraction, so 595.0 appears as "595", and each array
    // element is followed by a space, which gives "[0 0 595 842 ]".
    for (double v : {0.0, 0.0, 595.0, 842.0}) {
        box.Add(PdfNumber(v));
    }
    TVxPDFArrayObject empty_array;
    TVxPDFDictionaryObject empty_dict;
    TVxPDFStringObject escapes("a(b)c\\");
    // The five named control characters must come out as backslash escapes, while the bytes 0x01
    // and 0xC8 pass through unchanged.
    TVxPDFStringObject controls(std::string("\b\t\n\f\r\x01\xC8", 7));
    // In a name, a space or a byte above 0x7E is written as '#' and two hex digits, so a space
    // becomes "#20".
    TVxPDFNameObject spaced("A B");
    TVxPDFNameObject high("x\xC8y");
    TVxPDFRefObject ref(7, 0);
    TVxPDFNumericObject negative(-1);
    TVxPDFNumericObject zero(0);
    TVxPDFBooleanObject yes(true);

    // The objects have different types, so the table holds pointers to the common base together
    // with the text each one must write.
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
    // EXPECT_EQ lets the loop continue after a failure, so every case is reported.
    for (const auto& c : cases) {
        EXPECT_EQ(Text(*c.object), c.want);
    }
}

TEST(PdfObjects, StreamRewritesLengthInPlace) {
    TVxPDFStreamObject empty;
    // Even an empty stream writes "/Length 0" and an empty line between "stream" and "endstream".
    EXPECT_EQ(Text(empty), "<< /Length 0\n>>\nstream\n\nendstream");

    // The zero byte shows that the length counts bytes: Length must be 3, not 1.
    const uint8_t data[] = {'x', 0, 'y'};
    TVxPDFStreamObject stream(data);
    // Insert at 0 puts Type ahead of the Length entry, and Add appends Width after it.
    stream.Dictionary.Insert(0, "Type", PdfName("XObject"));
    stream.Dictionary.Add("Width", PdfNumber(3));
    // The s suffix keeps the embedded "\0" in the expected string. Without it, the literal would
    // end at the zero byte.
    EXPECT_EQ(Text(stream), "<< /Type /XObject\n/Length 3\n/Width 3\n>>\nstream\nx\0y\nendstream"s);
}

// AddBorrowed puts an object in the array without giving it ownership, so destroying the array
// must leave shared alive. After one borrow, NotOwned is expected to be 1.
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
    // RegisterObject appends to the list and returns the registered object, numbering objects in
    // the order they are added, starting at 1.
    auto& a = RegisterObject(list, std::make_unique<TVxPDFDictionaryObject>());
    auto& b = RegisterObject(list, std::make_unique<TVxPDFStreamObject>());
    EXPECT_EQ(a.ObjectNumber, 1);
    EXPECT_EQ(b.ObjectNumber, 2);
}

// A clock that returns the same std::tm every time, so the dates and therefore the identifier
// never change. tm_year counts from 1900 and tm_mon from 0, and tm_gmtoff stays 0 through
// value-initialisation, which gives the "Z" zone.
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
    // FinishPdfDocument takes over the document, and the next line expects doc to be null
    // afterwards.
    FinishPdfDocument(doc, out, info, FixedTime);
    EXPECT_EQ(doc, nullptr);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

// The text of object `number` between "n 0 obj\n" and "\nendobj"; empty when absent.
std::string ObjectText(const std::string& file, int number) {
    // The leading newline keeps "1 0 obj" from matching inside a longer number such as "11 0 obj".
    const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
    const size_t at = file.find(head);
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + head.size();
    // If "\nendobj\n" is missing, find returns npos and substr returns everything up to the end of
    // the file.
    return file.substr(from, file.find("\nendobj\n", from) - from);
}

// The "ID" the trailer must carry: the first 16 bytes of a SHA-256 of everything before it.
std::string WantedId(const std::string& file) {
    // Without "trailer\n", find returns npos and the digest covers the whole file.
    const std::string before = file.substr(0, file.find("trailer\n"));
    Sha256 sha;
    sha.Update({reinterpret_cast<const uint8_t*>(before.data()), before.size()});
    const auto digest = sha.Digest();
    // Only 16 of the 32 digest bytes are used, written as hex inside angle brackets, and the same
    // value fills both entries of the ID array.
    const std::string id = "<" + HexText(std::span(digest).first(16)) + ">";
    return "/ID [" + id + " " + id + "]";
}

TEST(PdfDocument, EmptyDocumentLayout) {
    auto doc = NewPdfDocument();
    const std::string file = Finish(doc);
    const std::string head =
        "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"
        "1 0 obj\n<< /Type /Catalog\n/Pages 3 0 R\n/Metadata 5 0 R\n>>\nendobj\n"
        "2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << >>\n>>\nendobj\n"
        "3 0 obj\n<< /Type /Pages\n/Kids []\n/Count 0\n>>\nendobj\n"
        "4 0 obj\n<< /CreationDate (D:20240229070509Z)\n/ModDate (D:20240229070509Z)\n>>\n"
        "endobj\n"
        "5 0 obj\n<< /Type /Metadata\n/Subtype /XML\n/Length ";
    // ASSERT stops the test here, because the offsets checked below depend on this fixed head.
    ASSERT_EQ(file.substr(0, head.size()), head);
    // The packet stands unfiltered between "stream" and "endstream", as long as "Length" says.
    const std::string metadata = ObjectText(file, 5);
    // Adding 10 skips ">>\nstream\n" to reach the first packet byte, and end is the newline before
    // "endstream". For a 1000-byte packet, the text from the Length value up to 8 characters
    // before data must read "1000\n>>", so Length is also the last dictionary entry.
    const size_t data = metadata.find(">>\nstream\n") + 10;
    const size_t end = metadata.rfind("\nendstream");
    const size_t length_at = metadata.find("/Length ") + 8;
    EXPECT_EQ(metadata.substr(length_at, data - 8 - length_at),
              std::to_string(end - data) + "\n>>");
    EXPECT_EQ(metadata.substr(data, 10), "<?xpacket ");

    // Each xref entry is a 10-digit byte offset, generation 00000 and 'n', and takes 20 bytes.
    // Object 0 is the head of the free list, with generation 65535. startxref gives the offset of
    // "xref" itself.
    const size_t xref = file.find("xref\n");
    std::string want = "xref\n0 6\n0000000000 65535 f \n";
    for (int n = 1; n <= 5; ++n) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n",
                      file.find(std::to_string(n) + " 0 obj\n"));
        want += entry;
    }
    want += "trailer\n<< /Size 6\n/Root 1 0 R\n/Info 4 0 R\n" + WantedId(file) +
            "\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(file.substr(xref), want);
}

// Builds page objects the way the page writer does: image, content, page.
void AddTestPage(PdfDocument& doc, PdfStreamData* spooled = nullptr) {
    const uint8_t pixel[] = {0x80};
    // spooled is only tested against null here and never dereferenced. A non-null value sends the
    // pixel through doc.Spool() instead of keeping it in the object.
    auto image = spooled ? std::make_unique<TVxPDFStreamObject>(doc.Spool().Store(pixel))
                         : std::make_unique<TVxPDFStreamObject>(pixel);
    auto& img = RegisterObject(doc.Objects, std::move(image));
    doc.Images.push_back(&img);
    // k is the image count after the push, so the names go "lm1", "lm2" and so on. The content
    // stream paints the image with Do inside a q/Q pair.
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
    // AddPageObject receives the content stream's number and takes over the media box.
    AddPageObject(doc, cs.ObjectNumber, std::move(box));
}

TEST(PdfDocument, OnePageNumbersAndInformation) {
    auto doc = NewPdfDocument();
    AddTestPage(*doc);
    PdfInfo info;
    info.Title = "T(1)";
    info.Producer = "P";
    const std::string file = Finish(doc, info);
    // With one page the numbers are: 1 catalog, 2 shared resources, 3 image, 4 content, 5 page, 6
    // page tree, 7 information, 8 metadata, which is why Size is 9.
    EXPECT_NE(file.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 1 1 ]\n"
                        "/Contents 4 0 R\n/Parent 6 0 R\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(file.find("6 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>"),
              std::string::npos);
    EXPECT_NE(file.find("7 0 obj\n<< /Title (T\\(1\\))\n/Producer (P)\n/CreationDate "
                        "(D:20240229070509Z)\n/ModDate (D:20240229070509Z)\n>>"),
              std::string::npos);
    EXPECT_NE(file.find("/XObject << /lm1 3 0 R\n>>"), std::string::npos);
    EXPECT_NE(file.find("<< /Size 9\n/Root 1 0 R\n/Info 7 0 R\n/ID ["), std::string::npos);
    // Lines must end in '\n' alone; the file must contain no carriage return.
    EXPECT_EQ(file.find('\r'), std::string::npos);
}

TEST(PdfDocument, SpooledDataWritesTheSameBytes) {
    auto memory = NewPdfDocument();
    auto spooled = NewPdfDocument();
    for (int page = 0; page < 3; ++page) {
        AddTestPage(*memory);
        // Three pages in each document, so the files must match even with several spooled images.
        AddTestPage(*spooled, reinterpret_cast<PdfStreamData*>(1));
    }
    EXPECT_EQ(Finish(memory), Finish(spooled));
}

TEST(PdfDocument, OffsetsCountFromTheHeader) {
    auto doc = NewPdfDocument();
    TMemoryStream out;
    out.WriteString("junk");
    FinishPdfDocument(doc, out, {}, FixedTime);
    // The first 4 bytes are dropped. What remains must equal a fresh file exactly, which shows
    // that the offsets count from the header and not from the start of the stream.
    const std::string file(out.Bytes().begin() + 4, out.Bytes().end());
    auto fresh = NewPdfDocument();
    EXPECT_EQ(file, Finish(fresh));
    std::unique_ptr<PdfDocument> none;
    FinishPdfDocument(none, out, {}, FixedTime);  // ignored
}

// The texts of the information dictionary and of the metadata packet say the same, whatever
// bytes the record holds.
TEST(PdfDocument, MetadataSaysWhatTheInformationSays) {
    struct Case {
        std::string text;
        // The other two fields are the same text as the information dictionary writes it and as
        // the metadata packet writes it.
        std::string info;  // the information dictionary's string as written
        std::string xmp;   // the packet's text
    };
    const Case cases[] = {
        {"Plain (1)", "(Plain \\(1\\))", "Plain (1)"},
        {"a&b<c>", "(a&b<c>)", "a&amp;b&lt;c&gt;"},
        {"caf\xC3\xA9", "(\xFE\xFF\0c\0a\0f\0\xE9)"s, "caf\xC3\xA9"},
        // Bytes that are not UTF-8 become U+FFFD in both places.
        {"x\xFFy", "(\xFE\xFF\0x\xFF\xFD\0y)"s, "x\xEF\xBF\xBDy"},
        // XML has no carriage return or other control characters: spaces in both places.
        {"a\rb\x01", "(a b )", "a b "},
    };
    for (const Case& c : cases) {
        auto doc = NewPdfDocument();
        PdfInfo info;
        // All six fields get the same text, so each key can be checked against the same expected
        // spelling.
        info.Title = info.Author = info.Subject = info.Keywords = info.Creator = info.Producer =
            c.text;
        const std::string file = Finish(doc, info);
        const std::string information = ObjectText(file, 4);
        const std::string metadata = ObjectText(file, 5);
        for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
            EXPECT_NE(information.find("/" + std::string(key) + " " + c.info + "\n"),
                      std::string::npos)
                << key << " of '" << c.text << "'; have " << information;
        }
        // One element for each of the six fields, each of which must carry the packet spelling of
        // the text.
        for (const std::string& element :
             {"<rdf:li xml:lang=\"x-default\">" + c.xmp + "</rdf:li></rdf:Alt></dc:title>",
              "<dc:creator><rdf:Seq><rdf:li>" + c.xmp + "</rdf:li>",
              "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + c.xmp + "</rdf:li>",
              "<pdf:Keywords>" + c.xmp + "</pdf:Keywords>",
              "<xmp:CreatorTool>" + c.xmp + "</xmp:CreatorTool>",
              "<pdf:Producer>" + c.xmp + "</pdf:Producer>"}) {
            EXPECT_NE(metadata.find(element), std::string::npos)
                << "want " << element << " for '" << c.text << "'";
        }
    }
}

// Dates carry their zone: "Z" for UTC, else the offset, in both spellings.
TEST(PdfDocument, DatesCarryTheirZone) {
    // For -(5*3600+30*60) = -19800 seconds, the PDF spelling is "-05'30'" and the XMP spelling is
    // "-05:30".
    const struct {
        long offset_seconds;
        const char* pdf;
        const char* xmp;
    } cases[] = {
        {0, "(D:20240229070509Z)", "2024-02-29T07:05:09Z"},
        {3600, "(D:20240229070509+01'00')", "2024-02-29T07:05:09+01:00"},
        {-(5 * 3600 + 30 * 60), "(D:20240229070509-05'30')", "2024-02-29T07:05:09-05:30"},
    };
    for (const auto& c : cases) {
        auto doc = NewPdfDocument();
        TMemoryStream out;
        FinishPdfDocument(doc, out, {}, [&c] {
            std::tm t = FixedTime();
            // tm_gmtoff is not part of standard C++, but the platform's std::tm provides it, and
            // this is where the writer reads the zone from.
            t.tm_gmtoff = c.offset_seconds;
            return t;
        });
        const std::string file(out.Bytes().begin(), out.Bytes().end());
        const std::string information = ObjectText(file, 4);
        EXPECT_NE(information.find("/CreationDate "s + c.pdf), std::string::npos) << information;
        EXPECT_NE(information.find("/ModDate "s + c.pdf), std::string::npos) << information;
        const std::string metadata = ObjectText(file, 5);
        EXPECT_NE(metadata.find("<xmp:CreateDate>"s + c.xmp + "</xmp:CreateDate>"),
                  std::string::npos);
        EXPECT_NE(metadata.find("<xmp:ModifyDate>"s + c.xmp + "</xmp:ModifyDate>"),
                  std::string::npos);
    }
}

// The identifier follows the content: the same document gives the same bytes, any change
// another identifier.
TEST(PdfDocument, IdentifierFollowsTheContent) {
    // Builds and finishes a document with a fixed clock, so the bytes depend only on the title and
    // the page count.
    const auto make = [](const std::string& title, int pages) {
        auto doc = NewPdfDocument();
        for (int p = 0; p < pages; ++p) {
            AddTestPage(*doc);
        }
        PdfInfo info;
        info.Title = title;
        return Finish(doc, info);
    };
    // Takes the text from "/ID [" up to the first ']', which holds both identifier entries.
    const auto id = [](const std::string& file) {
        const size_t at = file.find("/ID [");
        return file.substr(at, file.find(']', at) - at);
    };
    const std::string a = make("A", 1);
    // Two identical builds must give identical files, identifier included.
    EXPECT_EQ(a, make("A", 1));
    EXPECT_NE(id(a), id(make("B", 1)));
    EXPECT_NE(id(a), id(make("A", 2)));
}

TEST(PdfDocument, ArchivalDocumentsCarryTheOutputIntentAndTheIdentification) {
    const std::vector<uint8_t> profile = LoadSrgbProfile();
    auto plain = NewPdfDocument();
    const std::string plain_file = Finish(plain);
    EXPECT_EQ(plain_file.find("/OutputIntents"), std::string::npos);
    EXPECT_EQ(plain_file.find("pdfaid"), std::string::npos);

    auto doc = NewPdfDocument();
    // MakeArchival is called before any page is added, and the profile ends up as object 9, after
    // the metadata, which makes Size 10.
    MakeArchival(*doc, profile);
    AddTestPage(*doc);
    const std::string file = Finish(doc);
    // Objects 3 to 5 are the page; 6 the page tree, 7 the information, 8 the metadata.
    EXPECT_EQ(ObjectText(file, 1),
              "<< /Type /Catalog\n/Pages 6 0 R\n/Metadata 8 0 R\n/OutputIntents [<< /Type "
              "/OutputIntent\n/S /GTS_PDFA1\n/OutputConditionIdentifier (sRGB IEC61966-2.1)\n"
              "/RegistryName (http://www.color.org)\n/Info (sRGB IEC61966-2.1)\n"
              "/DestOutputProfile 9 0 R\n>> ]\n>>");
    // The packet must state part 1 with conformance B.
    const std::string metadata = ObjectText(file, 8);
    EXPECT_NE(metadata.find("<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B"),
              std::string::npos);

    // The profile stream inflates to the profile itself.
    const std::string stream = ObjectText(file, 9);
    // "/N 3" is the ICC stream's count of colour components, which is three for an RGB profile.
    ASSERT_EQ(stream.substr(0, 8), "<< /N 3\n");
    EXPECT_NE(stream.find("/Filter /FlateDecode\n>>\nstream\n"), std::string::npos);
    // Adding 7 skips "stream\n". The first such match is the stream keyword, because the
    // dictionary before it contains none.
    const size_t data = stream.find("stream\n") + 7;
    const std::string packed = stream.substr(data, stream.rfind("\nendstream") - data);
    bool ok = false;
    // InflateAll returns the decompressed bytes and sets ok, so both the bytes and the flag are
    // checked.
    EXPECT_EQ(InflateAll({reinterpret_cast<const uint8_t*>(packed.data()), packed.size()}, ok),
              profile);
    EXPECT_TRUE(ok);
    EXPECT_NE(file.find("<< /Size 10\n/Root 1 0 R\n/Info 7 0 R\n" + WantedId(file)),
              std::string::npos);
}

}  // namespace
}  // namespace vx
