// The thumbnail browser tool window: the folder tree on its left and a grid
// of the folder's pictures, recordings and raw images with their names on the
// right. The loader thread (measure/ThumbnailList.h) makes the thumbnails one
// at a time from the folder's cache or the files; a double click opens a file
// like a file dropped on the main window.
//
// Threading: the window lives on the user-interface thread. The loader thread
// only asks for repaints and scroll bar updates through queued calls and never
// waits for this thread, and this thread never waits for a thumbnail being
// made: a folder change replaces the list at once (the step under way for the
// folder left gives up its read and drops its result), and closing the window
// stops the loader, which ends by itself (it holds the list shared).
#pragma once

#include "app/gui/WindowCreators.h"
#include "measure/ThumbnailList.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QScrollBar;
class ShellFolderBrowser;

class CWndThumbnail : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kTitleId = 5501;
    static constexpr int kInitialWidth = 935;
    static constexpr int kInitialHeight = 255;
    static constexpr int kTreeWidth = 200;
    static constexpr int kGridLeft = 210;
    // Cell spacing of the grid.
    static constexpr int kColumnGap = 10;
    static constexpr int kColumnSlack = 6;
    static constexpr int kRowGap = 10;
    static constexpr int kGridRightMargin = 24;
    static constexpr int kCellInset = 6;
    static constexpr int kGridTop = 10;
    // Page up and page down move the grid by this many rows.
    static constexpr int kPageRows = 2;

    using OpenFile = std::function<void(const std::string& path)>;

    // A tool window owned by owner, listing startFolder (ending with '/'; the
    // documents folder's "Image" folder in the program). open is called with
    // the path of a double-clicked file.
    CWndThumbnail(QWidget* owner, const std::string& startFolder, OpenFile open);
    ~CWndThumbnail() override;

    // The listed folder, ending with '/'.
    const std::string& Folder() const { return folder_; }
    ShellFolderBrowser* Tree() const { return tree_; }
    QScrollBar* ScrollBar() const { return scroll_; }
    ThumbnailList& List() { return *list_; }
    ThumbnailLoader& Loader() { return loader_; }

    // Grid geometry in window pixels.
    int Columns() const;
    int Rows() const;
    QRect CellRect(int index) const;
    // The item under a point, or -1.
    int HitTest(const QPoint& point) const;
    // Opens the item at index as a double click does.
    void OpenItem(int index);
    // Recomputes the scroll bar from the item count and the grid.
    void UpdateScrollBar();
    // Lists the tree's selected folder (the folder-changed notification).
    void OnFolderChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The grid rectangle: the client area right of the tree, less the scroll bar.
    QRect GridRect() const;
    void ListFolder(const std::string& folder);
    void PublishVisibleRange();
    void ShowCursorAt(const QPoint& point);

    ShellFolderBrowser* tree_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    std::string folder_;
    OpenFile open_;
    std::shared_ptr<ThumbnailList> list_ = std::make_shared<ThumbnailList>();
    ThumbnailLoader loader_{list_};
    // Item positions in view, read by the loader thread to decide on a repaint.
    std::atomic<int> firstVisible_{0};
    std::atomic<int> lastVisible_{-1};
};

// Registers the thumbnail window's creator: it opens files through the main
// window's OpenFileByPath and starts in the documents folder's "Image".
void AddThumbnailCreator(WindowCreators& creators);
