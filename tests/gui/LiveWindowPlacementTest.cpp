// Live windows come back where and as the operator left them: opened from
// settings files (placed, maximised, garbled or out of reach), maximised and
// minimised, saved, closed and opened again, with what the operator sees
// checked on the windows themselves.
#include "app/LumekApp.h"
#include "app/gui/LogoBand.h"
#include "app/gui/MainFrame.h"
#include "camera/device/CameraKind.h"
#include "camera/thermo/DefaultTable.h"
#include "capture/WindowSettingsFile.h"
#include "capture/gui/CaptureFrm.h"
#include "capture/gui/LiveWiring.h"
#include "imaging/gui/QtCanvas.h"
#include "platform/FileAccess.h"
#include "platform/Profile.h"
#include "sim/SimModels.h"

#include "support/Env.h"
#include "support/LiveWindowFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QAbstractButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using pyrtest::WaitFor;

class LiveWindowPlacementTest : public pyrtest::LiveWindowFixture {
protected:
    std::unique_ptr<pyrsim::SimCamera> sim;
    std::string setFolder;

    void PlaceMainWindow(CMainFrame& mainFrame) override { mainFrame.setGeometry(20, 20, 1200, 900); }
    void SetUp() override {
        LiveWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
        setFolder = app->DataFolder + "Set";
        std::filesystem::create_directories(setFolder);
        pyrsim::SimCameraConfig c;
        c.framesPerSecond = 30;
        c.replyTimeoutMs = 500;
        sim = pyrsim::MakeSimUsbCamera(0, c);
        ASSERT_TRUE(sim && sim->Publish());
    }
    CameraSelection Camera() const {
        CameraSelection s;
        s.Type = 0;
        s.Table = tablePath;
        s.Size = SizeClassInfo(CameraModelForType(0)->sizeClass).defaults;
        return s;
    }
    // A settings file of the simulated camera with the given placement.
    std::string WriteSet(const std::string& stem, const WindowPlacementRecord& placement) {
        WindowSettings w;
        w.Camera = Camera();
        w.Placement = placement;
        const std::string path = setFolder + "/" + stem + ".set";
        EXPECT_TRUE(WriteSettings(path, w));
        return path;
    }
    CCaptureFrm* OpenFromFile(const std::string& path) {
        return dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSettingsParams{0, path}));
    }
    static QMdiSubWindow* Sub(CCaptureFrm* w) { return qobject_cast<QMdiSubWindow*>(w->parentWidget()); }
    QRect Area() const { return frame->mdiArea()->viewport()->rect(); }
    void Grab(const char* file) {
        if (const char* out = std::getenv("PYRAVELLE_GRAB_DIR"))
            frame->grab().save(QString::fromLocal8Bit(out) + QLatin1Char('/') + QLatin1String(file));
    }
    // Answers the next message box with the given button and keeps its text.
    void AnswerNextMessage(QMessageBox::StandardButton button, QString* text) {
        auto* poll = new QTimer(&qapp);
        QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            *text = box->text();
            poll->stop();
            poll->deleteLater();
            if (QAbstractButton* b = box->button(button)) b->click();
        });
        poll->start(10);
    }
    void Close(CCaptureFrm* w) {
        QPointer<QMdiSubWindow> sub = Sub(w);
        frame->CloseChild(w);
        ASSERT_TRUE(WaitFor([&] { return sub.isNull(); }));
    }
};

// A stored rectangle opens at that place and that size (not at the picture's size).
TEST_F(LiveWindowPlacementTest, AStoredRectangleOpensAtItsPlaceAndSize) {
    const std::string path = WriteSet("placed", {0, 400, 400 + 753, 230, 230 + 415});
    CCaptureFrm* w = OpenFromFile(path);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(w)->isVisible(); }));
    EXPECT_EQ(Sub(w)->geometry(), QRect(400, 230, 753, 415));
    EXPECT_FALSE(Sub(w)->isMaximized());
    Grab("live-placed.png");
}

