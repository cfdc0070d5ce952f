/*
 * Builds and runs the four-page wizard window that collects an output format, a file name, a page
 * size and a compression choice, and a list of image files, then hands them to the conversion
 * object held in image_view_ to write one document. Each button or list event reaches its handler
 * through Guarded, which turns a thrown std::exception into an error box, so a handler that throws
 * stops before its later steps. The pages follow in a fixed order: format, parameters, files,
 * finish. Only the current page's tab is visible, and MovePage hides one tab and shows the next.
 * document_open_ records whether image_view_ holds an unfinished document, which scanning and the
 * batch run both add to and which the batch run closes or abandons. Dialogs, message boxes, link
 * opening and the about window all go through the WizardDialogs callbacks, so other code can
 * supply its own.
 */
#include "app/wizard/mainform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>
#include <exception>
#include <string_view>

#include "app/wizard/program_icon.h"
#include "app/wizard/splash.h"

namespace vx::wizard {
namespace {

// The window is 522 by 395 pixels outside, frame and title bar included. Its inside holds the
// page control with an 8-pixel margin all round, which is what a common frame (4 pixels at the
// sides and bottom, a title bar of about 26) leaves of those outer measures.
constexpr int kWindowWidth = 8 + 497 + 8;
// With these margins the outer size works out to 513 by 361.
constexpr int kWindowHeight = 8 + 345 + 8;
// kNextButtonLeft and kBottomButtonTop are shared by every page's bottom row, so each page's
// forward button sits at the same spot.
constexpr int kNextButtonLeft = 393;
constexpr int kBottomButtonTop = 282;

// A text of the window in the language installed for it (the source texts are Chinese).
QString Text(const char* utf8) { return QCoreApplication::translate("Tmainform", utf8); }

// Marks the windows whose activation hands the wizard's activation reset back on return (the
// program's own forms, as opposed to its dialogs and message boxes).
constexpr char kProgramFormProperty[] = "vxProgramForm";

// The compression list's first entry is a word, translated; the others are names.
constexpr std::string_view kAutomaticText = QT_TRANSLATE_NOOP("Tmainform", "自动");
// The compression combo is filled from kCompressionTexts, so if its first entry stopped matching
// this literal, the translatable word would no longer be found under the "Tmainform" context.
static_assert(kAutomaticText == kCompressionTexts[0]);

// Dark blue text on the tooltip colour in a thin black frame, centred and word-wrapped.
QLabel* InformationPanel(QWidget* page, const char* name, const char* text, const QRect& geometry,
                         bool tooltip_background = true) {
    auto* panel = new QLabel(Text(text), page);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(Qt::AlignCenter);
    panel->setWordWrap(true);
    panel->setGeometry(geometry);
    // The finish page passes false, so its larger panel uses the palette's base colour instead of
    // the tooltip colour.
    const QString background = tooltip_background
                                   ? QApplication::palette().color(QPalette::ToolTipBase).name()
                                   : QApplication::palette().color(QPalette::Base).name();
    panel->setStyleSheet(
        QStringLiteral("QLabel { color: #000080; background-color: %1; border: 1px solid black; "
                       "padding: 4px; }")
            .arg(background));
    return panel;
}

QPushButton* Button(QWidget* page, const char* name, const char* caption, const QRect& geometry) {
    auto* button = new QPushButton(Text(caption), page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    return button;
}

// Marking the button as default gives it the default look; keyPressEvent is what actually presses
// it on Enter.
QPushButton* NextButton(QWidget* page, const char* name) {
    QPushButton* button = Button(page, name, QT_TRANSLATE_NOOP("Tmainform", "下一步 >>"),
                                 QRect(kNextButtonLeft, kBottomButtonTop, 88, 27));
    button->setDefault(true);
    return button;
}

QLabel* Label(QWidget* page, const char* text, int x, int y) {
    auto* label = new QLabel(Text(text), page);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const char* hint,
                        QStyle::StandardPixmap picture, int x, int y) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(Text(hint));
    button->setIcon(parent->style()->standardIcon(picture));
    button->setGeometry(x, y, 28, 28);
    return button;
}

// "MS Shell Dlg 2" at 8 points where it exists, otherwise the desktop's font at that size.
QFont WindowFont() {
    // The point size is set after the family is chosen, so both branches end at 8 points.
    QFont font = QFontDatabase::hasFamily(QStringLiteral("MS Shell Dlg 2"))
                     ? QFont(QStringLiteral("MS Shell Dlg 2"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

// Drives ProgressBar1 during a batch run and sorts file problems into two lists. page_added routes
// a problem to partial_ (a page was made but incomplete) or to no_page_ (no page at all).
class ProgressBarProgress final : public BatchProgress {
public:
    ProgressBarProgress(QProgressBar& bar, QStringList* no_page, QStringList* partial)
        : bar_(bar), no_page_(no_page), partial_(partial) {}
    void Start(int file_count) override {
        bar_.setValue(0);
        // The maximum is the file count, so after one Step per file the bar shows full; with zero
        // files the bar stays at 0 of 0.
        bar_.setMaximum(file_count);
    }
    void Step() override {
        bar_.setVisible(true);
        bar_.setValue(bar_.value() + 1);
        // Repainting at once lets the bar move while the run is still on the UI thread and events
        // are not being processed.
        bar_.repaint();
    }
    // Each file once, with what its reader found ("clip.xyz: no reader for .xyz").
    void FileProblem(int, const std::string& file_name, const std::string& problem,
                     bool page_added) override {
        QStringList* list = page_added ? partial_ : no_page_;
        const QString name = QString::fromStdString(file_name);
        // A null list drops that kind of problem. Only a repeat of the directly preceding file is
        // skipped, so a file reported twice in a row appears once, but a file reported again after
        // another file appears twice. last_file_ is not updated when the list is null.
        if (list == nullptr || file_name == last_file_) {
            return;
        }
        last_file_ = file_name;
        // With an empty problem only the name is listed; otherwise it is "name: problem".
        list->append(
            problem.empty() ? name : name + QStringLiteral(": ") + QString::fromStdString(problem));
    }

private:
    QProgressBar& bar_;
    QStringList* no_page_;
    QStringList* partial_;
    std::string last_file_;
};

// The batch run's finish message in the window's language. The batch run words it in Chinese;
// a translation rewords it around the same output name (%1) and count of unread files (%2).
QString FinishText(const QString& output_name, int files_without_page) {
    const char* source =
        files_without_page > 0
            ? QT_TRANSLATE_NOOP("Tmainform",
                                "图像文件已经合成到文件: [%1]中, 其中 %2 个文件无法读取, "
                                "没有生成页面.点击[再来一个]按钮制作其它文档. ")
            : QT_TRANSLATE_NOOP(
                  "Tmainform",
                  "所选图像文件已经成功合成到文件: [%1]中.点击[再来一个]按钮制作其它文档. ");
    const QString translated = Text(source);
    // Equal texts mean no translation was found, so the wording comes from batch::FinishMessage.
    // Otherwise %1 is the output name and %2 the count: for "out.pdf" with 2 unread files, the
    // translated text receives "out.pdf" and "2".
    if (translated == QString::fromUtf8(source)) {
        return QString::fromStdString(
            batch::FinishMessage(output_name.toStdString(), files_without_page));
    }
    return translated.arg(output_name, QString::number(files_without_page));
}

// A size that lets the save dialog show its name, size, type and date columns in full.
constexpr QSize kSaveDialogSize(820, 520);

}  // namespace

WizardDialogs WizardDialogs::Desktop(PreviewLoader preview_loader) {
    WizardDialogs dialogs;
    // The preview loader is moved into the lambda, so every open dialog this callback creates
    // shares it. A cancelled dialog gives an empty list, which adds nothing.
    dialogs.open_images = [loader = std::move(preview_loader)](QWidget* parent) {
        OpenImageDialog dialog(parent, loader);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    dialogs.save_file = [](QWidget* parent) {
        QFileDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("SaveDialog1"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // No overwrite question is asked here; the existing file is handled when the document is
        // written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.resize(kSaveDialogSize);
        ShowWholeColumns(dialog);
        // A cancel or an empty selection gives an empty string, and dxButton7Click leaves the name
        // field unchanged in that case.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return QString();
        }
        return dialog.selectedFiles().front();
    };
    dialogs.show_error = [](QWidget* parent, const QString& message) {
        QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
    };
    dialogs.show_warning = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QApplication::applicationDisplayName(), message);
    };
    dialogs.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The about window is shown modally; its closing returns control here, and the activation
    // logic in event() then resets the wizard.
    dialogs.show_about = [](TfrmSplash& about) { about.exec(); };
    return dialogs;
}

// Any format other than kFormatPdf gets the PostScript name. With a home of /home/u, PDF gives
// /home/u/images.pdf; on Windows the separators become backslashes.
QString DefaultOutputName(int format) {
    const QString name =
        format == kFormatPdf ? QStringLiteral("images.pdf") : QStringLiteral("images.ps");
    return QDir::toNativeSeparators(QDir::home().filePath(name));
}

// The extension test ignores case, and a missing extension is appended to the original text.
// Examples: "scan" with PostScript gives "scan.ps", "A.EPS" stays as it is, and "out.PDF" with PDF
// stays as it is.
QString BrowsedOutputName(const QString& chosen, int format) {
    const QString lower = chosen.toLower();
    if (format == kFormatPostScript) {
        return lower.endsWith(QStringLiteral(".ps")) || lower.endsWith(QStringLiteral(".eps"))
                   ? chosen
                   : chosen + QStringLiteral(".ps");
    }
    return lower.endsWith(QStringLiteral(".pdf")) ? chosen : chosen + QStringLiteral(".pdf");
}

bool InstallQtChineseTranslation() {
    // The translator is owned by qApp, so it lives as long as the application; on a failed load it
    // is deleted at once, and nothing is installed.
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

// Builds the body of the warning box. The no-page section comes first, then the partial section,
// separated by a blank line. Either section is left out when its list is empty, and two empty
// lists give an empty string, which callers treat as "nothing to report".
QString UnreadFilesMessage(const QStringList& no_page, const QStringList& partial) {
    QString message;
    if (!no_page.isEmpty()) {
        message += Text(QT_TRANSLATE_NOOP("Tmainform", "下列文件无法读取，没有生成页面：\n")) +
                   no_page.join(u'\n');
    }
    if (!partial.isEmpty()) {
        if (!message.isEmpty()) {
            message += QStringLiteral("\n\n");
        }
        message += Text(QT_TRANSLATE_NOOP("Tmainform", "下列文件只读取了一部分，页面不完整：\n")) +
                   partial.join(u'\n');
    }
    return message;
}

// image_view_ must be non-null, because the handlers use it without a check. dialogs_ members are
// checked only where the code tests them (show_error, show_warning); save_file, open_images,
// open_url and show_about are called directly.
Tmainform::Tmainform(std::unique_ptr<Conversion> image_view, WizardDialogs dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      image_view_(std::move(image_view)),
      dialogs_(std::move(dialogs)) {
    // Which window took the focus last, to tell a return from the about window apart from a
    // return from a dialog.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &Tmainform::NoteFocusWindow);
    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(QStringLiteral("Vellumex"));
    setWindowIcon(ProgramIcon());
    setFont(WindowFont());
    setFixedSize(kWindowWidth, kWindowHeight);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 497, 345);
    // The build order fixes the tab indices 0 to 3 that MovePage, FormActivate and next_buttons_
    // rely on.
    BuildPage1();
    BuildPage2();
    BuildPage3();
    BuildPage4();
    // Until the first activation resets them, the choices already read as it will leave them.
    ComboBox1->setCurrentIndex(kPageSizeA4);
    ComboBox2->setCurrentIndex(0);
    // Only tab 0 stays visible, so the user can reach later pages only through the forward
    // buttons.
    for (int page = 1; page < PageControl1->count(); ++page) {
        PageControl1->setTabVisible(page, false);
    }
    PageControl1->setCurrentIndex(0);
    if (const QScreen* desktop = QGuiApplication::primaryScreen()) {
        // The window is centred on the primary screen's work area; without a primary screen it
        // keeps its default position.
        move(desktop->availableGeometry().center() - rect().center());
    }
}

Tmainform::~Tmainform() = default;

void Tmainform::BuildPage1() {
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                         Text(QT_TRANSLATE_NOOP("Tmainform", "输出格式")));
    InformationPanel(
        TabSheet1, "dxContainer1",
        QT_TRANSLATE_NOOP(
            "Tmainform",
            "选择输出文件格式 (Adobe PDF or PostScript), 点击 '下一步' 按钮设置其它参数."),
        QRect(8, 8, 473, 52));

    RadioGroup1 = new QGroupBox(TabSheet1);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(8, 76, 473, 96);
    // The button ids are the loop indices, so checkedId() returns 0 or 1 and is compared with
    // kFormatPdf and kFormatPostScript; those constants must match this order.
    radio_items_ = new QButtonGroup(RadioGroup1);
    const char* items[] = {"Adobe PDF", "PostScript"};
    for (int index = 0; index < 2; ++index) {
        auto* item = new QRadioButton(Text(items[index]), RadioGroup1);
        item->setGeometry(24, 20 + index * 32, 200, 24);
        radio_items_->addButton(item, index);
    }
    radio_items_->button(kFormatPdf)->setChecked(true);
    // idToggled fires for both the button being unchecked and the one being checked. Acting only
    // on checked runs RadioGroup1Click once per change.
    connect(radio_items_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) {
            Guarded(&Tmainform::RadioGroup1Click);
        }
    });

