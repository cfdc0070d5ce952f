#pragma once

#include <QDialog>
#include <QTimer>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace vx::wizard {

// The about window: black, yellow texts, a link to the maker's web address. It closes by itself
// four seconds after it is shown, or when it, its panel or its close button is clicked. As the
// start-up splash its close button is hidden.
class TfrmSplash : public QDialog {
    Q_OBJECT
public:
    // Opens a web address through the desktop; replaced by tests.
    using OpenUrlFunction = std::function<bool(const QUrl&)>;

    explicit TfrmSplash(QWidget* parent = nullptr);

    void SetCloseButtonVisible(bool visible);
    void SetOpenUrl(OpenUrlFunction open_url) { open_url_ = std::move(open_url); }
    QTimer& CloseTimer() { return timer_; }

    static QUrl WebAddress();

    // Clicking the link label.
    void LinkLabelClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer timer_;
    QPushButton* close_button_ = nullptr;
    QLabel* link_label_ = nullptr;
    OpenUrlFunction open_url_;
};

}  // namespace vx::wizard