// "Window_Max=1" opens maximised: the window fills the document area.
TEST_F(LiveWindowPlacementTest, AStoredMaximisedWindowFillsTheDocumentArea) {
    const std::string path = WriteSet("max", {1, 400, 400 + 753, 230, 230 + 415});
    CCaptureFrm* w = OpenFromFile(path);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(w)->isMaximized() && Sub(w)->size() == Area().size(); }));
    EXPECT_GT(w->width(), 320);
    EXPECT_GT(w->height(), 240 + 100);
    Grab("live-maximised.png");
    // A second window opening while this one is maximised opens maximised too,
    // and fills the area as well.
    const CameraSelection s = Camera();
    auto* second = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(WaitFor([&] { return Sub(second)->isMaximized() && Sub(second)->size() == Area().size(); }))
        << Sub(second)->width() << "x" << Sub(second)->height();
}

// A settings file opened through File > Load camera settings while another
// child window is maximised opens as File > New camera does then: maximised
// over the whole document area, the window underneath left as New camera
// leaves it; restored, it stands at its stored rectangle, and it is saved
// with that rectangle.
TEST_F(LiveWindowPlacementTest, ASettingsFileOpenedWhileAnotherIsMaximisedOpensAsANewCameraDoes) {
    const QRect stored(400, 230, 753, 415);
    WriteSet("placed", {0, stored.left(), stored.left() + stored.width(), stored.top(), stored.top() + stored.height()});
    const CameraSelection s = Camera();
    auto* first = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(first, nullptr);
    Sub(first)->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return Sub(first)->size() == Area().size(); }));
    // New camera while the first is maximised: what the settings file must match.
    auto* second = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(second)->isMaximized() && Sub(second)->geometry() == Area(); }));
    const bool underneathMaximised = Sub(first)->isMaximized();

    CCaptureFrm* loaded = LoadThroughDialog(QStringLiteral("placed"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->SettingsPath(), setFolder + "/placed.set");
    EXPECT_TRUE(WaitFor([&] { return Sub(loaded)->isMaximized() && Sub(loaded)->geometry() == Area(); }))
        << Sub(loaded)->x() << "," << Sub(loaded)->y() << " " << Sub(loaded)->width() << "x" << Sub(loaded)->height();
    EXPECT_EQ(frame->mdiArea()->activeSubWindow(), Sub(loaded));
    EXPECT_EQ(Sub(second)->isMaximized(), underneathMaximised);
    // The picture fills the window: no frame of the child drawn inside the area.
    EXPECT_EQ(loaded->mapTo(frame->mdiArea()->viewport(), QPoint(0, 0)).y(), 0);
    Grab("live-loaded-over-maximised.png");
    // Saved while maximised: the stored rectangle stays its normal one.
    const std::string saved = setFolder + "/again.set";
    settingsAnswer = saved;
    loaded->SaveSettingsFile();
    settingsAnswer.reset();
    WindowPlacementRecord p;
    LoadWindowPlacement(saved, p);
    EXPECT_EQ(p.Max, 1);
    EXPECT_EQ(QRect(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top), stored);
    Sub(loaded)->showNormal();
    EXPECT_TRUE(WaitFor([&] { return Sub(loaded)->geometry() == stored; }))
        << Sub(loaded)->x() << "," << Sub(loaded)->y() << " " << Sub(loaded)->width() << "x" << Sub(loaded)->height();
}

