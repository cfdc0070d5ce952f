/*
 * Builds the about and start-up dialog from hand-placed child widgets on a black frame, and
 * decides how it closes. The constructor lays out the picture, the yellow labels, a separator and
 * the close button, then sets up a single-shot timer that showEvent starts on every show. The
 * timer's timeout, the close button and any mouse release filtered from the panel all call accept.
 * The one exception is a release on the link label, which calls the replaceable open_url_ function
 * with WebAddress and leaves the dialog open.
 */
#include "app/wizard/splash.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/wizard/program_icon.h"

namespace vx::wizard {
namespace {

// Fixed client size in pixels. The child geometries below are placed against it; the close button,
// for example, sits at (351 - 91, 208 - 37) = (260, 171).
constexpr int kClientWidth = 351;
constexpr int kClientHeight = 208;
constexpr int kCloseAfterMs = 4000;

// Tahoma where it is installed, otherwise the desktop's sans-serif font.
QFont AboutFont(int pixel_size, bool bold) {
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                     ? QFont(QStringLiteral("Tahoma"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Pixel size rather than point size keeps the text inside the fixed-pixel label rectangles
    // whatever the screen's resolution.
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

QLabel* YellowLabel(QWidget* parent, const QString& text, const QRect& geometry, int pixel_size,
                    bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setFont(AboutFont(pixel_size, bold));
    label->setStyleSheet(QStringLiteral("color: #ffff00; background: transparent;"));
    // Plain text, so a label string is never interpreted as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

TfrmSplash::TfrmSplash(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Vellumex"));
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    // The dialog's own window colour is set black as well as the panel's, so no other colour shows
    // behind or around the panel.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 0, kClientWidth, kClientHeight);
    panel->setAutoFillBackground(true);
    panel->setPalette(black);
    // The dialog watches the panel. Mouse releases that the plain labels do not take reach the
    // panel, so clicking its empty area or a text closes the dialog through eventFilter.
    panel->installEventFilter(this);

    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(16, 16, 33, 33);
    picture->setPixmap(ProgramPixmap(33));

    auto* product =
        YellowLabel(panel, QStringLiteral("Vellumex"), QRect(64, 14, 270, 20), 13, true);
    product->setObjectName(QStringLiteral("ProductName"));
    auto* version = YellowLabel(panel, QStringLiteral("Version 2.0.1"), QRect(64, 36, 270, 18), 11);
    version->setObjectName(QStringLiteral("Version"));

    auto* bevel = new QFrame(panel);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setGeometry(16, 62, kClientWidth - 32, 2);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setStyleSheet(QStringLiteral("color: #808000;"));

    auto* rights = YellowLabel(
        panel,
        QStringLiteral("Copyright \u00a9 2026 the Vellumex developers. All rights reserved."),
        QRect(16, 76, kClientWidth - 32, 36), 11);
    rights->setObjectName(QStringLiteral("Copyright"));
    rights->setWordWrap(true);

    // The link shows the same address that LinkLabelClick opens, so the text and the target cannot
    // differ.
    link_label_ = YellowLabel(panel, WebAddress().toString(), QRect(16, 124, 250, 18), 11);
    link_label_->setObjectName(QStringLiteral("LinkLabel"));
    QFont link_font = link_label_->font();
    link_font.setUnderline(true);
    link_label_->setFont(link_font);
    link_label_->setCursor(Qt::PointingHandCursor);
    // The link label gets its own filter entry so eventFilter can tell it apart from the panel.
    // Its release is consumed there and never reaches the panel's close path.
    link_label_->installEventFilter(this);

    // The text goes through translate under the TfrmSplash context, so an installed translation
    // can replace it.
    close_button_ = new QPushButton(QCoreApplication::translate("TfrmSplash", "关闭"), panel);
    close_button_->setObjectName(QStringLiteral("btnClose"));
    close_button_->setGeometry(kClientWidth - 91, kClientHeight - 37, 75, 25);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);

    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(kCloseAfterMs);
    // Single-shot: the timer fires once per start. Because showEvent restarts it, a dialog shown
    // again gets the full delay anew.
    timer_.setSingleShot(true);
    // The timeout calls accept, so a modal exec returns on its own when nobody clicks.
    connect(&timer_, &QTimer::timeout, this, &QDialog::accept);
}

QUrl TfrmSplash::WebAddress() { return QUrl(QStringLiteral("https://vellumex.example.org/")); }

void TfrmSplash::SetCloseButtonVisible(bool visible) { close_button_->setVisible(visible); }

void TfrmSplash::LinkLabelClick() { open_url_(WebAddress()); }

void TfrmSplash::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The delay counts from each appearance, not from construction. A caller that shortens the
    // interval before showing, as the wizard's tests do, gets that shorter delay.
    timer_.start();
}

bool TfrmSplash::eventFilter(QObject* watched, QEvent* event) {
    // Only the release is acted on; presses fall through to the base class, so one click triggers
    // exactly one action.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == link_label_) {
            LinkLabelClick();
        } else {
            accept();
        }
        // Returning true marks the release as handled, so it goes no further, whether it opened
        // the link or closed the dialog.
        return true;
    }
    // Every other event type on the watched widgets keeps its normal handling.
    return QDialog::eventFilter(watched, event);
}

}  // namespace vx::wizard
