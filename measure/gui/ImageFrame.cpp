#include "measure/gui/ImageFrame.h"

#include "app/LumekApp.h"
#include "app/MainNotify.h"
#include "app/gui/FileDialogs.h"
#include "imaging/PictureFiles.h"
#include "measure/PictureSaving.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The still-image window enables these toolbox buttons only.
constexpr int kStillImageButtons[] = {2008, 2009, 2010, 2011, 2014, 2016, 2017};
} // namespace

std::string& LastStillImageFolder() {
    static std::string folder;
    return folder;
}

int StillImageFirstZoom(int width, int height, int clientWidth, int clientHeight) {
    if (width <= 0 || height <= 0) return kZoomDefault;
    const int64_t w80 = int64_t(clientWidth * 0.8), h80 = int64_t(clientHeight * 0.8);
    const int64_t a = w80 * height, b = h80 * width;
    int zoom = kZoomDefault;  // the box and the picture in the same proportions: it stays
    if (a > b) zoom = int(double(int64_t(h80 * width / height)) / width * 100);
    if (a < b) zoom = int(double(int64_t(w80 * height / width)) / height * 100);
    return std::clamp(zoom, kZoomMin, kZoomMax);
}

CImageFrame::CImageFrame(CLumekApp& app, const std::string& path, QWidget* parent)
    : QWidget(parent), app_(app), path_(path) {
    // A picture that cannot be loaded leaves the window blank, whatever the
    // failed read left in the buffer; one that loads is saved as loaded and
    // shown in 8 bits per channel.
    if (!LoadImageFile(path, picture_) || !DisplayPicture(picture_, shown_)) {
        picture_.Free();
        shown_.Free();
    }
    view_ = new PictureView(ViewRules{false, false}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->picture = [this] { return &shown_; };
    view_->currentTool = [this] { return app_.CurrentTool; };
    view_->onZoomChanged = [this] {
        if (IsViewSource()) app_.ViewLink.ZoomChanged = 1;
    };
    view_->onVisibleChanged = [this] {
        if (IsViewSource()) {
            app_.ViewLink.Visible = view_->GetSourceRect();
            app_.ViewLink.PreviewState = 1;
        }
    };
}

CImageFrame::~CImageFrame() { app_.ViewLink.Withdraw(this); }

void CImageFrame::closeEvent(QCloseEvent* event) {
    app_.SendMainNotify(NotifyDisableToolBox);
    event->accept();
}

bool CImageFrame::IsViewSource() const { return app_.ViewLink.Source == static_cast<const void*>(this); }

void CImageFrame::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!firstShow_) return;
    firstShow_ = false;
    // Once the child's frame is laid out around this widget.
    QTimer::singleShot(0, this, [this] {
        QWidget* frame = parentWidget() ? parentWidget() : this;
        QWidget* client = frame->parentWidget();
        FirstShow(client ? client->size() : QSize(1000, 800));
    });
}

void CImageFrame::FirstShow(QSize client) {
    firstShow_ = false;
    if (shown_.IsEmpty()) return;
    view_->SetZoom(StillImageFirstZoom(shown_.Width(), shown_.Height(), client.width(), client.height()));
    FitWindow(-2, -2);
    view_->UpdateScrollBars();
}

void CImageFrame::OnActivated() {
    PublishViewLink();
    for (int i = 0; i < kToolButtonCount; ++i) app_.ToolButtonState[i] = 0;
    for (int id : kStillImageButtons) app_.ToolButtonState[id - kToolButtonFirst] = 1;
    app_.SendMainNotify(NotifyApplyButtonStates);
}

void CImageFrame::SetZoom(int zoom) { view_->SetZoom(zoom); }

void CImageFrame::Refresh() { view_->ScrollToPicture(app_.ViewLink.Visible.left, app_.ViewLink.Visible.top); }

void CImageFrame::FitWindow(int width, int height) { view_->FitWindow(*this, width, height); }

void CImageFrame::PublishViewLink() {
    ViewLink& v = app_.ViewLink;
    if (!v.NavigatorShown) return;
    v.Preview = std::make_shared<const ImageBuffer>(shown_);
    v.Source = this;
    v.Visible = view_->GetSourceRect();
    v.Zoom = view_->ZoomField();
    v.PreviewState = 1;
    v.ZoomChanged = 1;
    v.PlayControls = -1;
    v.FrameCount = v.FramePos = v.Speed = nullptr;
}

std::string CImageFrame::Proposal() const {
    std::string& folder = LastStillImageFolder();
    if (folder.empty()) folder = app_.DocumentsFolder + "Image";
    return folder + "/" + pyr::FileTimeStamp(pyr::LocalTimeNow());
}

bool CImageFrame::SaveAs(const std::string& chosen, int filterIndex) {
    // A picture filter gives the extension; with the raw-image and CSV
    // filters the name stays as chosen, and only a picture's extension writes
    // (a still image holds no temperatures).
    const bool pictureFilter = filterIndex >= 1 && filterIndex <= kPictureKindCount;
    const std::string path = pictureFilter ? WithSaveExtension(chosen, filterIndex - 1) : chosen;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) LastStillImageFolder() = path.substr(0, slash);
    // A file of the name written, other than the one the dialog asked about,
    // is replaced only when the operator says so; No writes nothing.
    if (!MayWriteChosenFile(this, app_.LoadString(kSaveTitleId), chosen, path)) return false;
    if (!picture_.IsEmpty() && SaveImageFile(path, picture_, kSavedJpegQuality) > 0) return true;
    // Told without waiting for an answer.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QString::fromStdString(app_.LoadString(kSaveFailedId) + "\n" + path),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void CImageFrame::OnSaveAs() {
    std::string path = Proposal();
    int filter = 0;
    if (ShowFileDialog(this, &path, app_.LoadString(kSaveTitleId), app_.LoadString(kSaveFilterId), 0, "bmp",
                       &filter) != 1)
        return;
    SaveAs(path, filter);
}