// A window stored far outside the document area opens with enough of its
// title bar inside it, beside the title bar's buttons, to be dragged back.
TEST_F(LiveWindowPlacementTest, AWindowStoredFarOutsideIsDraggedBackByItsTitleBar) {
    const struct {
        const char* name;
        WindowPlacementRecord placement;
        bool fromRight;  // the title bar shows at the area's right edge
    } cases[] = {
        {"farleft", {0, -5000, -5000 + 420, 100, 100 + 300}, false},
        {"farright", {0, 90000, 90000 + 420, 100, 100 + 300}, true},
        {"farbelow", {0, -3000, -3000 + 420, 70000, 70000 + 300}, false},
        {"farabove", {0, 95000, 95000 + 420, -9000, -9000 + 300}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSet(c.name, c.placement);
        CCaptureFrm* w = LoadThroughDialog(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        QPointer<QMdiSubWindow> sub = Sub(w);
        ASSERT_TRUE(WaitFor([&] { return sub->isVisible(); }));
        const QRect area = Area();
        ASSERT_TRUE(area.intersects(sub->geometry()));
        EXPECT_GE(sub->y(), 0);
        EXPECT_LE(sub->y(), area.height() - 48);
        Grab((std::string("live-") + c.name + ".png").c_str());
        // The operator takes the title bar 10 pixels inside the area's edge
        // and drags the window in by 150 pixels (and down by 40).
        const QPoint grip(c.fromRight ? area.width() - 10 : 10, sub->y() + w->mapTo(sub, QPoint(0, 0)).y() / 2);
        const QPoint delta(c.fromRight ? -150 : 150, 40);
        const QPoint before = sub->pos();
        QWidget* viewport = frame->mdiArea()->viewport();
        ASSERT_EQ(viewport->childAt(grip), sub) << "no title bar under " << grip.x() << "," << grip.y();
        QTest::mouseMove(sub, sub->mapFrom(viewport, grip));  // the pointer comes over the title bar
        QTest::mousePress(sub, Qt::LeftButton, {}, sub->mapFrom(viewport, grip));
        QTest::mouseMove(sub, sub->mapFrom(viewport, grip + delta / 2));
        QTest::mouseMove(sub, sub->mapFrom(viewport, grip + delta));
        QTest::mouseRelease(sub, Qt::LeftButton, {}, sub->mapFrom(viewport, grip + delta));
        ASSERT_FALSE(sub.isNull() || !sub->isVisible()) << "the press closed the window";
        EXPECT_EQ(sub->pos(), before + delta) << sub->x() << "," << sub->y();
        Close(w);
    }
}

// Window > Fit sizes the window to its picture at its zoom in one press,
// whether the scroll bars show before it (both, one, none) or not: the
// picture area is then the picture, without bars and without a margin.
TEST_F(LiveWindowPlacementTest, FitGivesThePicturesSizeInOnePressWithOrWithoutScrollBars) {
    const CameraSelection s = Camera();
    auto* w = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(w, nullptr);
    const int band = LogoBandHeight(app.get());
    const struct {
        const char* what;
        int zoom;
        QSize view;  // the window's picture area before the press
        bool horizontal, vertical;  // the bars then shown
    } cases[] = {
        {"both bars", 200, QSize(300, 220 + band), true, true},
        {"a vertical bar", 150, QSize(700, 200 + band), false, true},
        {"a horizontal bar", 150, QSize(250, 600 + band), true, false},
        {"no bar", 100, QSize(500, 400 + band), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w->SetZoom(c.zoom);
        Sub(w)->resize(Sub(w)->size() - w->size() + c.view);
        ASSERT_TRUE(WaitFor([&] {
            return w->size() == c.view && w->horizontalScrollBar()->isVisible() == c.horizontal &&
                   w->verticalScrollBar()->isVisible() == c.vertical;
        })) << w->width() << "x" << w->height();
        frame->CommandAction(MainCommand::Fit)->trigger();
        const QSize picture(320 * c.zoom / 100, 240 * c.zoom / 100 + band);
        EXPECT_TRUE(WaitFor([&] {
            return w->viewport()->size() == picture && !w->horizontalScrollBar()->isVisible() &&
                   !w->verticalScrollBar()->isVisible();
        })) << w->viewport()->width() << "x" << w->viewport()->height() << " for " << picture.width() << "x"
            << picture.height();
        EXPECT_EQ(w->size(), picture);
    }
    Grab("live-fitted.png");
}

// Maximised or minimised, then saved, closed and opened again: the file holds
// the normal rectangle (not the icon's) and whether the window was maximised.
// A maximised window comes back maximised over that rectangle and restores to
// it; a minimised one opens there again, not minimised.
struct SavedStateCase {
    const char* name;
    QRect normal;
    bool maximise;  // else minimise
};
void PrintTo(const SavedStateCase& c, std::ostream* os) { *os << c.name; }

class LiveWindowSavedStateTest : public LiveWindowPlacementTest,
                                 public ::testing::WithParamInterface<SavedStateCase> {};

TEST_P(LiveWindowSavedStateTest, SavesItsNormalRectangleAndComesBackAsLeft) {
    const SavedStateCase& c = GetParam();
    const QRect& normal = c.normal;
    CCaptureFrm* w = OpenFromFile(
        WriteSet("first", {0, normal.left(), normal.left() + normal.width(), normal.top(), normal.top() + normal.height()}));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Sub(w)->geometry() == normal; }));
    if (c.maximise) {
        Sub(w)->showMaximized();
        ASSERT_TRUE(WaitFor([&] { return Sub(w)->size() == Area().size(); }));
    } else {
        Sub(w)->showMinimized();
        ASSERT_TRUE(WaitFor([&] { return Sub(w)->isMinimized() && Sub(w)->width() < normal.width(); }));
    }
    const std::string saved = setFolder + "/" + c.name + ".set";
    settingsAnswer = saved;
    w->SaveSettingsFile();
    WindowPlacementRecord p;
    LoadWindowPlacement(saved, p);
    EXPECT_EQ(p.Max, c.maximise ? 1 : 0);
    EXPECT_EQ(QRect(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top), normal);
    settingsAnswer.reset();
    Close(w);

    CCaptureFrm* again = OpenFromFile(saved);
    ASSERT_NE(again, nullptr);
    if (c.maximise) {
        ASSERT_TRUE(WaitFor([&] { return Sub(again)->isMaximized() && Sub(again)->size() == Area().size(); }));
        Grab("live-maximised-again.png");
        Sub(again)->showNormal();
    }
    EXPECT_TRUE(WaitFor([&] { return Sub(again)->geometry() == normal; }))
        << Sub(again)->x() << "," << Sub(again)->y() << " " << Sub(again)->width() << "x" << Sub(again)->height();
    EXPECT_FALSE(Sub(again)->isMinimized());
}