    ConnectClick(Button(TabSheet1, "dxButton5", QT_TRANSLATE_NOOP("Tmainform", " 关于"),
                        QRect(8, kBottomButtonTop, 80, 27)),
                 &Tmainform::dxButton5Click);
    ConnectClick(Button(TabSheet1, "dxButton9", QT_TRANSLATE_NOOP("Tmainform", "帮助"),
                        QRect(96, kBottomButtonTop, 80, 27)),
                 &Tmainform::dxButton9Click);
    next_buttons_[0] = NextButton(TabSheet1, "dxButton1");
    ConnectClick(next_buttons_[0], &Tmainform::dxButton1Click);
}

void Tmainform::BuildPage2() {
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, style()->standardIcon(QStyle::SP_FileDialogInfoView),
                         Text(QT_TRANSLATE_NOOP("Tmainform", "参数")));
    InformationPanel(
        TabSheet2, "dxContainer3",
        QT_TRANSLATE_NOOP("Tmainform", "设置输出文件参数, 点击 '下一步'  按钮添加图片."),
        QRect(8, 8, 473, 52));

    Label(TabSheet2, QT_TRANSLATE_NOOP("Tmainform", "输出文件名:"), 16, 72);
    // The starting name matches the starting PDF choice; a later format change overwrites any name
    // the user typed.
    Edit1 = new QLineEdit(DefaultOutputName(kFormatPdf), TabSheet2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 92, 360, 25);
    ConnectClick(Button(TabSheet2, "dxButton7", QT_TRANSLATE_NOOP("Tmainform", "浏览..."),
                        QRect(384, 91, 88, 27)),
                 &Tmainform::dxButton7Click);

