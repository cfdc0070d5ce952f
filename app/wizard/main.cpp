// vellumex: the four-page wizard that turns image files into one PDF or PostScript document.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QTabWidget>
#include <QTimer>
#include <memory>

#include "app/wizard/image_view.h"
#include "app/wizard/language.h"
#include "app/wizard/mainform.h"
#include "app/wizard/program_icon.h"
#include "app/wizard/splash.h"
#include "platform/system.h"

namespace {

using vx::wizard::TfrmSplash;
using vx::wizard::Tmainform;

// Saves the about window, each of the four pages and the open dialog as PNG files, for checking
// the look without a person at the screen.
int SaveScreenshots(const QString& directory) {
    // mkpath creates the directory together with any missing parents.
    QDir().mkpath(directory);
    const QDir out(directory);
    // Five rounds of event processing let layout and painting finish before a window is grabbed.
    auto settle = [] {
        for (int round = 0; round < 5; ++round) {
            QApplication::processEvents();
        }
    };

    auto splash = std::make_unique<TfrmSplash>();
    // The about window is grabbed twice: first without the close button, as at startup, then with
    // it.
    splash->SetCloseButtonVisible(false);
    splash->show();
    settle();
    splash->grab().save(out.filePath(QStringLiteral("about-splash.png")));
    splash->SetCloseButtonVisible(true);
    settle();
    splash->grab().save(out.filePath(QStringLiteral("about.png")));

    // The form is built before the splash is released, in the same order main uses.
    Tmainform form(vx::wizard::CreateImageView(),
                   vx::wizard::WizardDialogs::Desktop(vx::wizard::LoadPreviewImage));
    splash.reset();
    form.show();
    settle();

    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* list = form.findChild<QListWidget*>(QStringLiteral("fileschklst"));
    // The sample names need not exist as files; only the list shows them. The third is unchecked
    // so both check states appear.
    for (const char* name : {"scan-001.tif", "scan-002.tif", "photo.jpg"}) {
        auto* item = new QListWidgetItem(QDir::home().filePath(QString::fromLatin1(name)), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    list->item(2)->setCheckState(Qt::Unchecked);
    // The finish label gets the message for the default PDF name, so the fourth page has text
    // without a real run.
    form.findChild<QLabel*>(QStringLiteral("dxContainer5"))
        ->setText(QString::fromStdString(vx::batch::FinishMessage(
            vx::wizard::DefaultOutputName(vx::wizard::kFormatPdf).toStdString())));
    // Each page is shown as the only visible tab, so page1.png to page4.png each show one tab.
    for (int page = 0; page < pages->count(); ++page) {
        for (int other = 0; other < pages->count(); ++other) {
            pages->setTabVisible(other, other == page);
        }
        pages->setCurrentIndex(page);
        settle();
        form.grab().save(out.filePath(QStringLiteral("page%1.png").arg(page + 1)));
    }

    // The open dialog, looking at a folder with one picture in it so the preview has something.
    const QString sample_dir = out.filePath(QStringLiteral("open-dialog-sample"));
    QDir().mkpath(sample_dir);
    const QString sample = QDir(sample_dir).filePath(QStringLiteral("picture.bmp"));
    // A 128x128 picture of the program's pixmap on white, saved as BMP, gives the preview loader a
    // real file to read.
    QImage picture(128, 128, QImage::Format_RGB888);
    picture.fill(Qt::white);
    QPainter(&picture).drawPixmap(0, 0, vx::wizard::ProgramPixmap(128));
    picture.save(sample);
    vx::wizard::OpenImageDialog dialog(&form, vx::wizard::LoadPreviewImage);
    dialog.setDirectory(sample_dir);
    dialog.selectFile(sample);
    dialog.show();
    settle();
    // Called directly, so the pane is filled before the grab whether or not a currentChanged
    // signal arrived.
    dialog.UpdatePreview(sample);
    settle();
    dialog.grab().save(out.filePath(QStringLiteral("open-dialog.png")));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A document being written when the session ends or the user interrupts goes with the program.
    vx::platform::InstallCleanupSignalHandlers();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumex"));
    QApplication::setApplicationVersion(QStringLiteral(VX_VERSION));
    QApplication::setWindowIcon(vx::wizard::ProgramIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turn image files into one multi-page PDF or PostScript document."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The value name "zh|en" makes the help show "--lang <zh|en>", which the language test looks
    // for.
    const QCommandLineOption language_option(
        QStringLiteral("lang"),
        QStringLiteral("Language of the window: zh (Chinese) or en (English); by default English "
                       "for an English locale and Chinese otherwise."),
        QStringLiteral("zh|en"));
    parser.addOption(language_option);
    // For the screenshot script; not shown in the help.
    QCommandLineOption screenshot_option(QStringLiteral("screenshot-dir"), QString(),
                                         QStringLiteral("directory"));
    screenshot_option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshot_option);
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Image files to put on the list, in order."),
                                 QStringLiteral("[FILE...]"));
    // Handles --help and --version itself and ends the program; an unknown option also ends it
    // with an error.
    parser.process(app);

    const std::optional<vx::wizard::WizardLanguage> language =
        vx::wizard::ChooseLanguage(parser.value(language_option), QLocale::system());
    // A language the window does not speak ends the program with code 2 before any window opens.
    if (!language) {
        qCritical("vellumex: --lang takes zh or en, not %s",
                  qUtf8Printable(parser.value(language_option)));
        return 2;
    }
    // The result is ignored: a missing translation leaves the window in its Chinese texts.
    vx::wizard::InstallLanguage(*language);

    // Screenshot mode skips the modal splash and the file list entirely.
    if (parser.isSet(screenshot_option)) {
        return SaveScreenshots(parser.value(screenshot_option));
    }

    auto splash = std::make_unique<TfrmSplash>();
    splash->SetCloseButtonVisible(false);
    // exec runs the splash modally; the form is built only once it returns.
    splash->exec();

    Tmainform form(vx::wizard::CreateImageView(),
                   vx::wizard::WizardDialogs::Desktop(vx::wizard::LoadPreviewImage));
    splash.reset();
    QStringList files;
    for (const QString& file : parser.positionalArguments()) {
        // Each name is made absolute against the current directory and given native separators.
        // Order and duplicates are kept.
        files << QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    }
    form.AddFiles(files);
    form.show();
    return QApplication::exec();
}
