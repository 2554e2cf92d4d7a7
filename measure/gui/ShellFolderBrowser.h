// The folder tree on the left of the thumbnail window: the home folder and the
// file system's root, each branch listed the first time it is opened, hidden
// folders included (a folder without subfolders loses its expander then), a
// small context menu
// (open in the file manager, copy the path, list the branch again), and the
// folderChanged signal after every change of the selected folder, with Path()
// already updated. A right click only asks for the menu: it selects nothing
// (the listed folder stays), and the menu opens on an item's label, not on
// its icon, and not on the two roots.
//
// Threading: user-interface thread only.
#pragma once

#include <QTreeWidget>

#include <string>

class ShellFolderBrowser : public QTreeWidget {
    Q_OBJECT
public:
    // Language strings of the context menu.
    static constexpr uint32_t kOpenInFileManagerId = 5531;
    static constexpr uint32_t kCopyPathId = 5532;
    static constexpr uint32_t kRefreshId = 5533;

    explicit ShellFolderBrowser(QWidget* parent = nullptr);

    // Selects the folder at path (an absolute path, with or without a
    // trailing '/'), opening every level above it. False, with nothing
    // changed, when a level does not exist.
    bool SelectPath(const std::string& path);
    // The selected folder's path without a trailing '/' ("/" for the root);
    // empty before the first selection.
    const std::string& Path() const { return path_; }
    // The folder an item stands for.
    static std::string ItemPath(const QTreeWidgetItem* item);
    // Folder listings made so far (each branch is listed once).
    int ListingCount() const { return listings_; }
    // The context menu's actions for an item (tests run them without a menu).
    void OpenInFileManager(const QTreeWidgetItem* item);
    void CopyPath(const QTreeWidgetItem* item);
    void Refresh(QTreeWidgetItem* item);

    // Whether a viewport position lies on the label of an item (right of its icon).
    bool OnItemLabel(const QTreeWidgetItem* item, const QPoint& pos) const;

signals:
    void folderChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QTreeWidgetItem* AddFolder(QTreeWidgetItem* parent, const QString& text, const QString& path);
    // Lists an item's subfolders unless it was listed before.
    void ListChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* FindChild(QTreeWidgetItem* item, const QString& name);
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    void OnContextMenu(const QPoint& pos);

    std::string path_;
    int listings_ = 0;
};
