#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/wizard/conversion.h"
#include "app/wizard/image_dialog.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWindow;

namespace vx::wizard {

class TfrmSplash;

// The ways the window talks to the user outside itself. Production uses the real dialogs and the
// desktop; tests supply answers so that nothing blocks.
struct WizardDialogs {
    // OpenImageDialog2: the chosen files in the dialog's order; empty when cancelled.
    std::function<QStringList(QWidget* parent)> open_images;
    // SaveDialog1: the chosen name; empty when cancelled.
    std::function<QString(QWidget* parent)> save_file;
    // The error handler: shows the message of an error that ended a handler.
    std::function<void(QWidget* parent, const QString& message)> show_error;
    // Tells the user about files a run could not read (one message for the run).
    std::function<void(QWidget* parent, const QString& message)> show_warning;
    // Opens a file or web address with the desktop's default program.
    std::function<bool(const QUrl& url)> open_url;
    // Shows the about window modally.
    std::function<void(TfrmSplash& about)> show_about;

    // The real dialogs; the open dialog previews files through the given loader.
    static WizardDialogs Desktop(PreviewLoader preview_loader);
};

// The output name the format radio group puts into the edit box: images.pdf or images.ps in the
// user's home folder.
QString DefaultOutputName(int format);

// The name the browse button puts into the edit box: the chosen name, with ".pdf" (PDF) or
// ".ps" (PostScript) added unless it already ends in that format's extension (any case; ".eps"
// counts as PostScript).
QString BrowsedOutputName(const QString& chosen, int format);

// Loads Qt's own Chinese texts (qtbase_zh_CN from Qt's translations folder) into the
// application, so that Qt's dialogs and message boxes speak the wizard's language; false when
// the translation is not installed.
bool InstallQtChineseTranslation();

// The message the wizard shows before its last page when some files gave no page or only part
// of their picture; empty when there is nothing to tell.
QString UnreadFilesMessage(const QStringList& no_page, const QStringList& partial);

// The wizard's main window: four pages (output format, parameters, images, finished), one of
// which shows its tab at a time. The handlers carry the names the window's controls bind; each
// may raise, and the button connections pass what they raise to the dialogs' error handler.
class Tmainform : public QWidget {
    Q_OBJECT
public:
    // The window owns image_view, the hidden image view that does the conversion work.
    Tmainform(std::unique_ptr<Conversion> image_view, WizardDialogs dialogs,
              QWidget* parent = nullptr);
    ~Tmainform() override;

    Conversion& ImageView1() { return *image_view_; }
    WizardDialogs& Dialogs() { return dialogs_; }

    void FormActivate();
    void RadioGroup1Click();
    void dxButton1Click();
    void dxButton2Click();
    void dxButton3Click();
    void dxButton4Click();
    void dxButton5Click();
    void dxButton7Click();
    void dxButton9Click();
    void PaintLineClick();
    void PaintRectClick();
    void PaintRoundRectClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void Button3Click();

    // The batch run over the listed files, with the progress bar shown and advanced per file.
    // Files that gave no page or only part of their picture are added to the two lists.
    int RunBatch(QStringList* no_page = nullptr, QStringList* partial = nullptr);

    // Appends the files to the list of page 3, checked, in the given order (the files named on
    // the program's command line).
    void AddFiles(const QStringList& files);

    // Where help is looked for: Help.chm beside the executable, else Help.html beside it, else
    // the installed copy of Help.html.
    static QString HelpFile();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildPage1();
    void BuildPage2();
    void BuildPage3();
    void BuildPage4();
    // Hides the tab of page `from`, shows the tab of page `to` and makes it active.
    void MovePage(int from, int to);
    void MoveSelectedEntry(int step);
    // Appends one file to the list, checked, shown elided in the middle with its full name as
    // tooltip.
    void AddListEntry(const QString& file, bool checked = true);
    // Opens the output document as page 2 left it.
    void OpenDocument();
    void NoteFocusWindow(QWindow* window);
    // Runs a handler and hands anything it raises to the error handler.
    void Guarded(void (Tmainform::*handler)());
    void ConnectClick(QPushButton* button, void (Tmainform::*handler)());
    void ConnectClick(QToolButton* button, void (Tmainform::*handler)());

    std::unique_ptr<Conversion> image_view_;
    WizardDialogs dialogs_;
    bool activated_before_ = false;
    bool left_for_program_form_ = false;
    // The document page 2 opened, kept so that a run that failed can start it afresh.
    bool document_open_ = false;
    int document_format_ = -1;
    int document_page_size_ = 0;
    QString document_name_;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QButtonGroup* radio_items_ = nullptr;
    QLineEdit* Edit1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QListWidget* fileschklst = nullptr;
    QToolButton* PaintLine = nullptr;
    QToolButton* PaintRect = nullptr;
    QToolButton* PaintRoundRect = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* dxContainer5 = nullptr;
    QPushButton* next_buttons_[4] = {};
};

}  // namespace vx::wizard
