/*
 * Shows a tool window with the folder tree on the left and a self-painted grid of the selected
 * folder's items on the right. A folder selection reaches ListFolder, which rescans the shared
 * ThumbnailList, resets scrolling and resumes the loader. The loader's thread reports through
 * callbacks that post queued calls back to this thread, and it reads the atomic visible range to
 * skip repaints for cells out of view. The scroll bar counts rows, so grid geometry, hit tests and
 * the visible range all come from Columns, Rows and the bar's value. The list's mutex is held
 * wherever its items are read. The creator at the end wraps the window as a tool window of the
 * main frame.
 */
#include "measure/gui/ThumbnailWindow.h"

#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "measure/gui/ShellFolderBrowser.h"
#include "platform/Text.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kW = kThumbnailWidth;
constexpr int kH = kThumbnailHeight;

// A 24-bit image buffer (bottom-up rows, blue, green, red) as a top-down picture.
QImage ToQImage(const ImageBuffer& b) {
    // Only non-empty 24-bit buffers are converted; anything else gives a null image.
    if (b.IsEmpty() || b.Bpp() != 24) return QImage();
    // The view wraps the buffer's pixels without copying; mirrored() returns a new image that owns
    // its data, so the result outlives the buffer.
    const QImage view(b.Pixels(), b.Width(), b.Height(), b.Stride(), QImage::Format_BGR888);
    return view.mirrored(false, true);
}

std::string WithSlash(std::string path) {
    // E.g. "/a" becomes "/a/", "/a/" is kept, and an empty path becomes "/". Folder keys are
    // compared in this form.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

} // namespace

CWndThumbnail::CWndThumbnail(QWidget* owner, const std::string& startFolder, OpenFile open)
    : QWidget(owner, Qt::Tool), open_(std::move(open)) {
    setWindowTitle(QString::fromStdString(LoadLangString(kTitleId)));
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The window background takes the same Midlight colour that paintEvent fills the cells with.
    pal.setColor(QPalette::Window, pal.color(QPalette::Midlight));
    setPalette(pal);
    resize(kInitialWidth, kInitialHeight);

    tree_ = new ShellFolderBrowser(this);
    tree_->setGeometry(0, 0, kTreeWidth, height());
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setSingleStep(1);
    // Hidden until UpdateScrollBar finds more items than cells.
    scroll_->hide();
    // Scrolling republishes the visible range, so the loader's repaint filter follows the view.
    connect(scroll_, &QScrollBar::valueChanged, this, [this] {
        PublishVisibleRange();
        update();
    });
    // The bar's page is the visible rows (the size of its handle), but a page
    // step moves two rows.
    connect(scroll_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // On actionTriggered, value() still holds the position from before the page step, so
        // setting the slider here moves it kPageRows from there instead of a full page.
        if (action == QAbstractSlider::SliderPageStepAdd) scroll_->setSliderPosition(scroll_->value() + kPageRows);
        if (action == QAbstractSlider::SliderPageStepSub) scroll_->setSliderPosition(scroll_->value() - kPageRows);
    });

    ThumbnailLoader::Callbacks callbacks;
    callbacks.thumbnailMade = [this](int32_t position) {
        // Runs on the loader thread and reads only the atomics; thumbnails outside the published
        // range cause no repaint.
        if (position < firstVisible_.load() || position > lastVisible_.load()) return;
        // Queued with this as context, so the repaint runs later on the window's thread.
        QMetaObject::invokeMethod(this, [this] { update(GridRect()); }, Qt::QueuedConnection);
    };
    callbacks.listChanged = [this] {
        // A changed list alters the row count, so the bar is recomputed and the grid repainted on
        // the window's thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                UpdateScrollBar();
                update();
            },
            Qt::QueuedConnection);
    };
    loader_.Start(std::move(callbacks));

    // The start folder, else the home folder when it cannot be shown.
    if (tree_->SelectPath(startFolder) || tree_->SelectPath(QDir::homePath().toStdString()))
        ListFolder(WithSlash(tree_->Path()));
    // Connected only after the first selection, so the signals from the SelectPath calls above
    // reach no slot and the folder is listed once. Queued, so listing runs after the tree has
    // finished handling the change.
    connect(tree_, &ShellFolderBrowser::folderChanged, this, &CWndThumbnail::OnFolderChanged, Qt::QueuedConnection);
}

// Neither waits for the loader: a thumbnail being made for the folder left is
// given up and dropped by the loader itself.
CWndThumbnail::~CWndThumbnail() {
    loader_.Stop();
    list_->Clear();  // the thumbnails go here; the loader keeps only the empty list
}

