// The thumbnail window and its folder tree, and the main window's thumbnails
// command over the program's creator.
#include "measure/gui/ThumbnailWindow.h"

#include "../measure/PlaybackFiles.h"
#include "AppFixture.h"
#include "FakeWindows.h"
#include "app/LumekApp.h"
#include "app/gui/MainFrame.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/gui/ShellFolderBrowser.h"
#include "support/AnswerProbe.h"
#include "support/CutOffJpeg.h"
#include "support/MixedPictures.h"
#include "support/TempDir.h"
#include "support/WidePictures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QScrollBar>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using pyrtest::TempDir;

// Processes events until the condition holds or thirty seconds pass.
template <class Condition>
bool WaitFor(Condition condition) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void WritePicture(const std::string& path, int w, int h, ColorRef colour) {
    ImageBuffer b;
    ASSERT_TRUE(b.Create(w, h, 24));
    b.FillRect(nullptr, colour);
    ASSERT_TRUE(SaveImageFile(path, b, 90)) << path;
}

bool AllLoaded(CWndThumbnail& w) {
    std::lock_guard lock(w.List().Mutex());
    for (int32_t i = 0; i < w.List().Count(); ++i)
        if (!w.List().ItemAt(i)->hasThumbnail) return false;
    return true;
}

class ThumbnailWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        InstallQtCanvas();
    }
    std::unique_ptr<QApplication> qapp_;
    TempDir dir;
};

TEST_F(ThumbnailWindowTest, TreeListsABranchOnceAndTellsEveryFolderChange) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("a/b"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("empty"))));
    ShellFolderBrowser tree;
    int changes = 0;
    QObject::connect(&tree, &ShellFolderBrowser::folderChanged, [&] { ++changes; });

    ASSERT_TRUE(tree.SelectPath(dir.file("a")));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tree.Path(), dir.file("a"));
    QTreeWidgetItem* a = tree.currentItem();
    ASSERT_NE(a, nullptr);
    for (QTreeWidgetItem* up = a->parent(); up; up = up->parent()) EXPECT_TRUE(up->isExpanded());

    // Opening a branch again does not list it again.
    a->setExpanded(true);
    const int listings = tree.ListingCount();
    a->setExpanded(false);
    a->setExpanded(true);
    EXPECT_EQ(tree.ListingCount(), listings);
    ASSERT_EQ(a->childCount(), 1);
    EXPECT_EQ(a->child(0)->text(0), "b");

    // A folder without subfolders loses its expander once opened.
    ASSERT_TRUE(tree.SelectPath(dir.file("empty/")));
    EXPECT_EQ(changes, 2);
    QTreeWidgetItem* empty = tree.currentItem();
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    empty->setExpanded(true);
    EXPECT_EQ(empty->childCount(), 0);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

    // A path that does not exist selects nothing.
    EXPECT_FALSE(tree.SelectPath(dir.file("a/missing")));
    EXPECT_EQ(tree.Path(), dir.file("empty"));
    EXPECT_EQ(changes, 2);

    // Refresh lists the branch again and finds a new folder.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("a/c"))));
    tree.Refresh(a);
    EXPECT_EQ(a->childCount(), 2);
}

// Hidden folders are listed in the tree, so a start folder below one opens
// (not the home folder); hidden files stay out of the grid.
TEST_F(ThumbnailWindowTest, TreeListsHiddenFoldersAndTheBrowserOpensBelowOne) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file(".hidden/pictures"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("shown"))));
    WritePicture(dir.file(".hidden/pictures/shot.bmp"), 8, 6, MakeRgb(200, 10, 10));
    WritePicture(dir.file(".hidden/pictures/.unseen.bmp"), 8, 6, MakeRgb(10, 10, 200));

    ShellFolderBrowser tree;
    ASSERT_TRUE(tree.SelectPath(dir.file(".hidden/pictures")));
    EXPECT_EQ(tree.Path(), dir.file(".hidden/pictures"));
    QTreeWidgetItem* pictures = tree.currentItem();
    ASSERT_NE(pictures, nullptr);
    QTreeWidgetItem* hidden = pictures->parent();
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->text(0), ".hidden");
    QStringList siblings;
    for (int i = 0; i < hidden->parent()->childCount(); ++i) siblings << hidden->parent()->child(i)->text(0);
    EXPECT_EQ(siblings, (QStringList{".hidden", "shown"}));

    CWndThumbnail window(nullptr, dir.file(".hidden/pictures/"), {});
    window.show();
    EXPECT_EQ(window.Folder(), dir.file(".hidden/pictures/"));
    EXPECT_EQ(ShellFolderBrowser::ItemPath(window.Tree()->currentItem()), dir.file(".hidden/pictures"));
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == 1 && AllLoaded(window); }));
    std::lock_guard lock(window.List().Mutex());
    EXPECT_EQ(window.List().ItemAt(0)->path, dir.file(".hidden/pictures/shot.bmp"));
}

