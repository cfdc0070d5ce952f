// The window's languages: which one the option and the locale choose, the English texts of the
// built-in translation, the Chinese texts unchanged after switching back, and the files the
// command line hands to the window.
#include "app/wizard/language.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "app/wizard/mainform.h"

using namespace vx::wizard;

namespace {

// Opens and closes documents without writing anything; the files ending in ".bad" give no page.
class NullConversion final : public Conversion {
public:
    void CreateDocument(int, int, const std::string&) override {}
    void BlankImage() override {}
    int RunBatch(int, int, const std::vector<std::string>& files,
                 BatchProgress& progress) override {
        // Follows the progress protocol a real run uses: Start with the file count, Step once per
        // file, and FileProblem with the file's index and name for each file that gives no page.
        progress.Start(static_cast<int>(files.size()));
        int pages = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            progress.Step();
            // Example: {"a.bmp", "b.bad"} reports index 1 and answers 1 page.
            if (files[i].ends_with(".bad")) {
                progress.FileProblem(static_cast<int>(i), files[i], "not an image", false);
            } else {
                ++pages;
            }
        }
        return pages;
    }
    void CloseDocument(int) override {}
    void AbandonDocument() override {}
    bool ChooseScanSource() override { return false; }
    int AcquirePages(int, int) override { return 0; }
};

// Both dialog hooks are plain lambdas, so no message box opens during a test; errors appear as
// warnings in the test log.
std::unique_ptr<Tmainform> MakeForm() {
    WizardDialogs dialogs;
    dialogs.show_error = [](QWidget*, const QString& message) {
        qWarning("error: %s", qUtf8Printable(message));
    };
    dialogs.show_warning = [](QWidget*, const QString&) {};
    return std::make_unique<Tmainform>(std::make_unique<NullConversion>(), std::move(dialogs));
}

// qFatal stops the whole run with the control's name when a control is renamed, instead of
// dereferencing null later.
template <typename T>
T* Find(QObject& form, const char* name) {
    T* widget = form.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        qFatal("no control named %s", name);
    }
    return widget;
}

struct TextCase {
    const char* control;
    const char* chinese;
    const char* english;
};

// Captions, panels and tooltips of the four pages.
constexpr TextCase kTexts[] = {
    {"dxButton1", "下一步 >>", "Next >>"},
    {"dxButton5", " 关于", " About"},
    {"dxButton9", "帮助", "Help"},
    {"dxButton7", "浏览...", "Browse..."},
    {"Button3", "来自扫描仪...", "From scanner..."},
    {"dxButton4", "再来一个>>", "Another one>>"},
    {"dxContainer1", "选择输出文件格式 (Adobe PDF or PostScript), 点击 '下一步' 按钮设置其它参数.",
     "Choose the output file format (Adobe PDF or PostScript), then click 'Next' to set the "
     "other parameters."},
    {"dxContainer5", "添加图像:  ", "Add images:  "},
    {"PaintRoundRect", "全部删除", "Delete all"},
};

// Tab captions in the order of PageControl1's pages.
constexpr const char* kChineseTabs[] = {"输出格式", "参数", "页面", "完成"};
constexpr const char* kEnglishTabs[] = {"Output format", "Parameters", "Pages", "Finished"};

// Buttons with empty text are compared by their tooltip. Anything that is not a button must be a
// QLabel, or Find stops the run.
QString ShownText(QObject& form, const char* name) {
    QObject* control = Find<QObject>(form, name);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().isEmpty() ? button->toolTip() : button->text();
    }
    return Find<QLabel>(form, name)->text();
}

