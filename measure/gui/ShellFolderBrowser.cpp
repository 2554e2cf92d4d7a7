/*
 * Shows a folder tree with two roots, the home folder and "/", where each item stores its absolute
 * path and a flag saying whether its subfolders were read. A branch is read only when it is first
 * expanded or when SelectPath walks through it, and Refresh drops its children so they are read
 * again. Making an item current, by click or through SelectPath, stores its path and then emits
 * folderChanged. Right mouse buttons bypass the tree's own handling, and the context menu's three
 * actions are public so they can also run without the menu.
 */
#include "measure/gui/ShellFolderBrowser.h"

#include "app/LumekApp.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleOptionViewItem>
#include <QStyle>
#include <QUrl>

namespace {

// The item's absolute path, as given to AddFolder; ItemPath, SelectPath and the menu actions read
// it back from here.
constexpr int kPathRole = Qt::UserRole;
// True once the item's subfolders were read; ListChildren checks it so a branch is read once until
// Refresh clears it.
constexpr int kListedRole = Qt::UserRole + 1;

QString Text(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// Shows the wait cursor while it lives.
struct WaitCursor {
    // The override cursor is pushed here and popped in the destructor, so it is restored on every
    // return from the scope.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

ShellFolderBrowser::ShellFolderBrowser(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);

    const QString home = QDir::homePath();
    // When the home folder is "/", dirName() is empty, so the full path becomes the label.
    AddFolder(nullptr, QDir(home).dirName().isEmpty() ? home : QDir(home).dirName(), home);
    // SelectPath relies on this order: top-level item 0 is home and item 1 is the root.
    AddFolder(nullptr, QStringLiteral("/"), QStringLiteral("/"));

    // Expanding an item reads its subfolders on first use; later expansions return at once because
    // of the listed flag.
    connect(this, &QTreeWidget::itemExpanded, this, &ShellFolderBrowser::ListChildren);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
    connect(this, &QWidget::customContextMenuRequested, this, &ShellFolderBrowser::OnContextMenu);
}

QTreeWidgetItem* ShellFolderBrowser::AddFolder(QTreeWidgetItem* parent, const QString& text, const QString& path) {
    // A null parent makes the item top-level in this tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, text);
    item->setData(0, kPathRole, path);
    item->setData(0, kListedRole, false);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    // A folder that was never read shows an expander even with no children, so the user can open
    // it and trigger the read.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);  // until listed
    return item;
}

std::string ShellFolderBrowser::ItemPath(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

void ShellFolderBrowser::ListChildren(QTreeWidgetItem* item) {
    // Null items and items already read are left alone, so repeated expansion costs nothing.
    if (!item || item->data(0, kListedRole).toBool()) return;
    const QString path = item->data(0, kPathRole).toString();
    const QDir dir(path);
    // The listed flag stays false here, so a later expand or SelectPath tries the folder again.
    if (!dir.isReadable()) return;  // keeps its expander and stays empty
    WaitCursor wait;
    // Set before the children are added, so every later call for this item returns at the check
    // above.
    item->setData(0, kListedRole, true);
    ++listings_;
    // Hidden folders too, so a folder below one can be reached and selected.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                                    QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& f : folders) AddFolder(item, f.fileName(), f.absoluteFilePath());
    // Now that the children are known, a folder without subfolders loses its expander.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QTreeWidgetItem* ShellFolderBrowser::FindChild(QTreeWidgetItem* item, const QString& name) {
    // Reads the level first, so a deep path is read one level at a time, each level only once.
    // Names are compared exactly and the first match wins.
    ListChildren(item);
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
}

bool ShellFolderBrowser::SelectPath(const std::string& pathText) {
    // cleanPath drops a trailing '/', doubled slashes, "." and resolvable "..", e.g.
    // "/home/u/a/../b/" becomes "/home/u/b".
    const QString path = QDir::cleanPath(QString::fromStdString(pathText));
    if (!QDir::isAbsolutePath(path)) return false;
    // Under the home folder the walk starts there, else at the root.
    QTreeWidgetItem* home = topLevelItem(0);
    const QString homePath = home->data(0, kPathRole).toString();
    QTreeWidgetItem* at = topLevelItem(1);
    QString rest = path;
    // The added '/' keeps a sibling such as "/home/user2" from counting as under "/home/user".
    if (path == homePath || path.startsWith(homePath + QLatin1Char('/'))) {
        at = home;
        // E.g. home "/home/u" and path "/home/u/Pictures/x" give rest "/Pictures/x", walked as
        // "Pictures" then "x". With path equal to home or "/", nothing is walked.
        rest = path.mid(homePath.size());
    }
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QTreeWidgetItem* next = FindChild(at, part);
        // The current item and expansion are untouched on failure, though the levels already
        // walked stay read.
        if (!next) return false;
        at = next;
    }
    // Expanding the ancestors fires itemExpanded, but they were read during the walk, so nothing
    // is read twice.
    for (QTreeWidgetItem* up = at->parent(); up; up = up->parent()) up->setExpanded(true);
    // This emits currentItemChanged only when the item differs, and that leads to
    // OnCurrentItemChanged and folderChanged.
    setCurrentItem(at);
    scrollToItem(at);
    return true;
}

void ShellFolderBrowser::OnCurrentItemChanged(QTreeWidgetItem* current) {
    // A null current item keeps the previous path and emits nothing.
    if (!current) return;
    const std::string path = ItemPath(current);
    // Stored before the signal, so receivers calling Path() see the new folder.
    path_ = path;
    emit folderChanged();
}

void ShellFolderBrowser::OpenInFileManager(const QTreeWidgetItem* item) {
    // Hands a file URL of the folder to the desktop's default handler.
    if (item) QDesktopServices::openUrl(QUrl::fromLocalFile(item->data(0, kPathRole).toString()));
}

void ShellFolderBrowser::CopyPath(const QTreeWidgetItem* item) {
    if (item) QGuiApplication::clipboard()->setText(item->data(0, kPathRole).toString());
}

void ShellFolderBrowser::Refresh(QTreeWidgetItem* item) {
    if (!item) return;
    // The expanded state is remembered because an open branch must be read again at once to stay
    // filled.
    const bool open = item->isExpanded();
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    // takeChildren detaches the items and qDeleteAll frees them, since the tree no longer owns
    // them.
    qDeleteAll(children);
    item->setData(0, kListedRole, false);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // A closed branch is read again on its next expand.
    if (open) ListChildren(item);
}

// Builds the same style option the view paints the row with and asks the style where the text
// goes. pos is in viewport coordinates, like visualRect.
bool ShellFolderBrowser::OnItemLabel(const QTreeWidgetItem* item, const QPoint& pos) const {
    if (!item) return false;
    const QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.index = index;
    option.text = item->text(0);
    option.icon = item->icon(0);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    const QRect label = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    // True only inside the row and at or right of the text's left edge, so a click on the icon or
    // the indentation counts as off the label.
    return option.rect.contains(pos) && pos.x() >= label.left();
}

// The right button only asks for the context menu: the selection, and so the
// listed folder, stay as they are.
void ShellFolderBrowser::mousePressEvent(QMouseEvent* event) {
    // Accepting without calling the base keeps the right button from changing the current item;
    // the menu still arrives through customContextMenuRequested.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void ShellFolderBrowser::mouseReleaseEvent(QMouseEvent* event) {
    // Same as the press: the base class never sees the right button.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void ShellFolderBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
    // A right double click is dropped too, so it cannot expand or select an item.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void ShellFolderBrowser::OnContextMenu(const QPoint& pos) {
    QTreeWidgetItem* item = itemAt(pos);
    // On a folder's label only; the roots have no menu.
    if (!item || !item->parent() || !OnItemLabel(item, pos)) return;
    QMenu menu(this);
    QAction* open = menu.addAction(Text(kOpenInFileManagerId));
    QAction* copy = menu.addAction(Text(kCopyPathId));
    QAction* refresh = menu.addAction(Text(kRefreshId));
    // exec runs a nested event loop and returns the chosen action, or null when the menu is
    // dismissed, in which case nothing runs.
    QAction* chosen = menu.exec(viewport()->mapToGlobal(pos));
    if (chosen == open)
        OpenInFileManager(item);
    else if (chosen == copy)
        CopyPath(item);
    else if (chosen == refresh)
        Refresh(item);
}