namespace {

// A right click on the tree's window at a viewport position, as the window
// system delivers it (press, the context menu request, release). The names of
// the context menu's entries, when one opened (it is closed again at once).
QStringList RightClick(ShellFolderBrowser& tree, QPoint viewportPos) {
    QStringList entries;
    bool shown = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
                shown = true;
                for (QAction* a : menu->actions()) entries << a->text();
                menu->close();
            }
    });
    poll.start();
    const QPoint at = tree.viewport()->mapTo(tree.window(), viewportPos);
    QTest::mouseClick(tree.window()->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    if (shown && entries.isEmpty()) entries << QString();
    return entries;
}

// Viewport points on an item's icon and on its label.
QPoint IconPoint(const ShellFolderBrowser& tree, QTreeWidgetItem* item) {
    const QRect r = tree.visualItemRect(item);
    return QPoint(r.left() + 3, r.center().y());
}
QPoint LabelPoint(const ShellFolderBrowser& tree, QTreeWidgetItem* item) {
    const QRect r = tree.visualItemRect(item);
    const int icon = tree.style()->pixelMetric(QStyle::PM_SmallIconSize);
    return QPoint(r.left() + icon + 6 + tree.fontMetrics().horizontalAdvance(item->text(0)) / 2, r.center().y());
}

} // namespace

TEST_F(ThumbnailWindowTest, TreeRightClickOffersTheMenuOnAFoldersLabelWithoutListingIt) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("a"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("b"))));
    ShellFolderBrowser tree;
    tree.resize(400, 500);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    int changes = 0;
    QObject::connect(&tree, &ShellFolderBrowser::folderChanged, [&] { ++changes; });
    ASSERT_TRUE(tree.SelectPath(dir.file("b")));
    QTreeWidgetItem* b = tree.currentItem();
    ASSERT_TRUE(tree.SelectPath(dir.file("a")));
    QTreeWidgetItem* a = tree.currentItem();
    ASSERT_EQ(changes, 2);
    tree.scrollToItem(b);

    // On b's label: the menu, and a stays the listed folder.
    const QStringList entries = RightClick(tree, LabelPoint(tree, b));
    EXPECT_EQ(entries.size(), 3) << entries.join(u',').toStdString();
    EXPECT_EQ(tree.currentItem(), a);
    EXPECT_EQ(tree.Path(), dir.file("a"));
    EXPECT_EQ(changes, 2);

    // On b's icon: nothing.
    EXPECT_TRUE(RightClick(tree, IconPoint(tree, b)).isEmpty());
    EXPECT_EQ(tree.currentItem(), a);

    // On either root: nothing.
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree.topLevelItem(i);
        tree.scrollToItem(root);
        EXPECT_TRUE(RightClick(tree, LabelPoint(tree, root)).isEmpty()) << root->text(0).toStdString();
    }
    EXPECT_EQ(tree.currentItem(), a);
    EXPECT_EQ(changes, 2);

    // The left button still chooses a folder.
    tree.scrollToItem(b);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, LabelPoint(tree, b));
    EXPECT_EQ(tree.currentItem(), b);
    EXPECT_EQ(tree.Path(), dir.file("b"));
    EXPECT_EQ(changes, 3);
}

