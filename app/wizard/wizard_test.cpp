// The wizard window driven through its controls, with dialog answers supplied by the tests.
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

#include "app/wizard/image_view.h"
#include "app/wizard/mainform.h"
#include "app/wizard/program_icon.h"
#include "app/wizard/splash.h"
#include "platform/scan_dialogs.h"

using namespace vx::wizard;

namespace {

// Records the conversion calls the window makes; can be told to fail a run part-way.
class RecordingConversion final : public Conversion {
public:
    // With fail_create set, the call throws before recording anything, so the calls list shows no
    // create line for a refused name. Otherwise it records format, page-size index and name, for
    // example "create 0 10 /tmp/my [out].pdf".
    void CreateDocument(int format, int page_size_index, const std::string& file_name) override {
        if (fail_create) {
            throw std::runtime_error("Cannot create file \"" + file_name + "\". No such file");
        }
        calls.push_back(QStringLiteral("create %1 %2 %3")
                            .arg(format)
                            .arg(page_size_index)
                            .arg(QString::fromStdString(file_name)));
    }
    void BlankImage() override { calls.push_back(QStringLiteral("blank")); }
    // Records the run with its file count, then starts the progress at that count and steps it
    // once per file before looking at the file. A .xyz file is reported as a problem and gives no
    // page; every other file gives one. The return value is the page count, so a.tif, b.xyz, c.tif
    // returns 2.
    int RunBatch(int format, int compression_index, const std::vector<std::string>& files,
                 BatchProgress& progress) override {
        calls.push_back(
            QStringLiteral("run %1 %2 %3").arg(format).arg(compression_index).arg(files.size()));
        progress.Start(static_cast<int>(files.size()));
        int pages = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            progress.Step();
            // The hook runs right after each Step, so a test can inspect the window part-way
            // through a run.
            if (on_step) {
                on_step();
            }
            // The throw comes after the Step, so the failing file has already advanced the
            // progress. Failing on the second of three files leaves the bar at 2.
            if (file == fail_on) {
                throw std::runtime_error("Cannot open file \"" + file + "\". No such file");
            }
            if (file.ends_with(".xyz")) {
                progress.FileProblem(static_cast<int>(i), file, "no reader for .xyz", false);
            } else {
                ++pages;
            }
        }
        return pages;
    }
    void CloseDocument(int format) override {
        calls.push_back(QStringLiteral("close %1").arg(format));
    }
    // A dropped document is recorded as "abandon", distinct from "close <format>", so tests can
    // tell an unfinished run from a finished one.
    void AbandonDocument() override { calls.push_back(QStringLiteral("abandon")); }
    // scanner_answer drives both steps: whether a source is chosen, and whether acquiring yields
    // one page or none.
    bool ChooseScanSource() override {
        calls.push_back(QStringLiteral("choose"));
        return scanner_answer;
    }
    int AcquirePages(int format, int compression_index) override {
        calls.push_back(QStringLiteral("acquire %1 %2").arg(format).arg(compression_index));
        return scanner_answer ? 1 : 0;
    }

    // Every conversion call as one text line, in call order. Tests compare slices of it, such as
    // mid(2) to skip the create and blank lines.
    QStringList calls;
    // A listed file equal to this name makes RunBatch throw part-way.
    std::string fail_on;
    bool fail_create = false;
    bool scanner_answer = false;
    // Optional hook called after each progress step; unset means nothing is called.
    std::function<void()> on_step;
};

// Runs a program; its exit code (-1 when it cannot start) and what it printed.
struct ToolResult {
    // The default of -1 is also what RunTool returns for a program that cannot start, times out or
    // crashes.
    int exit_code = -1;
    QString output;
};
ToolResult RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    // stderr is merged into stdout, so the output holds error text too; CheckedPageCount searches
    // that text for "Error".
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits up to 60 seconds. A program that does not start, does not finish in time or does not
    // exit normally gives the default result: exit code -1 and empty output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

// Small input files the IO component reads: a colour, a grey and a black-and-white picture.
QStringList WriteInputImages(const QTemporaryDir& dir) {
    // Each pixel's colour comes from its position, so the picture is not flat. For example, (10,
    // 5) becomes (60, 40, 128), and the largest values, 39 * 6 = 234 and 29 * 8 = 232, stay within
    // 255.
    QImage colour(40, 30, QImage::Format_RGB888);
    for (int y = 0; y < colour.height(); ++y) {
        for (int x = 0; x < colour.width(); ++x) {
            colour.setPixelColor(x, y, QColor(x * 6, y * 8, 128));
        }
    }
    QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);
    // The grey and bilevel pictures are derived from the colour one. ThresholdDither gives plain
    // black and white with no dither pattern.
    QImage bilevel = colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    QStringList files;
    for (const auto& [name, image] : {std::pair{"colour.bmp", colour}, std::pair{"grey.bmp", grey},
                                      std::pair{"bilevel.bmp", bilevel}}) {
        // The path is appended before saving, so files.back() is the file being written, and the
        // list keeps the colour, grey, bilevel order.
        files << dir.filePath(QString::fromLatin1(name));
        if (!image.save(files.back(), "BMP")) {
            // qFatal ends the whole test run, since no test can go on without its input files.
            qFatal("cannot write %s", name);
        }
    }
    return files;
}