void CWndThumbnail::ListFolder(const std::string& folder) {
    // Set first: OnFolderChanged compares against it to skip a repeated selection.
    folder_ = folder;
    // A new listing: the loader opens the folder's cache at its next step.
    if (list_->ScanFolderImages(folder_) > 0) list_->Sort();
    // A new folder starts at the top row.
    scroll_->setValue(0);
    loader_.Resume(ThumbnailLoader::kStepPauseMs);
    UpdateScrollBar();
    update();
}

void CWndThumbnail::OnFolderChanged() {
    const std::string folder = WithSlash(tree_->Path());
    if (folder == folder_) return;
    ListFolder(folder);
}

QRect CWndThumbnail::GridRect() const {
    // The bar's width is taken off only while it is visible, so Columns and Rows change when it
    // appears.
    const int right = width() - (scroll_->isVisible() ? scroll_->width() : 0);
    return QRect(QPoint(kGridLeft, 0), QPoint(right - 1, height() - 1));
}

int CWndThumbnail::Columns() const {
    const QRect g = GridRect();
    // The width minus the right margin, divided by the column pitch kW + kColumnSlack and rounded
    // down; 0 when the window is narrower than one column.
    return std::max(0, (g.right() + 1 - g.left() - kGridRightMargin) / (kW + kColumnSlack));
}

int CWndThumbnail::Rows() const {
    const QRect g = GridRect();
    // The height below kGridTop divided by kH + kRowGap and rounded down, never below 0.
    return std::max(0, (g.bottom() + 1 - g.top() - kGridTop) / (kH + kRowGap));
}

QRect CWndThumbnail::CellRect(int index) const {
    // At least one column, so the index arithmetic never divides by zero.
    const int columns = std::max(1, Columns());
    const int x = kGridLeft + (index % columns) * (kW + kColumnGap) + kCellInset;
    // Rows above the scrolled-to row get negative y and fall outside the window.
    const int y = (index / columns - scroll_->value()) * (kH + kRowGap) + kGridTop;
    return QRect(x, y, kW, kH);
}

int CWndThumbnail::HitTest(const QPoint& point) const {
    const int columns = Columns(), rows = Rows();
    if (columns <= 0 || rows <= 0) return -1;
    // Index of the first item in the top visible row.
    const int first = columns * scroll_->value();
    // The loader thread changes the list, so the count and the cells are read under its mutex.
    std::lock_guard lock(list_->Mutex());
    const int count = list_->Count();
    // Checks only cells that are both visible and filled.
    for (int i = first; i < first + columns * rows && i < count; ++i)
        if (CellRect(i).contains(point)) return i;
    return -1;
}

void CWndThumbnail::OpenItem(int index) {
    std::string path;
    {
        // Only the path is copied under the lock; open_ runs after the lock is released, so the
        // loader thread is not held up by it.
        std::lock_guard lock(list_->Mutex());
        if (const ThumbnailItem* item = list_->ItemAt(index)) path = item->path;
    }
    if (!path.empty() && open_) open_(path);
}

void CWndThumbnail::UpdateScrollBar() {
    int count;
    {
        std::lock_guard lock(list_->Mutex());
        count = list_->Count();
    }
    // The bar narrows the grid, so it is decided with it shown.
    auto fits = [&] {
        const int cells = Columns() * Rows();
        return cells <= 0 || count <= cells;
    };
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    scroll_->setGeometry(width() - extent, 0, extent, height());
    // Hidden before fits() runs, so the grid is measured at full width; the range is then computed
    // with the bar shown.
    scroll_->hide();
    if (!fits()) {
        scroll_->show();
        const int columns = std::max(1, Columns()), rows = std::max(1, Rows());
        // Rows needed, rounded up: 25 items in 4 columns make 7 rows, and with 2 visible rows the
        // range is 0 to 5 with a page of 2.
        const int lines = (count + columns - 1) / columns;
        scroll_->setRange(0, std::max(0, lines - rows));
        scroll_->setPageStep(rows);
    } else {
        scroll_->setRange(0, 0);
    }
    // Bar visibility may have changed the columns and rows, so the loader gets a fresh range.
    PublishVisibleRange();
}

void CWndThumbnail::PublishVisibleRange() {
    const int columns = Columns(), rows = Rows();
    firstVisible_ = columns * scroll_->value();
    // Item index at the start of the row just below the view.
    lastVisible_ = columns * (scroll_->value() + rows);
}

void CWndThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor light = pal.color(QPalette::Midlight);
    const int columns = Columns(), rows = Rows();
    // A window with no room for one cell paints nothing.
    if (columns <= 0 || rows <= 0) return;
    const int first = columns * scroll_->value();
    const QFontMetrics metrics(font());
    std::lock_guard lock(list_->Mutex());
    const int count = list_->Count();
    // All visible cells get a frame and fill, even those past the last item.
    for (int i = first; i < first + columns * rows; ++i) {
        const QRect cell = CellRect(i);
        // A sunken edge one pixel wide around the cell, two pixels out.
        const QRect edge = cell.adjusted(-2, -2, 1, 1);
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawLine(edge.topLeft(), edge.topRight());
        painter.drawLine(edge.topLeft(), edge.bottomLeft());
        // Dark top and left edges, light bottom and right edges.
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(edge.bottomLeft(), edge.bottomRight());
        painter.drawLine(edge.topRight(), edge.bottomRight());
        painter.fillRect(cell, light);
        // Cells past the count keep only their frame and fill.
        if (i >= count) continue;
        const ThumbnailItem* item = list_->ItemAt(i);
        painter.save();
        // Clipping keeps the picture and a long name inside the cell.
        painter.setClipRect(cell);
        if (item->hasThumbnail) painter.drawImage(cell.topLeft(), ToQImage(item->thumbnail));
        // The name on a white band at the bottom, centred (its start kept in the cell).
        const QString name = QString::fromStdString(pyr::Utf16ToUtf8(item->name));
        const int tw = metrics.horizontalAdvance(name), th = metrics.height();
        // When the name is wider than kW, the offset clamps to 0, so the text starts at the cell's
        // left edge and the clip cuts its end.
        const QRect band(cell.left() + std::max(0, (kW - tw) / 2), cell.top() + kH - th, tw, th);
        painter.fillRect(band, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.restore();
    }
}

void CWndThumbnail::resizeEvent(QResizeEvent*) {
    // The tree keeps its fixed width and follows the window's height.
    tree_->setGeometry(0, 0, kTreeWidth, height());
    UpdateScrollBar();
    update();
}

void CWndThumbnail::ShowCursorAt(const QPoint& point) {
    // The open hand marks a position over an item.
    if (HitTest(point) >= 0)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void CWndThumbnail::mouseMoveEvent(QMouseEvent* event) { ShowCursorAt(event->position().toPoint()); }

void CWndThumbnail::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) ShowCursorAt(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CWndThumbnail::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only a left double click opens an item.
    if (event->button() != Qt::LeftButton) return;
    const int index = HitTest(event->position().toPoint());
    if (index >= 0) OpenItem(index);
}

void CWndThumbnail::wheelEvent(QWheelEvent* event) {
    // The wheel does nothing while every item fits.
    if (!scroll_->isVisible()) return;
    // One notch (120 units) scrolls one row, and turning away from the user scrolls up. Deltas
    // under 120 truncate to 0.
    const int steps = event->angleDelta().y() / 120;
    scroll_->setValue(scroll_->value() - steps);
}

// ---------------------------------------------------------------------------
// The main window's tool

namespace {

// Owns the thumbnail window and exposes it as the main window's tool.
class ThumbnailTool final : public ToolWindow {
public:
    ThumbnailTool(QWidget* owner, const std::string& start, CWndThumbnail::OpenFile open)
        : window_(std::make_unique<CWndThumbnail>(owner, start, std::move(open))) {}
    QWidget* Widget() override { return window_.get(); }

private:
    std::unique_ptr<CWndThumbnail> window_;
};

} // namespace

void AddThumbnailCreator(WindowCreators& creators) {
    creators.thumbnail = [](QWidget* owner) -> std::unique_ptr<ToolWindow> {
        // A null cast, when owner is not the main frame, leaves the open callback doing nothing.
        auto* frame = dynamic_cast<CMainFrame*>(owner);
        CWndThumbnail::OpenFile open = [frame](const std::string& path) {
            if (frame) frame->OpenFileByPath(path);
        };
        // Without the application, start becomes the relative "Image/", which SelectPath rejects,
        // so the window falls back to the home folder.
        const std::string documents = TheApp() ? TheApp()->DocumentsFolder : std::string();
        std::string start = documents + "Image/";
        // Falls back to the documents folder itself when it has no "Image" folder.
        if (!QDir(QString::fromStdString(start)).exists()) start = documents;
        return std::make_unique<ThumbnailTool>(owner, start, std::move(open));
    };
}