INSTANTIATE_TEST_SUITE_P(States, LiveWindowSavedStateTest,
                         ::testing::Values(SavedStateCase{"maximised", QRect(120, 90, 500, 330), true},
                                           SavedStateCase{"minimised", QRect(200, 150, 420, 300), false}),
                         [](const ::testing::TestParamInfo<SavedStateCase>& info) { return std::string(info.param.name); });

// Settings files whose placement cannot be used open at the picture's size,
// and stored places far outside keep the window within reach.
TEST_F(LiveWindowPlacementTest, UnusableOrHugePlacementsKeepTheWindowReachable) {
    const std::string garbled = WriteSet("garbled", {});
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Left", "abc", garbled));
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Right", "1", garbled));
    const std::string empty = setFolder + "/empty.set";
    ASSERT_TRUE(pyr::ReplaceFileContents(empty, ""));
    const std::string onlyMax = setFolder + "/onlymax.set";
    ASSERT_TRUE(pyr::WriteProfileString("Window", "Window_Max", "0", onlyMax));
    const std::string pipe = setFolder + "/pipe.set";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = WriteSet("huge", {0, 2000000000, 2100000000, -2000000000, 2000000000});
    const std::string far = WriteSet("far", {0, 90000, 90000 + 400, 70000, 70000 + 300});
    const std::string negative = WriteSet("negative", {0, -5000, -5000 + 400, -3000, -3000 + 300});
    const struct {
        const char* what;
        std::string path;
        bool pictureSize;
    } cases[] = {{"garbled", garbled, true},  {"empty", empty, true}, {"only Window_Max", onlyMax, true},
                 {"named pipe", pipe, true},   {"huge", huge, false},  {"far", far, false},
                 {"negative", negative, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCaptureFrm* w = OpenFromFile(c.path);
        ASSERT_NE(w, nullptr);
        QMdiSubWindow* sub = Sub(w);
        ASSERT_TRUE(WaitFor([&] { return sub->isVisible(); }));
        const QRect area = Area();
        const QRect g = sub->geometry();
        // The title bar can be taken hold of, and the window is no larger than the area.
        EXPECT_GE(g.top(), 0);
        EXPECT_LE(g.top(), area.height() - 48);
        EXPECT_GE(g.right(), 47);
        EXPECT_LE(g.left(), area.width() - 48);
        EXPECT_LE(g.width(), area.width());
        EXPECT_LE(g.height(), area.height());
        if (c.pictureSize) {
            // The whole picture shows, without scroll bars.
            EXPECT_EQ(w->width(), 320);
            EXPECT_FALSE(w->verticalScrollBar()->isVisible());
            EXPECT_FALSE(w->horizontalScrollBar()->isVisible());
            EXPECT_TRUE(area.contains(g));
        }
        Close(w);
    }
}

// A save the operator asked for that cannot be written is told; closing the
// window then offers to keep it open, and it stays open until the operator
// closes it without saving.
TEST_F(LiveWindowPlacementTest, AFailingSaveIsToldAndTheWindowMayStayOpen) {
    const CameraSelection s = Camera();
    auto* w = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(w, nullptr);
    const std::string missing = dir.file("no/such/folder/cam.set");
    const std::string folderAsFile = setFolder + "/taken.set";
    std::filesystem::create_directories(folderAsFile);  // a folder where the file would go
    for (const std::string& target : {missing, folderAsFile}) {
        SCOPED_TRACE(target);
        settingsAnswer = target;
        QString told;
        AnswerNextMessage(QMessageBox::Ok, &told);
        w->SaveSettingsFile();
        EXPECT_TRUE(told.contains(QString::fromStdString(target))) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromStdString(LoadLangString(5512))));
        EXPECT_FALSE(std::filesystem::is_regular_file(target));
        EXPECT_TRUE(w->SettingsPath().empty());
    }
    // Closing: the save fails again; Retry keeps the window open.
    settingsAnswer = missing;
    QPointer<QMdiSubWindow> sub = Sub(w);
    QString told;
    AnswerNextMessage(QMessageBox::Retry, &told);
    EXPECT_FALSE(frame->CloseChild(w));
    EXPECT_TRUE(told.contains(QString::fromStdString(missing)));
    ASSERT_FALSE(sub.isNull());
    EXPECT_TRUE(sub->isVisible());
    EXPECT_TRUE(w->CameraRunning());
    // Discard closes it without its settings.
    AnswerNextMessage(QMessageBox::Discard, &told);
    frame->CloseChild(w);
    EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
    // A folder that exists: the save goes through and nothing is asked.
    settingsAnswer = setFolder + "/fine.set";
    const CameraSelection s2 = Camera();
    auto* w2 = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s2}));
    ASSERT_NE(w2, nullptr);
    Close(w2);
    EXPECT_TRUE(HasWindowSettings(setFolder + "/fine.set"));
}