// Checks a finished document with an independent reader; its page count, -1 when it fails.
// SANE reads its configuration folder once per process: every test that reaches the scanners
// writes its dll.conf and test.conf into this one private folder.
QString PrivateSaneConfig(const QByteArray& backends, const QByteArray& test_conf) {
    // Static, so one folder serves the whole process and is removed only at exit. Later calls only
    // rewrite the two files inside it.
    static QTemporaryDir dir;
    // The static initialiser makes qputenv run once, on the first call, so the variable is set
    // before any scanner code in this process reads it.
    static const bool set = qputenv("SANE_CONFIG_DIR", dir.path().toLocal8Bit());
    Q_UNUSED(set);
    for (const auto& [name, bytes] : {std::pair{"dll.conf", backends}, {"test.conf", test_conf}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        // A file that cannot be opened is silently skipped; the caller only gets the folder path
        // back.
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }
    return dir.path();
}

// The width of each page's image in a PDF, as pdfimages lists them; empty when it cannot tell.
QList<int> PdfImageWidths(const QString& pdf) {
    QList<int> widths;
    const ToolResult list = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    if (list.exit_code != 0) {
        return widths;
    }
    const QStringList lines = list.output.split(u'\n', Qt::SkipEmptyParts);
    // The first two lines of the listing are skipped. From the rest, a line whose third field is
    // "image" contributes its fourth field, so "1 0 image 40 30 ..." gives 40.
    for (const QString& line : lines.mid(2)) {
        // simplified collapses runs of spaces, so splitting on a single space yields one field per
        // column.
        const QStringList fields = line.simplified().split(u' ');
        if (fields.size() > 3 && fields[2] == QStringLiteral("image")) {
            widths << fields[3].toInt();
        }
    }
    return widths;
}

int CheckedPageCount(const QString& file, int format) {
    if (format == kFormatPdf) {
        // The PDF must pass qpdf's structure check before its page count is trusted; any failing
        // step gives -1.
        if (RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).exit_code != 0) {
            return -1;
        }
        const ToolResult pages =
            RunTool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), file});
        // trimmed drops the trailing newline before toInt. A count that does not parse becomes 0,
        // not -1.
        return pages.exit_code == 0 ? pages.output.trimmed().toInt() : -1;
    }
    // PostScript is interpreted in full by Ghostscript onto the null device. A non-zero exit or
    // "Error" anywhere in the merged output counts as a failed check.
    const ToolResult gs =
        RunTool(QStringLiteral("gs"),
                {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                 QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=nullpage"), file});
    if (gs.exit_code != 0 || gs.output.contains(QStringLiteral("Error"))) {
        return -1;
    }
    QFile text(file);
    if (!text.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Pages are counted as DSC "%%Page:" comments that begin a line, so a three-page file gives 3.
    return static_cast<int>(text.readAll().count("\n%%Page:"));
}

class WizardTest : public QObject {
    Q_OBJECT

private:
    // A fresh window with a recorder and scripted dialogs.
    void MakeForm(std::unique_ptr<Conversion> real = nullptr) {
        // A recorder is always made. When a real conversion is passed in, the recorder is
        // destroyed on return and recorder_ is null, so tests on the real view must not touch
        // recorder_.
        auto conversion = std::make_unique<RecordingConversion>();
        recorder_ = real ? nullptr : conversion.get();
        WizardDialogs dialogs;
        // Each scripted dialog reads the test's answer field at call time, so a test sets
        // next_open_answer_ or next_save_answer_ before clicking.
        dialogs.open_images = [this](QWidget*) { return next_open_answer_; };
        dialogs.save_file = [this](QWidget*) { return next_save_answer_; };
        dialogs.show_error = [this](QWidget*, const QString& message) { errors_ << message; };
        dialogs.show_warning = [this](QWidget*, const QString& message) { warnings_ << message; };
        dialogs.open_url = [this](const QUrl& url) {
            opened_urls_ << url;
            return true;
        };
        // The about window still runs modally through exec, but its timer is cut to 20 ms so exec
        // returns by itself.
        dialogs.show_about = [](TfrmSplash& about) {
            about.CloseTimer().setInterval(20);
            about.exec();
        };
        form_ = std::make_unique<Tmainform>(real ? std::move(real) : std::move(conversion),
                                            std::move(dialogs));
        // The collected messages are cleared only after the window is built, so whatever the
        // constructor reported does not count against a test.
        errors_.clear();
        warnings_.clear();
        opened_urls_.clear();
    }

    template <typename T>
    T* Find(const char* name) {
        // Looks the control up by object name among all descendants, which is how every test
        // reaches the window's private widgets.
        T* widget = form_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            // A missing name stops the whole run with qFatal, rather than letting a test go on
            // with a null pointer.
            qFatal("no control named %s", name);
        }
        return widget;
    }

    void Click(const char* name) {
        QAbstractButton* button = Find<QAbstractButton>(name);
        // On a shown window the button must be visible, which catches clicks on another page's
        // control. Tests that never show the window can still click anything.
        QVERIFY2(button->isVisible() || !form_->isVisible(), name);
        button->click();
    }

    QListWidget* List() { return Find<QListWidget>("fileschklst"); }

    void AddFiles(const QStringList& files) {
        // Goes through the real add-files handler, with the scripted open dialog answering the
        // given list.
        next_open_answer_ = files;
        Click("PaintLine");
    }

    // Entries as "name" or "name (unchecked)", "*" marking the current one.
    QStringList Entries() {
        QStringList entries;
        for (int row = 0; row < List()->count(); ++row) {
            QListWidgetItem* item = List()->item(row);
            QString entry = item->text();
            if (item->checkState() != Qt::Checked) {
                entry += QStringLiteral(" (unchecked)");
            }
            if (row == List()->currentRow()) {
                entry += QStringLiteral(" *");
            }
            entries << entry;
        }
        return entries;
    }

    // The page whose tab shows, checking that it is the only one and the current one.
    int VisiblePage() {
        auto* pages = Find<QTabWidget>("PageControl1");
        int visible = -1;
        for (int page = 0; page < pages->count(); ++page) {
            if (pages->isTabVisible(page)) {
                if (visible != -1) {
                    return -2;
                }
                visible = page;
            }
        }
        return visible == pages->currentIndex() ? visible + 1 : -3;
    }

    std::unique_ptr<Tmainform> form_;
    RecordingConversion* recorder_ = nullptr;
    QStringList next_open_answer_;
    QString next_save_answer_;
    QStringList errors_;
    QStringList warnings_;
    QList<QUrl> opened_urls_;

private slots:
    // Runs before each test, so every test starts from a fresh window with the recorder.
    void init() { MakeForm(); }
    // Destroying the window after each test also finishes or drops whatever document it still
    // holds.
    void cleanup() { form_.reset(); }

    void ControlsCarryTheirNamesAndTexts() {
        struct Case {
            const char* name;
            const char* text;
        };
        // Each entry pairs an object name with the exact text its button must carry, leading space
        // included.
        const Case buttons[] = {
            {"dxButton1", "下一步 >>"},  {"dxButton2", "下一步 >>"},   {"dxButton3", "下一步 >>"},
            {"dxButton4", "再来一个>>"}, {"dxButton5", " 关于"},       {"dxButton7", "浏览..."},
            {"dxButton9", "帮助"},       {"Button3", "来自扫描仪..."},
        };
        for (const Case& c : buttons) {
            QCOMPARE(Find<QPushButton>(c.name)->text(), QString::fromUtf8(c.text));
        }
        const Case tool_tips[] = {{"PaintLine", "添加图像文件"},
                                  {"PaintRect", "删除"},
                                  {"PaintRoundRect", "全部删除"},
                                  {"SpeedButton1", "上移"},
                                  {"SpeedButton2", "下移"}};
        for (const Case& c : tool_tips) {
            QCOMPARE(Find<QToolButton>(c.name)->toolTip(), QString::fromUtf8(c.text));
        }
        const Case panels[] = {
            {"dxContainer1",
             "选择输出文件格式 (Adobe PDF or PostScript), 点击 '下一步' 按钮设置其它参数."},
            {"dxContainer3", "设置输出文件参数, 点击 '下一步'  按钮添加图片."},
            {"dxContainer4", "添加图像文件, 点击 '下一步' 按钮立即生成. "},
            {"dxContainer5", "添加图像:  "},
        };
        for (const Case& c : panels) {
            QCOMPARE(Find<QLabel>(c.name)->text(), QString::fromUtf8(c.text));
        }
        auto* pages = Find<QTabWidget>("PageControl1");
        const char* tabs[] = {"输出格式", "参数", "页面", "完成"};
        for (int page = 0; page < 4; ++page) {
            QCOMPARE(pages->tabText(page), QString::fromUtf8(tabs[page]));
            QCOMPARE(pages->widget(page)->objectName(), QStringLiteral("TabSheet%1").arg(page + 1));
        }
        QCOMPARE(form_->size(), QSize(513, 361));  // the inside of a 522 by 395 window
        QCOMPARE(form_->windowTitle(), QStringLiteral("Vellumex"));
        // 12 page sizes and 6 compression entries. The indices tests use, such as page size 10 and
        // compression 5, refer to these lists.
        QCOMPARE(Find<QComboBox>("ComboBox1")->count(), 12);
        QCOMPARE(Find<QComboBox>("ComboBox1")->itemText(8), QStringLiteral("letter (8.5\"x11\")"));
        QCOMPARE(Find<QComboBox>("ComboBox2")->count(), 6);
        QCOMPARE(Find<QComboBox>("ComboBox2")->itemText(0), QString::fromUtf8("自动"));
        QCOMPARE(Find<QComboBox>("ComboBox2")->itemText(2), QStringLiteral("G3Fax"));
        QCOMPARE(Find<QComboBox>("ComboBox2")->itemText(5), QStringLiteral("JBIG2"));
        QVERIFY(Find<QProgressBar>("ProgressBar1")->isHidden());
        QCOMPARE(VisiblePage(), 1);
    }

    // One pass through the wizard and back: the page moves, the document calls in their order
    // with the sizes of the chosen list entries, and the finish message with the name as typed.
    void NavigationRunsTheDocumentCalls() {
        // The window is shown and waited on until active, so visibility checks in Click and
        // keyboard focus behave as they do for a user.
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Click("dxButton1");
        QCOMPARE(VisiblePage(), 2);

        Find<QLineEdit>("Edit1")->setText(QStringLiteral("/tmp/my [out].pdf"));
        // Page-size index 10 and compression index 1. The create line below carries the 10, and
        // the run line later carries the 1.
        Find<QComboBox>("ComboBox1")->setCurrentIndex(10);
        Find<QComboBox>("ComboBox2")->setCurrentIndex(1);
        Click("dxButton2");
        QCOMPARE(VisiblePage(), 3);
        // Leaving page 2 creates the document at once, then blanks the image, before any file has
        // been added.
        QCOMPARE(recorder_->calls, QStringList({"create 0 10 /tmp/my [out].pdf", "blank"}));

        AddFiles({"/a.tif", "/b.png"});
        List()->item(1)->setCheckState(Qt::Unchecked);
        QList<bool> bar_shown;
        // Records whether the bar is visible at each file step; two listed files give two values.
        recorder_->on_step = [&] { bar_shown << Find<QProgressBar>("ProgressBar1")->isVisible(); };
        Click("dxButton3");
        QCOMPARE(VisiblePage(), 4);
        // The run gets two files although the second entry is unchecked, and the bar's maximum
        // equals that count.
        QCOMPARE(bar_shown, QList<bool>({true, true}));
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->maximum(), 2);
        QVERIFY(Find<QProgressBar>("ProgressBar1")->isHidden());
        // mid(2) skips the create and blank lines already checked. A run that yields pages is
        // followed by "close 0".
        QCOMPARE(recorder_->calls.mid(2), QStringList({"run 0 1 2", "close 0"}));
        QCOMPARE(Find<QLabel>("dxContainer5")->text(),
                 QString::fromUtf8("所选图像文件已经成功合成到文件: [/tmp/my [out].pdf]中."
                                   "点击[再来一个]按钮制作其它文档. "));

        // The "again" button goes back to page 1. The list and the typed name stay as they were.
        Click("dxButton4");
        QCOMPARE(VisiblePage(), 1);
        QCOMPARE(List()->count(), 2);
        QCOMPARE(Find<QLineEdit>("Edit1")->text(), QStringLiteral("/tmp/my [out].pdf"));
        QVERIFY(errors_.isEmpty());

        // PostScript with the 11"x17" entry and the empty list.
        Find<QWidget>("RadioGroup1")->findChildren<QRadioButton*>().at(1)->click();
        Click("dxButton1");
        Find<QComboBox>("ComboBox1")->setCurrentIndex(11);
        Find<QComboBox>("ComboBox2")->setCurrentIndex(3);
        Click("dxButton2");
        // Empties the list, so the run below gets zero files.
        Click("PaintRoundRect");
        Click("dxButton3");
        // Nothing gives a page: no document, a message instead of success, and the wizard stays
        // on the images page.
        QCOMPARE(recorder_->calls.mid(4),
                 QStringList({QStringLiteral("create 1 11 ") + DefaultOutputName(1), "blank",
                              "run 1 3 0", "abandon"}));
        QCOMPARE(VisiblePage(), 3);
        QCOMPARE(warnings_.size(), 1);
        QVERIFY(warnings_.front().startsWith(QString::fromUtf8("没有一个文件生成页面")));
        QVERIFY(warnings_.front().contains(DefaultOutputName(1)));
        QVERIFY(errors_.isEmpty());
    }

    // A run that fails part-way shows the message, hides the bar, stays on the images page and
    // drops the document; the next press starts a fresh document, so each entry appears once.
    void FailedRunStartsAfreshOnRetry() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Click("dxButton1");
        Click("dxButton2");
        AddFiles({"/ok.tif", "/missing.tif", "/late.tif"});
        recorder_->fail_on = "/missing.tif";
        // A real message box, so that its closing hands activation back to the window.
        form_->Dialogs().show_error = [this](QWidget* parent, const QString& message) {
            errors_ << message;
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Vellumex"), message,
                            QMessageBox::Ok, parent);
            // The box accepts itself after 30 ms, so exec does not block the test.
            QTimer::singleShot(30, &box, &QDialog::accept);
            box.exec();
        };
        Click("dxButton3");
        QCOMPARE(errors_, QStringList({"Cannot open file \"/missing.tif\". No such file"}));
        // The desktop hands activation back once the message box is gone.
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(VisiblePage(), 3);
        QVERIFY(Find<QProgressBar>("ProgressBar1")->isHidden());
        // The value is 2 because the recorder steps before it checks the failing second file.
        QCOMPARE(Find<QProgressBar>("ProgressBar1")->value(), 2);
        QVERIFY(!recorder_->calls.contains(QStringLiteral("close 0")));
        QCOMPARE(recorder_->calls.last(), QStringLiteral("abandon"));
        // The finish label still holds its starting text, so no success message was written.
        QCOMPARE(Find<QLabel>("dxContainer5")->text(), QString::fromUtf8("添加图像:  "));

        recorder_->fail_on.clear();
        recorder_->calls.clear();
        Click("dxButton3");
        // Index 4 is the page size the window starts with; ActivationResetsAfterTheAboutBox
        // expects activation to return to the same index.
        const QString create = QStringLiteral("create 0 4 ") + DefaultOutputName(kFormatPdf);
        // The retry creates and blanks a new document, and the run gets each of the three files
        // once.
        QCOMPARE(recorder_->calls, QStringList({create, "blank", "run 0 0 3", "close 0"}));
        QCOMPARE(VisiblePage(), 4);
    }

    // An output name that cannot be created shows the error and keeps page 2, so the name can
    // be fixed; nothing runs and no finish message appears.
    void UncreatableOutputKeepsPage2() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Click("dxButton1");
        // The next press of the page-2 button throws from CreateDocument, which the window must
        // turn into one error message.
        recorder_->fail_create = true;
        Click("dxButton2");
        QCOMPARE(errors_.size(), 1);
        QCOMPARE(VisiblePage(), 2);
        recorder_->fail_create = false;
        Click("dxButton2");
        QCOMPARE(VisiblePage(), 3);

        // The same with the real view: a folder that does not exist, and a folder as the name.
        MakeForm(CreateImageView());
        QTemporaryDir dir;
        // One real input is listed so that the page-3 run after each fix has a page to write.
        AddFiles({WriteInputImages(dir).front()});
        for (const QString& name :
             {dir.filePath(QStringLiteral("no such folder/out.pdf")), dir.path()}) {
            errors_.clear();
            Click("dxButton1");
            Find<QLineEdit>("Edit1")->setText(name);
            Click("dxButton2");
            QCOMPARE(errors_.size(), 1);
            QVERIFY2(errors_.front().startsWith(QStringLiteral("Cannot create file")),
                     qPrintable(errors_.front()));
            QCOMPARE(VisiblePage(), 2);
            Find<QLineEdit>("Edit1")->setText(dir.filePath(QStringLiteral("fixed.pdf")));
            Click("dxButton2");
            QCOMPARE(VisiblePage(), 3);
            Click("dxButton3");
            QCOMPARE(VisiblePage(), 4);
            // The fixed name exists only after page 3 finishes. Each loop pass then returns to
            // page 1 for the next bad name.
            QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("fixed.pdf"))));
            Click("dxButton4");
        }
    }

    // The whole road with the real image view: PDF on a ledger page, then "again" with
    // PostScript into a typed name, each checked by an independent reader.
    void EndToEndWritesPdfAndPostScript() {
        // These tests need both checkers; without them they are skipped rather than failed.
        if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
            QSKIP("qpdf or Ghostscript is not installed");
        }
        MakeForm(CreateImageView());
        QTemporaryDir dir;
        const QStringList inputs = WriteInputImages(dir);
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));

        struct Pass {
            int format;
            int page_size;
            int compression;
            QString output;
        };
        // Each pass gives the format, page-size index, compression index and output name. All
        // three passes share one file list.
        const Pass passes[] = {
            {kFormatPdf, 10, 0, dir.filePath(QStringLiteral("out.pdf"))},
            {kFormatPostScript, 4, 2, dir.filePath(QStringLiteral("typed name.ps"))},
            {kFormatPdf, 4, 5, dir.filePath(QStringLiteral("jbig2.pdf"))},
        };
        for (const Pass& pass : passes) {
            Find<QWidget>("RadioGroup1")->findChildren<QRadioButton*>().at(pass.format)->click();
            Click("dxButton1");
            Find<QLineEdit>("Edit1")->setText(pass.output);
            Find<QComboBox>("ComboBox1")->setCurrentIndex(pass.page_size);
            Find<QComboBox>("ComboBox2")->setCurrentIndex(pass.compression);
            Click("dxButton2");
            // Written beside the name and renamed into place only when page 3 completes.
            QVERIFY(!QFileInfo::exists(pass.output));
            // The list survives the "again" button, so the inputs are added on the first pass
            // only.
            if (List()->count() == 0) {
                AddFiles(inputs);
            }
            Click("dxButton3");
            QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
            QCOMPARE(VisiblePage(), 4);
            QCOMPARE(Find<QLabel>("dxContainer5")->text(),
                     QString::fromUtf8("所选图像文件已经成功合成到文件: [") + pass.output +
                         QString::fromUtf8("]中.点击[再来一个]按钮制作其它文档. "));
            // Three inputs give three pages in every format and compression.
            QCOMPARE(CheckedPageCount(pass.output, pass.format), 3);
            Click("dxButton4");
        }
        // The JBIG2 entry codes the bilevel page so; the others fall back as with the fax entries.
        const ToolResult images =
            RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), passes[2].output});
        if (images.exit_code == 0) {
            QVERIFY2(images.output.contains(QStringLiteral("jbig2")), qPrintable(images.output));
        }
        const ToolResult info = RunTool(QStringLiteral("pdfinfo"), {passes[0].output});
        if (info.exit_code == 0) {
            // 1224 by 792 points is 17 by 11 inches at 72 points per inch, the page of index 10 in
            // the first pass.
            QVERIFY2(info.output.contains(QStringLiteral("1224 x 792 pts")),
                     qPrintable(info.output));
        }
    }

    // An existing output keeps its bytes until a run completes: through a run that fails on a
    // file that cannot be opened (and is not retried), and through the window closed on page 3.
    // A retry after the failure gives each entry once.
    void ExistingOutputSurvivesAbandonedRuns() {
        if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
            QSKIP("qpdf or Ghostscript is not installed");
        }
        // The same two abandon paths are checked for each output format, each in its own folder.
        for (int format : {kFormatPdf, kFormatPostScript}) {
            QTemporaryDir dir;
            const QStringList inputs = WriteInputImages(dir);
            const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
            const QString output = dir.filePath(format == kFormatPdf ? QStringLiteral("out.pdf")
                                                                     : QStringLiteral("out.ps"));
            const QByteArray old_bytes("the previous document, byte for byte\n");
            {
                QFile old(output);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write(old_bytes);
            }
            auto output_bytes = [&] {
                QFile file(output);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
            // The folder listing before any run, hidden files included, so any file left next to
            // the output shows up as a difference.
            const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

            // Two ways to leave without finishing: a run that fails on the missing file, and the
            // window destroyed on page 3 without running.
            for (bool close_window : {false, true}) {
                MakeForm(CreateImageView());
                Find<QWidget>("RadioGroup1")->findChildren<QRadioButton*>().at(format)->click();
                Click("dxButton1");
                Find<QLineEdit>("Edit1")->setText(output);
                Click("dxButton2");
                AddFiles({inputs[0], missing, inputs[1]});
                if (!close_window) {
                    Click("dxButton3");
                    QCOMPARE(errors_.size(), 1);
                    QVERIFY2(
                        errors_.front().startsWith(QStringLiteral("Cannot open file \"") + missing),
                        qPrintable(errors_.front()));
                    QCOMPARE(VisiblePage(), 3);
                    QVERIFY(Find<QProgressBar>("ProgressBar1")->isHidden());
                }
                // Resetting the pointer destroys the window, as closing it would; the old bytes
                // must still be there afterwards.
                form_.reset();  // the window closed
                QCOMPARE(output_bytes(), old_bytes);
                QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
            }

            // Retried after the failure: a fresh document with each entry once.
            MakeForm(CreateImageView());
            Find<QWidget>("RadioGroup1")->findChildren<QRadioButton*>().at(format)->click();
            Click("dxButton1");
            Find<QLineEdit>("Edit1")->setText(output);
            Click("dxButton2");
            AddFiles({inputs[0], missing, inputs[1], inputs[2]});
            Click("dxButton3");
            QCOMPARE(errors_.size(), 1);
            QCOMPARE(output_bytes(), old_bytes);
            // Row 1 is the missing file. Deleting it lets the retry run the three real inputs.
            List()->setCurrentRow(1);
            Click("PaintRect");
            Click("dxButton3");
            // The error count stays at 1, so the retry raised nothing new.
            QCOMPARE(errors_.size(), 1);
            QCOMPARE(VisiblePage(), 4);
            // The retry wrote a fresh document of 3 pages, one per remaining entry, and the
            // listing check shows nothing extra left beside it.
            QCOMPARE(CheckedPageCount(output, format), 3);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        }
    }

    // The wizard gives the pages the command line gives: every page of a multi-page file.
    void EveryPageOfAMultiPageFile() {
        // A single missing tool skips the test, since each step below needs all three.
        for (const char* tool : {"ppm2tiff", "tiffcp", "qpdf"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                QSKIP("libtiff's tools or qpdf are not installed");
            }
        }
        MakeForm(CreateImageView());
        QTemporaryDir dir;
        QStringList pages;
        // Three single-page TIFFs with different fills, written as PPM and converted.
        for (int page = 0; page < 3; ++page) {
            QImage image(24, 16, QImage::Format_RGB888);
            image.fill(QColor(page * 100, 50, 200));
            const QString ppm = dir.filePath(QStringLiteral("p%1.ppm").arg(page));
            QVERIFY(image.save(ppm, "PPM"));
            pages << dir.filePath(QStringLiteral("p%1.tif").arg(page));
            QCOMPARE(RunTool(QStringLiteral("ppm2tiff"), {ppm, pages.back()}).exit_code, 0);
        }
        const QString multi = dir.filePath(QStringLiteral("three.tif"));
        // tiffcp takes the inputs first and the output last, joining the three into one three-page
        // file.
        QCOMPARE(RunTool(QStringLiteral("tiffcp"), pages + QStringList{multi}).exit_code, 0);
        const QString output = dir.filePath(QStringLiteral("out.pdf"));
        Click("dxButton1");
        Find<QLineEdit>("Edit1")->setText(output);
        Click("dxButton2");
        AddFiles({multi});
        Click("dxButton3");
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
        QVERIFY(warnings_.isEmpty());
        QCOMPARE(VisiblePage(), 4);
        // One listed file gives three pages, one per page of the TIFF.
        QCOMPARE(CheckedPageCount(output, kFormatPdf), 3);
    }

    // A file that yields no picture adds no page; before page 4 one message names it, and the
    // finish message does not call the list merged.
    void UnreadableFileGivesNoPageAndIsNamed() {
        if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty()) {
            QSKIP("qpdf or Ghostscript is not installed");
        }
        MakeForm(CreateImageView());
        QTemporaryDir dir;
        const QStringList inputs = WriteInputImages(dir);
        // One file has a known picture extension but text content; the other has an extension with
        // no reader.
        const QString garbage = dir.filePath(QStringLiteral("notes.bmp"));
        const QString unknown = dir.filePath(QStringLiteral("clip.xyz"));
        for (const QString& name : {garbage, unknown}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("this is no picture at all, just some text\n");
        }
        const QString output = dir.filePath(QStringLiteral("out.pdf"));
        Click("dxButton1");
        Find<QLineEdit>("Edit1")->setText(output);
        Click("dxButton2");
        AddFiles({garbage, inputs[0], unknown, inputs[1]});
        Click("dxButton3");
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
        QCOMPARE(warnings_.size(), 1);
        QVERIFY(warnings_.front().contains(garbage));
        QVERIFY(warnings_.front().contains(unknown));
        QVERIFY(!warnings_.front().contains(inputs[0]));
        QVERIFY(warnings_.front().startsWith(QString::fromUtf8("下列文件无法读取")));
        QCOMPARE(VisiblePage(), 4);
        // Only the two real inputs gave pages.
        QCOMPARE(CheckedPageCount(output, kFormatPdf), 2);
        QVERIFY(!Find<QLabel>("dxContainer5")->text().contains(QString::fromUtf8("成功")));
        // The finish text carries the page count 2, with spaces around it.
        QVERIFY(Find<QLabel>("dxContainer5")->text().contains(QStringLiteral(" 2 ")));
    }

    void FormatChoiceResetsTheOutputName() {
        // Each format click replaces whatever was typed with that format's default name in the
        // home folder.
        auto* edit = Find<QLineEdit>("Edit1");
        const QList<QRadioButton*> items =
            Find<QWidget>("RadioGroup1")->findChildren<QRadioButton*>();
        QCOMPARE(items.at(0)->text(), QStringLiteral("Adobe PDF"));
        QCOMPARE(items.at(1)->text(), QStringLiteral("PostScript"));
        QVERIFY(items.at(0)->isChecked());
        QCOMPARE(edit->text(), QDir::home().filePath(QStringLiteral("images.pdf")));
        edit->setText(QStringLiteral("typed.pdf"));
        items.at(1)->click();
        QCOMPARE(edit->text(), QDir::home().filePath(QStringLiteral("images.ps")));
        edit->setText(QStringLiteral("typed.ps"));
        items.at(0)->click();
        QCOMPARE(edit->text(), QDir::home().filePath(QStringLiteral("images.pdf")));
    }

    void BrowseFollowsTheOutputFormat() {
        struct Case {
            bool postscript;
            QString chosen;
            QString want;
        };
        // The extension test looks only at the ending, in any case. ".pdf.txt" does not end in
        // .pdf, so ".pdf" is added; a PDF name chosen under PostScript gets ".ps". An empty
        // answer, a cancelled dialog, leaves the box alone.
        const Case cases[] = {
            {false, "/data/Out.PDF", "/data/Out.PDF"},
            {false, "/data/report", "/data/report.pdf"},
            {true, "/data/out.ps", "/data/out.ps"},
            {true, "/data/Out.EPS", "/data/Out.EPS"},
            {true, "/data/report", "/data/report.ps"},
            {true, "/data/out.pdf", "/data/out.pdf.ps"},
            {false, "/data/a.pdf.txt", "/data/a.pdf.txt.pdf"},
            {false, "", "unchanged"},
        };
        for (const Case& c : cases) {
            Find<QWidget>("RadioGroup1")
                ->findChildren<QRadioButton*>()
                .at(c.postscript ? 1 : 0)
                ->click();
            // The marker text shows whether the browse handler touched the box at all.
            Find<QLineEdit>("Edit1")->setText(QStringLiteral("unchanged"));
            next_save_answer_ = c.chosen;
            Click("dxButton7");
            QCOMPARE(Find<QLineEdit>("Edit1")->text(), c.want);
        }
    }

    void FileListOperations() {
        AddFiles({"/1.tif", "/2.tif"});
        // Files already listed are added again; the list keeps duplicates in order.
        AddFiles({"/3.tif", "/1.tif"});
        next_open_answer_.clear();
        Click("PaintLine");  // a cancelled dialog adds nothing
        QCOMPARE(Entries(), QStringList({"/1.tif", "/2.tif", "/3.tif", "/1.tif"}));

        // With nothing selected, delete and the moves do nothing.
        for (const char* button : {"PaintRect", "SpeedButton1", "SpeedButton2"}) {
            Click(button);
        }
        QCOMPARE(Entries(), QStringList({"/1.tif", "/2.tif", "/3.tif", "/1.tif"}));

        // The entry keeps its unchecked state and stays current as it moves.
        List()->item(2)->setCheckState(Qt::Unchecked);
        List()->setCurrentRow(2);
        Click("SpeedButton1");
        QCOMPARE(Entries(), QStringList({"/1.tif", "/3.tif (unchecked) *", "/2.tif", "/1.tif"}));
        Click("SpeedButton1");
        Click("SpeedButton1");  // already first
        QCOMPARE(Entries(), QStringList({"/3.tif (unchecked) *", "/1.tif", "/2.tif", "/1.tif"}));
        List()->setCurrentRow(1);
        Click("SpeedButton2");
        Click("SpeedButton2");
        Click("SpeedButton2");  // already last
        QCOMPARE(Entries(), QStringList({"/3.tif (unchecked)", "/2.tif", "/1.tif", "/1.tif *"}));

        Click("PaintRect");
        QCOMPARE(Entries(), QStringList({"/3.tif (unchecked)", "/2.tif", "/1.tif"}));
        // After the delete no row is current, so a second delete removes nothing.
        Click("PaintRect");  // the deleted entry's selection is gone
        QCOMPARE(List()->count(), 3);
        Click("PaintRoundRect");
        QCOMPARE(List()->count(), 0);
        Click("SpeedButton1");
        Click("SpeedButton2");
        QCOMPARE(List()->count(), 0);
    }

    // Enter presses the page's "下一步 >>", Delete removes the selected entries, dropped files
    // join the list, and long names are elided in the middle with the whole name as tooltip.
    void KeyboardDropAndLongNames() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // The page-1 next button is the default, so Return on the window presses it.
        QVERIFY(Find<QPushButton>("dxButton1")->isDefault());
        QTest::keyClick(form_.get(), Qt::Key_Return);
        QCOMPARE(VisiblePage(), 2);
        Find<QLineEdit>("Edit1")->setFocus();
        // Key_Enter is sent to the focused line edit and still reaches page 2's next button.
        QTest::keyClick(Find<QLineEdit>("Edit1"), Qt::Key_Enter);
        QCOMPARE(VisiblePage(), 3);
        QCOMPARE(recorder_->calls.size(), 2);  // create, blank

        const QString long_name =
            QStringLiteral("/home/someone/scans/") + QString(120, u'x') + QStringLiteral("/p.tif");
        AddFiles({"/1.tif", "/2.tif", "/3.tif", long_name});
        QCOMPARE(List()->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(List()->item(3)->toolTip(), long_name);
        List()->setCurrentRow(0);
        // Rows 0 and 2 are both selected; Delete removes both.
        List()->item(2)->setSelected(true);
        List()->setFocus();
        QTest::keyClick(List(), Qt::Key_Delete);
        QCOMPARE(Entries(), QStringList({"/2.tif", long_name}));

        QTemporaryDir dir;
        const QString dropped = dir.filePath(QStringLiteral("dropped.bmp"));
        // An empty file is enough; dropping only lists the name.
        QFile(dropped).open(QIODevice::WriteOnly);
        QMimeData data;
        // A folder URL is dropped alongside the file. Only the file joins the list.
        data.setUrls({QUrl::fromLocalFile(dropped), QUrl::fromLocalFile(dir.path())});
        QWidget* viewport = List()->viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        // The dropped name appears with native separators, checked, after the existing entries.
        QCOMPARE(Entries(), QStringList({"/2.tif", long_name, QDir::toNativeSeparators(dropped)}));
        QCOMPARE(List()->item(2)->checkState(), Qt::Checked);

        // Return on page 3 runs the three remaining entries and closes the document.
        QTest::keyClick(form_.get(), Qt::Key_Return);
        QCOMPARE(VisiblePage(), 4);
        QCOMPARE(recorder_->calls.mid(2), QStringList({"run 0 0 3", "close 0"}));
    }

    // Inside the 522 by 395 outer size the page control keeps an 8-pixel margin all round, with
    // no empty band below it; Qt's own texts come in Chinese.
    void WindowSizeAndQtLanguage() {
        auto* pages = Find<QTabWidget>("PageControl1");
        // geometry().right() is the last pixel column, so right() + 1 is the tab widget's far
        // edge; 8 more reach the window's edge.
        QCOMPARE(form_->width(), pages->geometry().right() + 1 + 8);
        QCOMPARE(form_->height(), pages->geometry().bottom() + 1 + 8);
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(form_->minimumSize(), form_->maximumSize());
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                               QStringLiteral("/qtbase_zh_CN.qm"))) {
            QSKIP("Qt's Chinese translation (qt6-translations-l10n) is not installed");
        }
        QVERIFY(InstallQtChineseTranslation());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QString::fromUtf8("取消"));
    }

    // The open dialog's preview turns pictures the right way up and says when it cannot read a
    // file.
    void PreviewOrientationAndUnreadableFiles() {
        QTemporaryDir dir;
        QImage wide(40, 20, QImage::Format_RGB888);
        wide.fill(Qt::white);
        const QString jpeg = dir.filePath(QStringLiteral("turned.jpg"));
        QVERIFY(wide.save(jpeg, "JPEG"));
        // Without orientation data the preview keeps the saved 40 by 20 size.
        QCOMPARE(LoadPreviewImage(jpeg).size(), QSize(40, 20));
        const ToolResult exif =
            RunTool(QStringLiteral("exiftool"),
                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-n"), QStringLiteral("-Orientation=6"), jpeg});
        if (exif.exit_code == 0) {
            // EXIF orientation 6 is a quarter turn, so the preview swaps to 20 by 40. The check
            // runs only when exiftool succeeded.
            QCOMPARE(LoadPreviewImage(jpeg).size(), QSize(20, 40));
        }

        const QString text = dir.filePath(QStringLiteral("text.bmp"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        OpenImageDialog dialog(nullptr, LoadPreviewImage);
        // The dialog opens at least 900 by 560 pixels.
        QVERIFY(dialog.width() >= 900 && dialog.height() >= 560);
        dialog.UpdatePreview(text);
        QCOMPARE(dialog.PreviewPane()->text(), QString::fromUtf8("无法读取此文件"));
        // A folder clears the preview text rather than reporting an unreadable file.
        dialog.UpdatePreview(dir.path());
        QVERIFY(dialog.PreviewPane()->text().isEmpty());
        dialog.UpdatePreview(jpeg);
        QVERIFY(!dialog.PreviewPane()->pixmap().isNull());
    }

    // The about box hands activation back; the wizard resets the page size, the compression and
    // the page. Without the about box (a dialog or message box returning) nothing is reset.
    void ActivationResetsAfterTheAboutBox() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Click("dxButton1");
        Find<QComboBox>("ComboBox1")->setCurrentIndex(0);
        Find<QComboBox>("ComboBox2")->setCurrentIndex(3);
        Click("dxButton2");
        // The create line carries page-size index 0, the value set just before.
        QCOMPARE(recorder_->calls.front(), QStringLiteral("create 0 0 ") + DefaultOutputName(0));
        AddFiles({"/a.tif"});
        Click("dxButton3");
        Click("dxButton4");
        QCOMPARE(VisiblePage(), 1);
        QCOMPARE(Find<QComboBox>("ComboBox1")->currentIndex(), 0);
        Find<QComboBox>("ComboBox1")->setCurrentIndex(0);
        Find<QComboBox>("ComboBox2")->setCurrentIndex(3);
        // The about button runs the scripted show_about, whose 20 ms timer closes the modal
        // window.
        Click("dxButton5");
        form_->activateWindow();  // as the desktop does when the about window has gone
        // QTRY polls the event loop until the activation reset arrives: page size back to 4 and
        // compression to 0.
        QTRY_COMPARE(Find<QComboBox>("ComboBox1")->currentIndex(), 4);
        QCOMPARE(Find<QComboBox>("ComboBox2")->currentIndex(), 0);
        QCOMPARE(VisiblePage(), 1);
    }

    void AboutWindow() {
        TfrmSplash about;
        QList<QUrl> opened;
        about.SetOpenUrl([&](const QUrl& url) {
            opened << url;
            return true;
        });
        // Hidden as for the start-up splash. The timer and the clicks still close the dialog.
        about.SetCloseButtonVisible(false);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.size(), QSize(351, 208));
        QVERIFY(about.CloseTimer().isActive());
        QCOMPARE(about.CloseTimer().interval(), 4000);
        QVERIFY(about.findChild<QPushButton*>(QStringLiteral("btnClose"))->isHidden());
        QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("btnClose"))->text(),
                 QString::fromUtf8("关闭"));
        QCOMPARE(about.findChild<QLabel*>(QStringLiteral("Version"))->text(),
                 QStringLiteral("Version 2.0.1"));

        // A release on the link calls the replaced opener once, and the dialog stays open.
        QTest::mouseClick(about.findChild<QLabel*>(QStringLiteral("LinkLabel")), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>({TfrmSplash::WebAddress()}));
        QVERIFY(about.isVisible());
        // A release on another label reaches the panel's filter and closes the dialog.
        QTest::mouseClick(about.findChild<QLabel*>(QStringLiteral("Version")), Qt::LeftButton);
        QVERIFY(!about.isVisible());

        // Showing again restarts the shortened timer, which closes the dialog without a click.
        about.CloseTimer().setInterval(10);
        about.show();
        QTRY_VERIFY(!about.isVisible());
    }

    void HelpOpensTheFileBesideTheProgram() {
        Click("dxButton9");
        QCOMPARE(opened_urls_.size(), 1);
        const QFileInfo help(opened_urls_.front().toLocalFile());
        QCOMPARE(help.fileName(), QStringLiteral("Help.html"));
        // The help file is looked for beside the test executable, so a Help.html must exist there.
        QCOMPARE(help.absolutePath(), QCoreApplication::applicationDirPath());
        QVERIFY(help.exists());
        // A failing viewer is not reported.
        form_->Dialogs().open_url = [](const QUrl&) { return false; };
        Click("dxButton9");
        QVERIFY(errors_.isEmpty());
    }

    void ScannerButton() {
        AddFiles({"/a.tif"});
        // With scanner_answer false, only the source choice happens: no acquire and no run.
        Click("Button3");
        QCOMPARE(recorder_->calls, QStringList({"choose"}));
        recorder_->scanner_answer = true;
        // Compression index 2 is passed through to the acquire call.
        Find<QComboBox>("ComboBox2")->setCurrentIndex(2);
        Click("Button3");
        // The scan joins the document by itself; the list is not run.
        QCOMPARE(recorder_->calls.last(), QStringLiteral("acquire 0 2"));
        QVERIFY(!recorder_->calls.join(u' ').contains(QStringLiteral("run")));
        QCOMPARE(VisiblePage(), 1);

        // Without any scanner the real image view shows nothing and adds nothing.
        PrivateSaneConfig("", "");
        vx::platform::QtScanDialogs dialogs;
        int shown = 0;
        // Any dialog that did appear would be counted and rejected, so the count of 0 proves none
        // was shown.
        dialogs.OnShow = [&](QWidget* dialog) {
            ++shown;
            static_cast<QDialog*>(dialog)->reject();
        };
        vx::twain::SetScanDialogs(&dialogs);
        auto image_view = CreateImageView();
        vx::twain::SetScanDialogs(&dialogs);
        QVERIFY(!image_view->ChooseScanSource());
        QCOMPARE(image_view->AcquirePages(kFormatPdf, 0), 0);
        QCOMPARE(shown, 0);
        vx::twain::SetScanDialogs(nullptr);
    }

    // Page 3 with SANE's test scanner: the scanner button appends the scanned page through the
    // selection and source dialogs (a cancelled scan adds nothing), then "下一步 >>" appends each
    // listed file once.
    void ScannerButtonScansIntoTheDocument() {
        if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("scanimage")).isEmpty()) {
            QSKIP("qpdf, pdfimages or scanimage is not installed");
        }
        // One test device scanning colour at 20 dpi over a 50 by 30 mm area.
        PrivateSaneConfig("test\n",
                          "number_of_devices 1\nresolution 20.0\nmode Color\nbr_x 50.0\n"
                          "br_y 30.0\ntest-picture \"Color pattern\"\n");
        const ToolResult devices = RunTool(QStringLiteral("scanimage"), {QStringLiteral("-L")});
        if (!devices.output.contains(QStringLiteral("test:0"))) {
            QSKIP("SANE's test backend is not installed");
        }
        MakeForm(CreateImageView());
        QTemporaryDir dir;
        const QStringList inputs = WriteInputImages(dir);
        const QString output = dir.filePath(QStringLiteral("scanned.pdf"));
        vx::platform::QtScanDialogs dialogs(form_.get());
        QStringList shown;
        bool scan = false;
        // Selection dialogs are accepted. On the first press the source dialog is rejected; on the
        // second it scans at 75 dpi.
        dialogs.OnShow = [&](QWidget* widget) {
            auto* dialog = static_cast<QDialog*>(widget);
            shown << dialog->objectName();
            if (dialog->objectName() == QStringLiteral("SourceDialog") && scan) {
                dialog->findChild<QComboBox*>(QStringLiteral("resolution"))
                    ->setCurrentText(QStringLiteral("75"));
                dialog->findChild<QPushButton*>(QStringLiteral("Scan"))->click();
            } else if (dialog->objectName() == QStringLiteral("SourceDialog")) {
                dialog->reject();
            } else {
                dialog->accept();
            }
        };
        vx::twain::SetScanDialogs(&dialogs);
        Click("dxButton1");
        Find<QLineEdit>("Edit1")->setText(output);
        Click("dxButton2");
        AddFiles(inputs);
        Click("Button3");
        scan = true;
        Click("Button3");
        Click("dxButton3");
        vx::twain::SetScanDialogs(nullptr);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
        // Both presses show both dialogs; only the second adds a page.
        QCOMPARE(shown, QStringList({"SelectSourceDialog", "SourceDialog", "SelectSourceDialog",
                                     "SourceDialog"}));
        QCOMPARE(CheckedPageCount(output, kFormatPdf), 1 + inputs.size());
        // 50 mm at 75 dpi from the source's dialog, then the listed files in order.
        const QList<int> widths = PdfImageWidths(output);
        QVERIFY(widths.size() == 1 + inputs.size());
        // 50 mm is about 1.97 inches, times 75 dpi gives about 147.6, and the image is 147 pixels
        // wide.
        QCOMPARE(widths.front(), 147);
        // The listed inputs follow in order, each 40 pixels wide.
        QCOMPARE(widths.mid(1), QList<int>({40, 40, 40}));
    }

    // Channel order of colour images and the polarity of bilevel ones survive the hand-over.
    void BitmapsBecomeQtImages() {
        // Bgr24 takes blue, green, red, so the first pixel must come out as red 30, green 20, blue
        // 10.
        vx::TVxBitmap colour(2, 1, vx::pf24RGB);
        colour.SetPixelRGB(0, 0, vx::Bgr24{10, 20, 30});  // blue, green, red
        colour.SetPixelRGB(1, 0, vx::Bgr24{0, 0, 255});
        const QImage from_colour = BitmapToQImage(colour);
        QCOMPARE(from_colour.pixel(0, 0), qRgb(30, 20, 10));
        QCOMPARE(from_colour.pixel(1, 0), qRgb(255, 0, 0));

        vx::TVxBitmap bilevel(9, 2, vx::pf1g);
        bilevel.Fill(0u);
        // Byte 1 of row 1 holds pixels 8 to 15, and its top bit 0x80 is pixel 8, so the bits are
        // packed most significant first.
        bilevel.Scanline(1)[1] = 0x80;  // second row, ninth pixel: 1 = white
        const QImage from_bilevel = BitmapToQImage(bilevel);
        QCOMPARE(from_bilevel.size(), QSize(9, 2));
        QCOMPARE(from_bilevel.pixel(8, 1), qRgb(255, 255, 255));
        QCOMPARE(from_bilevel.pixel(8, 0), qRgb(0, 0, 0));
        QCOMPARE(from_bilevel.pixel(0, 1), qRgb(0, 0, 0));

        vx::TVxBitmap empty;
        // A default-constructed bitmap converts to a null QImage.
        QVERIFY(BitmapToQImage(empty).isNull());
    }

    void OpenDialogFiltersAndPreview() {
        OpenImageDialog dialog(nullptr, LoadPreviewImage);
        QCOMPARE(dialog.objectName(), QStringLiteral("OpenImageDialog2"));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types != nullptr);
        // One entry per kImageFilters item, in the same order, with the first selected.
        QCOMPARE(types->count(), 22);
        for (int entry = 0; entry < 22; ++entry) {
            QCOMPARE(types->itemText(entry), QString::fromUtf8(kImageFilters[entry].description));
        }
        QCOMPARE(types->currentIndex(), 0);

        // The dialog lists files by the patterns of the selected entry, in either case.
        QTemporaryDir dir;
        for (const char* name : {"a.tif", "B.JPG", "c.wmv", "d.txt", "README"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        dialog.setDirectory(dir.path());
        auto listed = [&](int entry) {
            dialog.selectNameFilter(DialogNameFilter(kImageFilters[entry]));
            const QModelIndex folder = model->index(dir.path());
            QStringList names;
            for (int row = 0; row < model->rowCount(folder); ++row) {
                names << model->fileName(model->index(row, 0, folder));
            }
            names.sort();
            return names;
        };
        // Entry 0 shows the three media files but not the text file or README; entry 1 shows
        // everything; entry 4 shows only the JPEG. B.JPG matches in upper case.
        QTRY_COMPARE(listed(0), QStringList({"B.JPG", "a.tif", "c.wmv"}));
        QTRY_COMPARE(listed(1), QStringList({"B.JPG", "README", "a.tif", "c.wmv", "d.txt"}));
        QTRY_COMPARE(listed(4), QStringList({"B.JPG"}));

        // The preview shows the file as the conversion's loader reads it.
        const QString picture = dir.filePath(QStringLiteral("picture.bmp"));
        QImage red(16, 8, QImage::Format_RGB888);
        red.fill(QColor(200, 10, 20));
        QVERIFY(red.save(picture));
        dialog.UpdatePreview(picture);
        const QImage shown = dialog.PreviewPane()->pixmap().toImage();
        QVERIFY(!shown.isNull());
        // The centre pixel keeps the saved colour through loading and scaling.
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(200, 10, 20));
        dialog.UpdatePreview(dir.filePath(QStringLiteral("d.txt")));
        // The empty text file gives no pixmap.
        QVERIFY(dialog.PreviewPane()->pixmap().isNull());
    }
};

}  // namespace

// Creates the application object and runs every private slot in order, each between init and
// cleanup.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