// A folder of a large picture (8000 x 8000, 16 bits per channel: seconds to
// read): choosing another folder in the tree while its thumbnail is made,
// and closing the browser while the next one is made, never hold up the
// interface. The tree and the grid show the new folder at once, and its
// small picture gets its thumbnail without waiting for the large one.
TEST_F(ThumbnailWindowTest, ChangingFolderOrClosingNeverWaitsForALargeThumbnail) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("a"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("b"))));
    const std::string big = pyrtest::Png48(8000, 8000, 0xFFFF, 0x8000, 0x2000);
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("a/big.png"), big));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("b/big.png"), big));
    WritePicture(dir.file("b/a.bmp"), 64, 48, MakeRgb(30, 60, 220));
    auto window = std::make_unique<CWndThumbnail>(nullptr, dir.file("a/"), CWndThumbnail::OpenFile{});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ShellFolderBrowser* tree = window->Tree();
    QTreeWidgetItem* a = tree->currentItem();
    ASSERT_NE(a, nullptr);
    QTreeWidgetItem* b = nullptr;
    for (int i = 0; i < a->parent()->childCount(); ++i)
        if (a->parent()->child(i)->text(0) == "b") b = a->parent()->child(i);
    ASSERT_NE(b, nullptr);
    tree->scrollToItem(b);
    auto smallDone = [&] {
        std::lock_guard lock(window->List().Mutex());
        const ThumbnailItem* item = window->List().ItemAt(0);
        return window->List().Count() == 2 && item && item->name == u"a.bmp" && item->hasThumbnail;
    };
    ASSERT_TRUE(WaitFor([&] { return window->Loader().Busy(); })) << "a's large picture is being read";

    pyrtest::AnswerProbe probe(20);
    probe.SetPhase("another folder chosen while a large thumbnail is made");
    probe.Start();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, LabelPoint(*tree, b));
    ASSERT_TRUE(WaitFor([&] { return window->Folder() == dir.file("b/"); }));
    EXPECT_EQ(tree->currentItem(), b);
    ASSERT_TRUE(WaitFor(smallDone));
    // What the operator sees: b's small picture in the first cell.
    QCoreApplication::processEvents();
    const QImage seen = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("PYR_THUMBNAIL_GRAB")) seen.save(QString::fromUtf8(out));
    const QRgb first = seen.pixel(window->CellRect(0).topLeft() + QPoint(10, 10));
    EXPECT_NEAR(qRed(first), 30, 12);
    EXPECT_NEAR(qGreen(first), 60, 12);
    EXPECT_NEAR(qBlue(first), 220, 12);

    ASSERT_TRUE(WaitFor([&] { return smallDone() && window->Loader().Busy(); })) << "b's large picture is being read";
    probe.SetPhase("the browser closed while a large thumbnail is made");
    window.reset();
    QTest::qWait(200);  // the probe's ticks after the close
    probe.Stop();
    EXPECT_LT(probe.Longest(), pyrtest::kAnswerWithinMs) << probe.LongestMadeOf();
    std::printf("the interface answered within %lld ms (%s)\n", static_cast<long long>(probe.Longest()),
                probe.LongestMadeOf().c_str());
}

// A JPEG cut off inside its picture data shows what was decoded, grey
// below, in its cell, as the still-image window shows it; not the
// placeholder.
TEST_F(ThumbnailWindowTest, CutOffJpegShowsWhatWasDecodedGreyBelow) {
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("cut.jpg"), pyrtest::CutOffJpeg(280, 210, MakeRgb(200, 40, 10))));
    CWndThumbnail window(nullptr, dir.path(), {});
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == 1 && AllLoaded(window); }));
    QCoreApplication::processEvents();
    const QImage seen = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("PYR_THUMBNAIL_GRAB")) seen.save(QString::fromUtf8(out));
    const QPoint corner = window.CellRect(0).topLeft();
    const QRgb top = seen.pixel(corner + QPoint(70, 5));
    EXPECT_NEAR(qRed(top), 200, 12);
    EXPECT_NEAR(qGreen(top), 40, 12);
    EXPECT_NEAR(qBlue(top), 10, 12);
    const QRgb low = seen.pixel(corner + QPoint(10, 80));  // left of the name band
    EXPECT_NEAR(qRed(low), 128, 2);
    EXPECT_NEAR(qGreen(low), 128, 2);
    EXPECT_NEAR(qBlue(low), 128, 2);
}

