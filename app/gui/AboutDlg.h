// The about box: the program's icon, name and version, a second line and the
// maker's web address as a link that turns red and underlined, with the hand
// pointer, while the pointer is over it. A click opens the page of the
// current language in the system's web browser.
//
// Threading: user-interface thread only.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 100;
    static constexpr uint32_t kLinkId = 171;
    static constexpr const char* kVersionText = "Pyravelle Version 1.365";
    // Colours of the link text.
    static constexpr QRgb kLinkColour = 0xff0000ff;   // blue
    static constexpr QRgb kHoverColour = 0xffff0000;  // red

    explicit CAboutDlg(QWidget* owner = nullptr);

    // The page the link opens for a language (0 Japanese, else the English page).
    static QUrl LinkUrl(int language);
    QLabel* Link() const { return link_; }
    bool Hover() const { return hover_; }
    // Where a click sends the address (default: the system's web browser;
    // a failure is not reported).
    void SetOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void SetHover(bool on);

    QLabel* link_ = nullptr;
    bool hover_ = false;
    std::function<void(const QUrl&)> opener_;
};