    Label(TabSheet2, QT_TRANSLATE_NOOP("Tmainform", "页面尺寸:"), 16, 132);
    ComboBox1 = new QComboBox(TabSheet2);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(16, 152, 200, 25);
    // The combo's indices follow kPageSizeTexts, and the current index is passed to the document
    // as its page size, so kPageSizeA4 must be A4's position in that list.
    for (const char* size : kPageSizeTexts) {
        ComboBox1->addItem(Text(size));
    }

    Label(TabSheet2, QT_TRANSLATE_NOOP("Tmainform", "压缩:"), 16, 192);
    ComboBox2 = new QComboBox(TabSheet2);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setGeometry(16, 212, 200, 25);
    for (const char* compression : kCompressionTexts) {
        ComboBox2->addItem(Text(compression));
    }

    next_buttons_[1] = NextButton(TabSheet2, "dxButton2");
    ConnectClick(next_buttons_[1], &Tmainform::dxButton2Click);
}

void Tmainform::BuildPage3() {
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PageControl1->addTab(TabSheet3, style()->standardIcon(QStyle::SP_FileDialogListView),
                         Text(QT_TRANSLATE_NOOP("Tmainform", "页面")));
    InformationPanel(TabSheet3, "dxContainer4",
                     QT_TRANSLATE_NOOP("Tmainform", "添加图像文件, 点击 '下一步' 按钮立即生成. "),
                     QRect(8, 8, 473, 40));

    auto* group = new QGroupBox(Text(QT_TRANSLATE_NOOP("Tmainform", "图像文件: ")), TabSheet3);
    group->setObjectName(QStringLiteral("GroupBox1"));
    group->setGeometry(8, 56, 432, 216);
    fileschklst = new QListWidget(group);
    fileschklst->setObjectName(QStringLiteral("fileschklst"));
    fileschklst->setGeometry(8, 22, 416, 186);
    fileschklst->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Long paths keep their start and their file name.
    fileschklst->setTextElideMode(Qt::ElideMiddle);
    fileschklst->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list is filtered for the Delete key, and its viewport for drags and drops, both handled
    // in eventFilter.
    fileschklst->installEventFilter(this);
    fileschklst->viewport()->setAcceptDrops(true);
    fileschklst->viewport()->installEventFilter(this);

    PaintLine = ToolButton(TabSheet3, "PaintLine", QT_TRANSLATE_NOOP("Tmainform", "添加图像文件"),
                           QStyle::SP_DialogOpenButton, 449, 64);
    PaintRect = ToolButton(TabSheet3, "PaintRect", QT_TRANSLATE_NOOP("Tmainform", "删除"),
                           QStyle::SP_DialogDiscardButton, 449, 98);
    PaintRoundRect =
        ToolButton(TabSheet3, "PaintRoundRect", QT_TRANSLATE_NOOP("Tmainform", "全部删除"),
                   QStyle::SP_TrashIcon, 449, 132);
    SpeedButton1 = ToolButton(TabSheet3, "SpeedButton1", QT_TRANSLATE_NOOP("Tmainform", "上移"),
                              QStyle::SP_ArrowUp, 449, 166);
    SpeedButton2 = ToolButton(TabSheet3, "SpeedButton2", QT_TRANSLATE_NOOP("Tmainform", "下移"),
                              QStyle::SP_ArrowDown, 449, 200);
    ConnectClick(PaintLine, &Tmainform::PaintLineClick);
    ConnectClick(PaintRect, &Tmainform::PaintRectClick);
    ConnectClick(PaintRoundRect, &Tmainform::PaintRoundRectClick);
    ConnectClick(SpeedButton1, &Tmainform::SpeedButton1Click);
    ConnectClick(SpeedButton2, &Tmainform::SpeedButton2Click);

    ConnectClick(Button(TabSheet3, "Button3", QT_TRANSLATE_NOOP("Tmainform", "来自扫描仪..."),
                        QRect(8, kBottomButtonTop, 110, 27)),
                 &Tmainform::Button3Click);
    ProgressBar1 = new QProgressBar(TabSheet3);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(128, kBottomButtonTop + 4, 256, 19);
    ProgressBar1->setTextVisible(false);
    // The bar stays hidden until the first Step of a batch run, and it is hidden again when the
    // run ends or fails.
    ProgressBar1->setVisible(false);

    next_buttons_[2] = NextButton(TabSheet3, "dxButton3");
    ConnectClick(next_buttons_[2], &Tmainform::dxButton3Click);
}