TEST_F(ThumbnailWindowTest, ShowsTheFolderOpensOnDoubleClickAndFollowsTheTree) {
    WritePicture(dir.file("blue.bmp"), 64, 48, MakeRgb(30, 60, 220));
    WritePicture(dir.file("red.png"), 48, 64, MakeRgb(220, 40, 30));
    WritePicture(dir.file("wide.jpg"), 200, 50, MakeRgb(40, 200, 60));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("take.pym"),
                                        playtest::Version1(160, 120, playtest::EvenFrames(1, 40, 1200))));
    ASSERT_TRUE(pyrtest::WriteFileBytes(dir.file("new.pym"),
                                        playtest::Version2(64, 48, playtest::EvenFrames(1, 40), {playtest::Table{}})));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("other"))));
    WritePicture(dir.file("other/one.bmp"), 8, 6, MakeRgb(1, 2, 3));

    std::vector<std::string> opened;
    CWndThumbnail window(nullptr, dir.path(), [&](const std::string& p) { opened.push_back(p); });
    window.show();
    EXPECT_EQ(window.Folder(), dir.path());
    EXPECT_EQ(window.windowTitle().toStdString(), LoadLangString(CWndThumbnail::kTitleId));
    EXPECT_EQ(window.size(), QSize(935, 255));
    EXPECT_EQ(window.Columns(), 4);
    EXPECT_EQ(window.Rows(), 2);
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == 5 && AllLoaded(window); }));
    EXPECT_FALSE(window.ScrollBar()->isVisible());
    // What the operator sees: each picture's colour in its cell, at the top
    // left where every thumbnail starts (the name runs along the bottom), and
    // the empty cells plain. The grab goes into a folder of its own: one
    // saved into the browsed folder would be listed as a sixth file.
    const QImage seen = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    TempDir grabs;
    EXPECT_TRUE(seen.save(QString::fromStdString(grabs.file("thumbnails.png"))));
    if (const char* out = std::getenv("PYR_THUMBNAIL_GRAB")) seen.save(QString::fromUtf8(out));
    const struct {
        int cell;
        const char* name;
        int red, green, blue;
    } pictures[] = {{0, "blue.bmp", 30, 60, 220}, {2, "red.png", 220, 40, 30}, {4, "wide.jpg", 40, 200, 60}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const QRgb c = seen.pixel(window.CellRect(p.cell).topLeft() + QPoint(10, 10));
        EXPECT_NEAR(qRed(c), p.red, 12);
        EXPECT_NEAR(qGreen(c), p.green, 12);
        EXPECT_NEAR(qBlue(c), p.blue, 12);
    }
    const QRgb emptyCell = seen.pixel(window.CellRect(6).center());
    EXPECT_EQ(emptyCell, window.palette().color(QPalette::Midlight).rgb());
    EXPECT_EQ(seen.pixel(window.CellRect(5).center()), emptyCell);
    EXPECT_NE(seen.pixel(window.CellRect(3).topLeft() + QPoint(10, 10)), emptyCell) << "the recording has its picture";
    ASSERT_EQ(window.List().Count(), 5) << "nothing new in the browsed folder";

    // Sorted: blue.bmp, new.pym, red.png, take.pym, wide.jpg.
    const QPoint onThird = window.CellRect(2).center();
    EXPECT_EQ(window.HitTest(onThird), 2);
    EXPECT_EQ(window.HitTest(QPoint(100, 50)), -1);                      // over the tree
    EXPECT_EQ(window.HitTest(window.CellRect(6).center()), -1);          // an empty cell
    EXPECT_EQ(window.HitTest(window.CellRect(0).topLeft() - QPoint(3, 3)), -1);  // the gap
    QMouseEvent dbl(QEvent::MouseButtonDblClick, onThird, window.mapToGlobal(onThird), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &dbl);
    EXPECT_EQ(opened, std::vector<std::string>{dir.file("red.png")});

    // Choosing another folder in the tree lists it.
    ASSERT_TRUE(window.Tree()->SelectPath(dir.file("other")));
    ASSERT_TRUE(WaitFor([&] { return window.Folder() == dir.file("other/"); }));
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == 1 && AllLoaded(window); }));
}

// Each picture of a mixed folder (every kind, each after one of another size
// and depth) shows its own colour at its own proportions: the thumbnail's
// middle in its colour, the cell beside or below a narrower or lower
// thumbnail plain.
TEST_F(ThumbnailWindowTest, MixedFolderShowsEveryPictureInItsColoursAndProportions) {
    const auto pictures = pyrtest::MakeMixedPictureFolder(dir);
    ASSERT_FALSE(pictures.empty());
    CWndThumbnail window(nullptr, dir.path(), {});
    window.resize(935, 500);
    window.show();
    ASSERT_GE(window.Columns() * window.Rows(), int(pictures.size()));
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == int(pictures.size()) && AllLoaded(window); }));
    const QImage seen = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* out = std::getenv("PYR_THUMBNAIL_GRAB")) seen.save(QString::fromUtf8(out));
    const QRgb plain = window.palette().color(QPalette::Midlight).rgb();
    for (size_t i = 0; i < pictures.size(); ++i) {
        const pyrtest::MixedPicture& p = pictures[i];
        SCOPED_TRACE(p.name);
        const ThumbnailSize size = FitThumbnailSize(p.width, p.height);
        const QPoint corner = window.CellRect(int(i)).topLeft();
        const QRgb middle = seen.pixel(corner + QPoint(size.width / 2, size.height / 2));
        EXPECT_NEAR(qRed(middle), p.red, p.tolerance);
        EXPECT_NEAR(qGreen(middle), p.green, p.tolerance);
        EXPECT_NEAR(qBlue(middle), p.blue, p.tolerance);
        if (size.width < kThumbnailWidth) {
            EXPECT_EQ(seen.pixel(corner + QPoint(size.width + 1, size.height / 2)), plain) << "right of it";
        }
        if (size.height < kThumbnailHeight - 30) {  // above the name
            EXPECT_EQ(seen.pixel(corner + QPoint(size.width / 2, size.height + 1)), plain) << "below it";
        }
    }
}

