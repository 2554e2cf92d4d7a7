/*
 * Builds the about dialog with a label that acts as a hover-highlighted link and opens the
 * language's page on a left click. Hover follows two routes. The event filter on the link label
 * catches enter, move and leave, and the dialog's own mouse moves clear the highlight when the
 * pointer is off the label; both the label and the dialog track the mouse with no button held. A
 * click goes to the opener set by SetOpener when there is one, otherwise to the desktop services.
 */
#include "app/gui/AboutDlg.h"
#include "app/gui/OneSizeWindow.h"

#include "app/Language.h"
#include "app/LumekApp.h"
#include "app/gui/ToolBarArt.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr uint32_t kCaptionId = 0;
constexpr uint32_t kSecondLineId = 9201;
constexpr int kIconSize = 32;
// Addresses of our own pages.
const char* const kJapanesePage = "https://www.example.com/pyravelle/ja/";
const char* const kEnglishPage = "https://www.example.com/pyravelle/en/";

// Gives empty text when no application object exists, so the dialog can be built without one.
QString Text(uint32_t control) {
    return TheApp() ? QString::fromStdString(TheApp()->LoadDialogText(CAboutDlg::kDialogId, control)) : QString();
}

// Falls back to Japanese when there is no application object, which selects the Japanese page.
int AppLanguage() { return TheApp() ? TheApp()->Language : kLanguageJapanese; }

} // namespace

CAboutDlg::CAboutDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(Text(kCaptionId));
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(kIconSize, kIconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* name = new QLabel(QString::fromLatin1(kVersionText), this);
    auto* second = new QLabel(Text(kSecondLineId), this);
    link_ = new QLabel(LinkUrl(AppLanguage()).toString(), this);
    // Tracking lets the label send moves with no button down, and the filter turns these into
    // hover.
    link_->setMouseTracking(true);
    link_->installEventFilter(this);
    // Applies the blue, plain style before the dialog is first shown.
    SetHover(false);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(second);
    texts->addWidget(link_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setMouseTracking(true);
    // Fixed to the laid-out size so the dialog cannot be resized.
    setFixedSize(sizeHint());
    KeepOneSize(this);
}

QUrl CAboutDlg::LinkUrl(int language) {
    return QUrl(QString::fromLatin1(language == kLanguageJapanese ? kJapanesePage : kEnglishPage));
}

void CAboutDlg::SetHover(bool on) {
    hover_ = on;
    QFont font = link_->font();
    font.setUnderline(on);
    link_->setFont(font);
    QPalette palette = link_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(on ? kHoverColour : kLinkColour));
    link_->setPalette(palette);
    link_->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link_) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            if (!hover_) SetHover(true);
            break;
        case QEvent::Leave:
            if (hover_) SetHover(false);
            break;
        case QEvent::MouseButtonRelease:
            // Opens only when the left button is released over the label, so a press dragged off
            // it does nothing.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                link_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
                const QUrl url = LinkUrl(AppLanguage());
                if (opener_)
                    opener_(url);
                else
                    QDesktopServices::openUrl(url);
            }
            break;
        default:
            break;
        }
    }
    // The base filter still runs, so the label gets every event.
    return QDialog::eventFilter(watched, event);
}

void CAboutDlg::mouseMoveEvent(QMouseEvent* event) {
    // Over the dialog, off the link: the link goes back to blue.
    const bool inside = link_->geometry().contains(event->position().toPoint());
    if (inside != hover_) SetHover(inside);
    QDialog::mouseMoveEvent(event);
}