// A picture saved by hand into a folder that does not exist is told, and the
// name's number stays for the next try.
TEST_F(LiveWindowPlacementTest, APictureThatCannotBeSavedIsToldAndKeepsItsNumber) {
    const CameraSelection s = Camera();
    auto* w = dynamic_cast<CCaptureFrm*>(frame->CreateChildFrame(LiveFromSelectionParams{&s}));
    ASSERT_NE(w, nullptr);
    ImageBuffer shown;
    ASSERT_TRUE(WaitFor([&] { return w->DrawToDc(shown); }));
    ImageSaveSettings save = w->SaveSettings();
    save.NameNaming = 1;
    save.NameBase = "shot";
    save.NameNumber = 4;
    for (int flg : {0, 1}) {
        SCOPED_TRACE(flg);
        save.NameFlg = flg;  // 0: asked through the dialog; 1: named without asking
        save.AutoszDir = dir.file("missing-pictures");
        w->SetSaveSettings(save);
        w->SetSavePathAsker([&](const std::string& proposal, int) {
            return std::make_optional(std::make_pair(proposal, 2));
        });
        QString told;
        AnswerNextMessage(QMessageBox::Ok, &told);
        w->SaveImageAs();
        EXPECT_TRUE(told.contains(QStringLiteral("shot4"))) << told.toStdString();
        EXPECT_EQ(w->SaveSettings().NameNumber, 4);
        // Made, the folder takes the picture and the number moves on.
        std::filesystem::create_directories(save.AutoszDir);
        w->SaveImageAs();
        EXPECT_EQ(w->SaveSettings().NameNumber, 5);
        std::filesystem::remove_all(save.AutoszDir);
    }
}

} // namespace