// A page step moves the grid by two rows, whatever number of rows it shows;
// the bar's handle stays the size of the visible rows.
TEST_F(ThumbnailWindowTest, PageKeysAndClicksMoveTheGridByTwoRows) {
    for (int i = 0; i < 40; ++i) WritePicture(dir.file("p" + std::to_string(100 + i) + ".bmp"), 8, 6, MakeRgb(9, 9, 9));
    CWndThumbnail window(nullptr, dir.path(), {});
    window.resize(935, 500);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.List().Count() == 40 && AllLoaded(window); }));
    QScrollBar* bar = window.ScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(window.Rows(), 4);
    ASSERT_EQ(window.Columns(), 4);
    EXPECT_EQ(bar->maximum(), 6);  // 10 lines, 4 in view
    EXPECT_EQ(bar->pageStep(), 4);
    QTest::keyClick(bar, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 2);
    EXPECT_EQ(window.HitTest(window.CellRect(8).center()), 8) << "the third line at the top";
    QTest::keyClick(bar, Qt::Key_PageDown);
    QTest::keyClick(bar, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 6);
    QTest::keyClick(bar, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 6) << "held at the last position";
    QTest::keyClick(bar, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 4);
    QTest::keyClick(bar, Qt::Key_Down);
    EXPECT_EQ(bar->value(), 5) << "a line step is one row";
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);  // a click in the bar above the handle
    EXPECT_EQ(bar->value(), 3);
}

TEST_F(ThumbnailWindowTest, ScrollBarAppearsWhenTheItemsDoNotFitAndNarrowWindowsShowNoCells) {
    for (int i = 0; i < 20; ++i) WritePicture(dir.file("p" + std::to_string(100 + i) + ".bmp"), 8, 6, MakeRgb(9, 9, 9));
    CWndThumbnail window(nullptr, dir.path(), {});
    window.show();
    ASSERT_TRUE(WaitFor([&] { return AllLoaded(window); }));
    EXPECT_TRUE(window.ScrollBar()->isVisible());
    // 4 columns beside the bar, 2 rows: 5 lines, the last position shows lines 3 and 4.
    EXPECT_EQ(window.Columns(), 4);
    EXPECT_EQ(window.ScrollBar()->maximum(), 3);
    window.ScrollBar()->setValue(3);
    EXPECT_EQ(window.HitTest(window.CellRect(19).center()), 19);
    EXPECT_EQ(window.HitTest(window.CellRect(0).center()), -1);

    window.resize(379, 255);
    EXPECT_EQ(window.Columns(), 0);
    EXPECT_EQ(window.HitTest(QPoint(250, 50)), -1);
    window.grab();  // paints without cells
}

TEST_F(ThumbnailWindowTest, MainWindowCommandOpensTheBrowserAndItsFilesThroughOpenFileByPath) {
    AppPaths paths;
    paths.programFolder = dir.file("");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    CLumekApp app(paths);
    ASSERT_TRUE(app.InitInstance(1041));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app.DocumentsFolder + "Image")));
    WritePicture(app.DocumentsFolder + "Image/shot.bmp", 32, 24, MakeRgb(200, 100, 0));

    std::vector<std::string> stills;
    pyrtest::CallLog log;
    WindowCreators creators;
    AddThumbnailCreator(creators);
    creators.stillImage = [&](const StillImageParams& p) -> std::unique_ptr<StillImageChild> {
        stills.push_back(p.path);
        return std::make_unique<pyrtest::FakeStill>(log, "S");
    };
    CMainFrame frame(app, std::move(creators));
    frame.show();
    QAction* command = frame.CommandAction(MainCommand::Thumbnails);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    frame.ToggleThumbnail();
    CWndThumbnail* window = frame.findChild<CWndThumbnail*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Folder(), app.DocumentsFolder + "Image/");
    ASSERT_TRUE(WaitFor([&] { return window->List().Count() == 1 && AllLoaded(*window); }));
    window->OpenItem(0);
    EXPECT_EQ(stills, std::vector<std::string>{app.DocumentsFolder + "Image/shot.bmp"});
    frame.ToggleThumbnail();
    EXPECT_FALSE(window->isVisible());
}

} // namespace