void Tmainform::BuildPage4() {
    TabSheet4 = new QWidget;
    TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
    PageControl1->addTab(TabSheet4, style()->standardIcon(QStyle::SP_DialogApplyButton),
                         Text(QT_TRANSLATE_NOOP("Tmainform", "完成")));
    dxContainer5 =
        InformationPanel(TabSheet4, "dxContainer5", QT_TRANSLATE_NOOP("Tmainform", "添加图像:  "),
                         QRect(8, 8, 473, 264), false);
    // The finish page's button starts a new round rather than going forward, so it is built
    // without NextButton but is still a default button in next_buttons_[3].
    next_buttons_[3] = Button(TabSheet4, "dxButton4", QT_TRANSLATE_NOOP("Tmainform", "再来一个>>"),
                              QRect(kNextButtonLeft, kBottomButtonTop, 88, 27));
    next_buttons_[3]->setDefault(true);
    ConnectClick(next_buttons_[3], &Tmainform::dxButton4Click);
}

// Only std::exception is caught, so anything else propagates out of the slot. If show_error is not
// set, the exception is swallowed silently, and the handler's later steps are still skipped.
void Tmainform::Guarded(void (Tmainform::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        if (dialogs_.show_error) {
            dialogs_.show_error(this, QString::fromUtf8(error.what()));
        }
    }
}