// Walks a run over the files and answers the text of the last page.
QString FinishTextAfterRun(const QStringList& files) {
    // A fresh form for each run, so pages and counts from an earlier run do not carry over; the
    // three clicks move the form on to its last page.
    auto form = MakeForm();
    form->AddFiles(files);
    form->dxButton1Click();
    form->dxButton2Click();
    form->dxButton3Click();
    return Find<QLabel>(*form, "dxContainer5")->text();
}

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test slot, so an English installation in one test cannot leak into the
    // next; the tests expect Chinese as the starting state.
    void cleanup() { InstallLanguage(WizardLanguage::kChinese); }

    void OptionAndLocaleChooseTheLanguage() {
        struct Case {
            const char* option;
            QLocale locale;
            std::optional<WizardLanguage> expected;
        };
        // Empty options are decided by the locale alone, and the C locale counts as not English.
        // Case and region suffixes are ignored, and "fr" is rejected whatever the locale.
        const Case cases[] = {
            {"", QLocale(QLocale::English, QLocale::UnitedKingdom), WizardLanguage::kEnglish},
            {"", QLocale(QLocale::Chinese, QLocale::China), WizardLanguage::kChinese},
            {"", QLocale(QLocale::German, QLocale::Germany), WizardLanguage::kChinese},
            {"", QLocale::c(), WizardLanguage::kChinese},
            {"en", QLocale(QLocale::Chinese, QLocale::China), WizardLanguage::kEnglish},
            {"EN_gb", QLocale::c(), WizardLanguage::kEnglish},
            {"zh-CN", QLocale(QLocale::English, QLocale::UnitedStates), WizardLanguage::kChinese},
            {"fr", QLocale(QLocale::English, QLocale::UnitedStates), std::nullopt},
        };
        for (const Case& c : cases) {
            // The failure message names both the option and the locale of the failing case.
            QVERIFY2(ChooseLanguage(QString::fromLatin1(c.option), c.locale) == c.expected,
                     qPrintable(QStringLiteral("--lang '%1' with locale %2")
                                    .arg(QString::fromLatin1(c.option), c.locale.name())));
        }
    }

    void EnglishThenChineseAgain() {
        QVERIFY2(InstallLanguage(WizardLanguage::kEnglish), "the English translation is missing");
        // A new form is built after each switch, so it is made under the language just installed.
        auto english = MakeForm();
        auto* english_tabs = Find<QTabWidget>(*english, "PageControl1");
        for (int page = 0; page < 4; ++page) {
            QCOMPARE(english_tabs->tabText(page), QString::fromUtf8(kEnglishTabs[page]));
        }
        for (const TextCase& c : kTexts) {
            QCOMPARE(ShownText(*english, c.control), QString::fromUtf8(c.english));
        }
        // With English installed, the unread-files message uses the translated wording followed by
        // each file name on its own line.
        QCOMPARE(UnreadFilesMessage({QStringLiteral("a.xyz")}, {}),
                 QStringLiteral("These files could not be read and gave no page:\na.xyz"));

        // Switching back must give exactly the original Chinese texts, checked on a second new
        // form.
        InstallLanguage(WizardLanguage::kChinese);
        auto chinese = MakeForm();
        auto* chinese_tabs = Find<QTabWidget>(*chinese, "PageControl1");
        for (int page = 0; page < 4; ++page) {
            QCOMPARE(chinese_tabs->tabText(page), QString::fromUtf8(kChineseTabs[page]));
        }
        for (const TextCase& c : kTexts) {
            QCOMPARE(ShownText(*chinese, c.control), QString::fromUtf8(c.chinese));
        }
    }

    // The finish message keeps the batch run's Chinese wording and is reworded in English around
    // the same output name and count.
    void FinishMessageFollowsTheLanguage() {
        // In Chinese the finish text is the batch library's own FinishMessage for the default PDF
        // name. Its count is the number of unread files: 0 for a.bmp alone, 1 once b.bad gives no
        // page.
        const QString name = DefaultOutputName(kFormatPdf);
        QCOMPARE(FinishTextAfterRun({QStringLiteral("/x/a.bmp")}),
                 QString::fromStdString(vx::batch::FinishMessage(name.toStdString(), 0)));
        QCOMPARE(FinishTextAfterRun({QStringLiteral("/x/a.bmp"), QStringLiteral("/x/b.bad")}),
                 QString::fromStdString(vx::batch::FinishMessage(name.toStdString(), 1)));

        QVERIFY(InstallLanguage(WizardLanguage::kEnglish));
        // The English wording differs by case: the second sentence form appears only when at least
        // one file gave no page.
        QCOMPARE(FinishTextAfterRun({QStringLiteral("/x/a.bmp")}),
                 QStringLiteral("The selected images have been combined into the file [%1]. "
                                "Click [Another one] to make another document. ")
                     .arg(name));
        QCOMPARE(FinishTextAfterRun({QStringLiteral("/x/a.bmp"), QStringLiteral("/x/b.bad")}),
                 QStringLiteral("The images have been combined into the file [%1]; 1 of the "
                                "files could not be read and gave no page. Click [Another one] "
                                "to make another document. ")
                     .arg(name));
    }

    // The files named on the command line: listed in order, each checked, once per naming.
    void FilesFromTheCommandLineFillTheList() {
        // The duplicate b.tif is kept, so three names give three rows in the given order.
        auto form = MakeForm();
        const QStringList files = {QStringLiteral("/scans/b.tif"), QStringLiteral("/scans/a.tif"),
                                   QStringLiteral("/scans/b.tif")};
        form->AddFiles(files);
        auto* list = Find<QListWidget>(*form, "fileschklst");
        QCOMPARE(list->count(), files.size());
        for (int row = 0; row < list->count(); ++row) {
            QCOMPARE(list->item(row)->text(), files[row]);
            QCOMPARE(list->item(row)->checkState(), Qt::Checked);
        }
    }

    // The program's own command line: the language option is offered, and a language the window
    // does not speak is a usage error before any window opens.
    void ProgramCommandLine() {
        // Runs the built program as its own process with output merged, so qCritical text written
        // to stderr is captured with the rest.
        const auto run = [](const QStringList& arguments) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral(VX_WIZARD_PATH), arguments);
            // After 30 seconds a hung process is killed and reported as exit code -1, so the
            // comparisons fail instead of the test hanging.
            if (!process.waitForFinished(30000)) {
                process.kill();
                process.waitForFinished();
                return std::pair{-1, QString()};
            }
            return std::pair{process.exitCode(), QString::fromLocal8Bit(process.readAll())};
        };
        const auto [help_code, help] = run({QStringLiteral("--help")});
        QCOMPARE(help_code, 0);
        QVERIFY2(help.contains(QStringLiteral("--lang <zh|en>")), qPrintable(help));
        // The screenshot option is flagged hidden and must not appear in the help.
        QVERIFY2(!help.contains(QStringLiteral("screenshot")), qPrintable(help));
        const auto [version_code, version] = run({QStringLiteral("--version")});
        QCOMPARE(version_code, 0);
        QVERIFY2(version.contains(QStringLiteral(VX_VERSION)), qPrintable(version));
        const auto [wrong_code, wrong] = run({QStringLiteral("--lang"), QStringLiteral("fr")});
        // Exit code 2 is main's answer when ChooseLanguage rejects the option, given before any
        // window opens.
        QCOMPARE(wrong_code, 2);
        QVERIFY2(wrong.contains(QStringLiteral("--lang takes zh or en")), qPrintable(wrong));
    }
};

// Creates the application object and runs each private slot in turn, calling cleanup after each
// one.
QTEST_MAIN(LanguageTest)
#include "language_test.moc"