void Tmainform::ConnectClick(QPushButton* button, void (Tmainform::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded(handler); });
}

void Tmainform::ConnectClick(QToolButton* button, void (Tmainform::*handler)()) {
    connect(button, &QToolButton::clicked, this, [this, handler] { Guarded(handler); });
}

void Tmainform::NoteFocusWindow(QWindow* window) {
    // The wizard's own window and a loss of focus to no window leave the last record as it was.
    // The record is overwritten by the last other window that took focus.
    if (window == nullptr || window == windowHandle()) {
        return;
    }
    for (QWidget* top_level : QApplication::topLevelWidgets()) {
        if (top_level->windowHandle() == window) {
            // For the about window, which carries the property, this is true; for a dialog or
            // message box without it, it is false. Example: About, then a message box, then back
            // gives false, so no reset happens.
            left_for_program_form_ = top_level->property(kProgramFormProperty).toBool();
            return;
        }
    }
}

bool Tmainform::event(QEvent* event) {
    // The reset runs when the window first becomes active and whenever activation comes back
    // from another of the program's forms (the about window); coming back from a dialog, a
    // message box or another application keeps the wizard where it is.
    if (event->type() == QEvent::WindowActivate && (!activated_before_ || left_for_program_form_)) {
        // Both flags are cleared before FormActivate runs, so a throw inside it cannot make the
        // next activation reset again.
        activated_before_ = true;
        left_for_program_form_ = false;
        Guarded(&Tmainform::FormActivate);
    }
    return QWidget::event(event);
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
    // Delete on the list acts like the remove button, and the event is consumed so the list itself
    // does not handle it.
    if (watched == fileschklst && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        Guarded(&Tmainform::PaintRectClick);
        return true;
    }
    if (fileschklst != nullptr && watched == fileschklst->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                // Only drags carrying URLs are accepted, so other content shows the no-drop
                // cursor.
                if (drag->mimeData()->hasUrls()) {
                    drag->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (!drop->mimeData()->hasUrls()) {
                    break;
                }
                for (const QUrl& url : drop->mimeData()->urls()) {
                    // Remote URLs and folders are skipped. Each file is appended even if it is
                    // already listed, so dropping a file twice lists it twice.
                    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir()) {
                        AddListEntry(QDir::toNativeSeparators(url.toLocalFile()));
                    }
                }
                drop->acceptProposedAction();
                return true;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Tmainform::keyPressEvent(QKeyEvent* event) {
    // Enter presses the page's default button, as in a dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const int page = PageControl1->currentIndex();
        // next_buttons_ has one entry per tab, indexed by tab position; a disabled or missing
        // button lets the key fall through to QWidget.
        if (page >= 0 && page < 4 && next_buttons_[page] != nullptr &&
            next_buttons_[page]->isEnabled()) {
            next_buttons_[page]->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void Tmainform::MovePage(int from, int to) {
    // Hiding before showing keeps exactly one tab visible, since to is made current last.
    PageControl1->setTabVisible(from, false);
    PageControl1->setTabVisible(to, true);
    PageControl1->setCurrentIndex(to);
}

// Returns the wizard to the format page with page size A4 and the first compression entry. The
// format choice, the name field, the file list and any open document are kept.
void Tmainform::FormActivate() {
    ComboBox1->setCurrentIndex(kPageSizeA4);
    ComboBox2->setCurrentIndex(0);
    PageControl1->setTabVisible(0, true);
    PageControl1->setCurrentIndex(0);
    for (int page = 1; page < PageControl1->count(); ++page) {
        PageControl1->setTabVisible(page, false);
    }
}

void Tmainform::RadioGroup1Click() {
    // Any id other than PDF, including -1 when nothing is checked, picks the PostScript name.
    Edit1->setText(DefaultOutputName(radio_items_->checkedId() == kFormatPdf ? kFormatPdf
                                                                             : kFormatPostScript));
}

void Tmainform::dxButton1Click() { MovePage(0, 1); }

void Tmainform::dxButton2Click() {
    const int format = radio_items_->checkedId();
    // With no valid format, no document is opened but the page still changes.
    if (format == kFormatPdf || format == kFormatPostScript) {
        // The document is opened before the page changes: when the name cannot be created, the
        // error is shown and the wizard stays here so that the name can be fixed.
        document_format_ = format;
        document_page_size_ = ComboBox1->currentIndex();
        document_name_ = Edit1->text();
        OpenDocument();
    }
    MovePage(1, 2);
}

// CreateDocument runs first, so if it throws, document_open_ stays false and BlankImage is not
// called.
void Tmainform::OpenDocument() {
    image_view_->CreateDocument(document_format_, document_page_size_,
                                document_name_.toStdString());
    document_open_ = true;
    image_view_->BlankImage();
}

int Tmainform::RunBatch(QStringList* no_page, QStringList* partial) {
    const int format = radio_items_->checkedId();
    if (format != kFormatPdf && format != kFormatPostScript) {
        return 0;
    }
    std::vector<std::string> files;
    // Every row is sent in list order whatever its check box shows. The row texts are the paths as
    // listed, converted to std::string.
    files.reserve(static_cast<size_t>(fileschklst->count()));
    for (int row = 0; row < fileschklst->count(); ++row) {
        files.push_back(fileschklst->item(row)->text().toStdString());
    }
    ProgressBarProgress progress(*ProgressBar1, no_page, partial);
    // progress lives on this stack frame, so the batch run must not keep it after returning. The
    // return value is the number of pages made, which dxButton3Click uses to keep or drop the
    // document.
    return image_view_->RunBatch(format, ComboBox2->currentIndex(), files, progress);
}

void Tmainform::dxButton3Click() {
    const int format = radio_items_->checkedId();
    if (format != kFormatPdf && format != kFormatPostScript) {
        return;
    }
    // A run that failed dropped its document: this one starts afresh, so every listed file
    // appears once in the result.
    if (!document_open_) {
        // A document already open from a scan is kept, so scanned pages come before the listed
        // files.
        OpenDocument();
    }
    QStringList no_page;
    QStringList partial;
    int pages = 0;
    try {
        pages = RunBatch(&no_page, &partial);
        ProgressBar1->setVisible(false);
        document_open_ = false;
        // Example: three files where none can be read gives pages == 0, so the document is
        // abandoned, nothing is written under the output name, and the warning lists the three
        // files.
        if (pages == 0) {
            // No page, no document: a file of the output name keeps its bytes.
            image_view_->AbandonDocument();
        } else {
            // Completed and renamed into place before any word of success.
            image_view_->CloseDocument(format);
        }
    } catch (...) {
        ProgressBar1->setVisible(false);
        document_open_ = false;
        image_view_->AbandonDocument();
        throw;
    }
    QString unread = UnreadFilesMessage(no_page, partial);
    if (pages == 0) {
        // The wizard stays on this page, so that files can be added and the run tried again.
        const QString nothing =
            Text(QT_TRANSLATE_NOOP("Tmainform", "没有一个文件生成页面, 没有写入文件: [%1]."))
                .arg(document_name_);
        unread = unread.isEmpty() ? nothing : nothing + QStringLiteral("\n\n") + unread;
        if (dialogs_.show_warning) {
            dialogs_.show_warning(this, unread);
        }
        return;
    }
    // Files that were only partly read, or that made no page, are reported before the finish page,
    // even when the run succeeded.
    if (!unread.isEmpty() && dialogs_.show_warning) {
        dialogs_.show_warning(this, unread);
    }
    // The finish text counts only files with no page; partly read files are not included in %2.
    dxContainer5->setText(FinishText(document_name_, static_cast<int>(no_page.size())));
    MovePage(2, 3);
}

// Going back to page 0 leaves the file list and the settings as they were; only the first
// activation or a return from the about window resets page size and compression.
void Tmainform::dxButton4Click() { MovePage(3, 0); }

void Tmainform::dxButton5Click() {
    // The about window is a stack object, so show_about must finish with it before this returns.
    TfrmSplash about(this);
    // This property is what NoteFocusWindow reads to reset the wizard when focus comes back.
    about.setProperty(kProgramFormProperty, true);
    about.SetOpenUrl(dialogs_.open_url);
    about.SetCloseButtonVisible(true);
    dialogs_.show_about(about);
}

void Tmainform::dxButton7Click() {
    const QString chosen = dialogs_.save_file(this);
    if (chosen.isEmpty()) {
        return;
    }
    // The format is read at the time of browsing; if nothing is checked, PDF's extension is used.
    Edit1->setText(BrowsedOutputName(
        chosen, radio_items_->checkedId() == kFormatPostScript ? kFormatPostScript : kFormatPdf));
}

QString Tmainform::HelpFile() {
    const QDir program_dir(QCoreApplication::applicationDirPath());
    // The first existing candidate wins, in the order Help.chm, Help.html, then the shared data
    // folder. cleanPath folds the "../" step.
    for (const QString& candidate :
         {program_dir.filePath(QStringLiteral("Help.chm")),
          program_dir.filePath(QStringLiteral("Help.html")),
          program_dir.filePath(QStringLiteral("../share/vellumex/Help.html"))}) {
        if (QFileInfo::exists(candidate)) {
            return QDir::cleanPath(candidate);
        }
    }
    // When none exists, the Help.chm path is still returned, and opening it simply fails.
    return program_dir.filePath(QStringLiteral("Help.chm"));
}

void Tmainform::dxButton9Click() {
    // Help is a courtesy: a missing file or a missing viewer is not reported.
    dialogs_.open_url(QUrl::fromLocalFile(HelpFile()));
}

void Tmainform::PaintLineClick() {
    // Releasing the pressed look before the modal dialog keeps the button from appearing held down
    // while the dialog is open.
    PaintLine->setDown(false);
    const QStringList files = dialogs_.open_images(this);
    for (const QString& file : files) {
        AddListEntry(file);
    }
}

// Files are appended in the given order, with no check for duplicates or for existence.
void Tmainform::AddFiles(const QStringList& files) {
    for (const QString& file : files) {
        AddListEntry(file);
    }
}

void Tmainform::AddListEntry(const QString& file, bool checked) {
    auto* item = new QListWidgetItem(file, fileschklst);
    item->setToolTip(file);
    // Entries get a check box; AddListEntry's check state is stored but RunBatch does not read it.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void Tmainform::PaintRectClick() {
    PaintRect->setDown(false);
    // Every selected entry goes (several may be selected with Shift or Ctrl).
    const QList<QListWidgetItem*> selected = fileschklst->selectedItems();
    // With no selection, the current row is removed instead, and with neither, nothing happens.
    if (selected.isEmpty() && fileschklst->currentRow() < 0) {
        return;
    }
    if (selected.isEmpty()) {
        delete fileschklst->takeItem(fileschklst->currentRow());
    }
    for (QListWidgetItem* item : selected) {
        // The row is looked up again for each item because each removal shifts the rows after it.
        delete fileschklst->takeItem(fileschklst->row(item));
    }
    // Clearing the current row stops a second Delete from removing a neighbour that was never
    // chosen.
    fileschklst->setCurrentRow(-1);
}

void Tmainform::PaintRoundRectClick() {
    PaintRoundRect->setDown(false);
    fileschklst->clear();
}

void Tmainform::MoveSelectedEntry(int step) {
    const int row = fileschklst->currentRow();
    const int target = row + step;
    // Moves stop at the ends. Example: four rows with row 3 current and step +1 gives target 4,
    // which is refused; row 1 with step -1 goes to row 0.
    if (fileschklst->count() == 0 || row < 0 || target < 0 || target >= fileschklst->count()) {
        return;
    }
    std::unique_ptr<QListWidgetItem> item(fileschklst->takeItem(row));
    const QString text = item->text();
    const bool checked = item->checkState() == Qt::Checked;
    // The old item is destroyed and an equal one is built; text, tooltip and check state carry
    // over, and the new item is made current so repeated clicks keep moving it.
    item.reset();
    auto* moved = new QListWidgetItem(text);
    moved->setToolTip(text);
    moved->setFlags(moved->flags() | Qt::ItemIsUserCheckable);
    moved->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    fileschklst->insertItem(target, moved);
    fileschklst->setCurrentRow(target);
}

void Tmainform::SpeedButton1Click() {
    SpeedButton1->setDown(false);
    MoveSelectedEntry(-1);
}

void Tmainform::SpeedButton2Click() {
    SpeedButton2->setDown(false);
    MoveSelectedEntry(+1);
}

// The scanned page (each sheet of a feeder batch) joins the open document at once; the listed
// files follow when the page is left, each once.
void Tmainform::Button3Click() {
    // A cancelled source choice ends the click before any document is opened.
    if (!image_view_->ChooseScanSource()) {
        return;
    }
    const int format = radio_items_->checkedId();
    if (format != kFormatPdf && format != kFormatPostScript) {
        return;
    }
    // Scanned pages open the document if needed and leave document_open_ true, so the next batch
    // run adds the listed files to the same document instead of starting a new one.
    if (!document_open_) {
        OpenDocument();
    }
    // The current compression index is passed so that scanned pages are compressed the same way
    // the batch run would compress them.
    image_view_->AcquirePages(format, ComboBox2->currentIndex());
}

}  // namespace vx::wizard
