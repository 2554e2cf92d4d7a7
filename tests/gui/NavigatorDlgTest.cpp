/*
 * Tests the navigator dialog by filling the app's shared ViewLink the way a source window does and
 * recording every notify code the dialog sends to a sink. The fixture creates the dialog with a
 * clock lambda that returns now_, so a test moves time by raising now_ and then calling Tick.
 * Mouse and key events are sent with sendEvent, which delivers them at once without the event
 * loop. Helpers turn picture points into preview points and keep only the recorded codes of one
 * kind. TearDown destroys the dialog before the sink is detached and the app is freed.
 */
#include "app/gui/NavigatorDlg.h"

#include "app/LumekApp.h"
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Codes = std::vector<std::pair<int, intptr_t>>;

class NavigatorDlgTest : public ::testing::Test {
protected:
    // The QApplication must exist before any widget is made. The sink is installed before the
    // dialog exists, so every code the dialog sends is recorded.
    void SetUp() override {
        qapp_ = pyrtest::EnsureQApplication();
        app_ = pyrtest::MakeTestApp(dir_);
        app_->SetMainNotifySink(&sink_);
        nav_ = std::make_unique<CNavigatorDlg>(nullptr, [this] { return now_; });
    }
    // This is the reverse of SetUp: the dialog is destroyed while the app and its sink still
    // exist.
    void TearDown() override {
        nav_.reset();
        app_->SetMainNotifySink(nullptr);
        app_.reset();
    }
    // A window publishes a 320 x 240 blue picture of which it shows 160 x 120.
    void PublishPicture() {
        auto picture = std::make_shared<ImageBuffer>();
        ASSERT_EQ(picture->CreateInMemory(320, 240, 24), 1);
        // Only the first byte of each 3-byte pixel is set to 200; this gives the blue picture
        // named above.
        for (int r = 0; r < 240; ++r)
            for (int x = 0; x < 320; ++x) picture->Row(r)[x * 3] = 200;
        ViewLink& v = app_->ViewLink;
        v.NavigatorShown = 1;
        v.Source = this;
        v.Preview = picture;
        // The visible rectangle is 260 - 100 = 160 wide and 180 - 60 = 120 high, which is the 160
        // x 120 part of the 320 x 240 picture.
        v.Visible = PixRect{100, 60, 260, 180};
        // The dialog reads and writes the source's zoom through this pointer, so moving the slider
        // shows up in zoom_.
        v.Zoom = &zoom_;
        v.PreviewState = 1;
        v.ZoomChanged = 1;
        // -1 keeps the playback controls hidden. The playback test sets 1 to show them and -1
        // again to hide them.
        v.PlayControls = -1;
    }
    // What a window does when it closes.
    void SourceCloses() {
        ViewLink& v = app_->ViewLink;
        v.Visible = PixRect{};
        v.PreviewState = -1;
        v.ZoomChanged = 0;
        // The chained assignment sets all four pointers to null in one statement.
        v.Zoom = v.FrameCount = v.FramePos = v.Speed = nullptr;
        v.Preview.reset();
        v.Source = nullptr;
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
        // A move carries no button of its own but reports the left button as held, so moves
        // between press and release count as a drag.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    static void Type(QWidget* w, const QString& text) {
        for (QChar c : text) {
            // The key code is 0 and the character travels only as the event's text, which is what
            // the line edit inserts.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(w, &press);
        }
    }
    // Red pixels in the preview as painted.
    int RedPixels() {
        const QImage shot = nav_->Preview()->grab().toImage();
        int red = 0;
        for (int y = 1; y < shot.height() - 1; ++y)
            for (int x = 1; x < shot.width() - 1; ++x)
                if (shot.pixelColor(x, y) == QColor(255, 0, 0)) ++red;
        return red;
    }
    // The preview point of a picture point.
    QPoint At(int px, int py) const {
        const QRect a = nav_->PreviewArea();
        // Picture coordinates are scaled to the preview area with integer division. For example,
        // with a 160 x 120 area at (10, 10), At(180, 120) is (10 + 90, 10 + 60) = (100, 70).
        return a.topLeft() + QPoint(px * a.width() / 320, py * a.height() / 240);
    }
    Codes CodesOf(int code) const {
        Codes out;
        for (const auto& c : sink_.codes)
            if (c.first == code) out.push_back(c);
        return out;
    }

    std::unique_ptr<QApplication> qapp_;
    pyrtest::TempDir dir_;
    std::unique_ptr<CLumekApp> app_;
    pyrtest::NotifyRecorder sink_;
    int64_t now_ = 100000;
    int zoom_ = 100;
    std::unique_ptr<CNavigatorDlg> nav_;
};

TEST_F(NavigatorDlgTest, TypingAZoomSendsOneCodeFourAboutASecondAfterTheLastKey) {
    PublishPicture();
    nav_->Tick();
    EXPECT_EQ(nav_->ZoomEdit()->text(), QStringLiteral("100"));
    nav_->ZoomEdit()->selectAll();
    Type(nav_->ZoomEdit(), QStringLiteral("2"));
    now_ += 400;
    Type(nav_->ZoomEdit(), QStringLiteral("50"));
    // now_ is now 101400, exactly 1000 ms after the last key, and nothing has been sent yet.
    now_ += 1000;
    nav_->Tick();
    EXPECT_TRUE(CodesOf(NotifyZoom).empty()) << "a second after the first key is not enough";
    // At 101401, 1001 ms after the last key, the typed 250 is sent once and the slider follows it.
    now_ += 1;
    nav_->Tick();
    EXPECT_EQ(CodesOf(NotifyZoom), (Codes{{NotifyZoom, 250}}));
    EXPECT_EQ(nav_->ZoomSlider()->value(), 250);
    // A much later Tick does not send the same zoom again.
    now_ += 5000;
    nav_->Tick();
    EXPECT_EQ(CodesOf(NotifyZoom).size(), 1u);

    // Beyond the slider up to what a view allows, above it that; below 1 the
    // fit (0); a non-number sends nothing.
    const struct {
        const char* typed;
        int sent;
        int slider;
    } typed[] = {{"5000", 5000, kNavigatorZoomMax}, {"9000", kZoomMax, kNavigatorZoomMax}, {"0", kZoomFit, 1},
                 {"-20", kZoomFit, 1}};
    for (const auto& t : typed) {
        nav_->ZoomEdit()->selectAll();
        Type(nav_->ZoomEdit(), QString::fromLatin1(t.typed));
        // 1001 ms puts each typed value just past the wait, so each sends at once on this Tick.
        now_ += 1001;
        nav_->Tick();
        EXPECT_EQ(CodesOf(NotifyZoom).back(), (std::pair<int, intptr_t>{NotifyZoom, t.sent})) << t.typed;
        EXPECT_EQ(nav_->ZoomSlider()->value(), t.slider) << t.typed;
    }
    const size_t sent = CodesOf(NotifyZoom).size();
    nav_->ZoomEdit()->selectAll();
    Type(nav_->ZoomEdit(), QStringLiteral("abc"));
    now_ += 1001;
    nav_->Tick();
    EXPECT_EQ(CodesOf(NotifyZoom).size(), sent);
}

TEST_F(NavigatorDlgTest, ZoomSliderSendsCodeFourAndTheSourcesZoomIsShown) {
    PublishPicture();
    nav_->Tick();
    // setValue emits the slider's change signal, so the code is sent with no wait, zoom_ is
    // written through ViewLink.Zoom, and the edit shows the new value.
    nav_->ZoomSlider()->setValue(300);  // as the user moves it
    EXPECT_EQ(CodesOf(NotifyZoom), (Codes{{NotifyZoom, 300}}));
    EXPECT_EQ(zoom_, 300);
    EXPECT_EQ(nav_->ZoomEdit()->text(), QStringLiteral("300"));
    // The source changed its zoom: shown without sending anything.
    zoom_ = 50;
    // The flag tells the dialog that the source changed zoom_. Tick shows the new zoom, clears the
    // flag and sends no code.
    app_->ViewLink.ZoomChanged = 1;
    nav_->Tick();
    EXPECT_EQ(nav_->ZoomSlider()->value(), 50);
    EXPECT_EQ(nav_->ZoomEdit()->text(), QStringLiteral("50"));
    EXPECT_EQ(app_->ViewLink.ZoomChanged, 0);
    EXPECT_EQ(CodesOf(NotifyZoom).size(), 1u);
}

TEST_F(NavigatorDlgTest, DraggingTheFrameScrollsAndStopsAtThePicturesEdges) {
    PublishPicture();
    nav_->show();
    QWidget* preview = nav_->Preview();
    // A press outside the red frame does not start a drag.
    Mouse(preview, QEvent::MouseButtonPress, At(20, 20));
    EXPECT_FALSE(nav_->Dragging());
    Mouse(preview, QEvent::MouseButtonRelease, At(20, 20));

    // Picture point (180, 120) lies inside the visible rectangle 100..260 x 60..180, so this press
    // starts a drag. The earlier press at (20, 20) lies outside it.
    Mouse(preview, QEvent::MouseButtonPress, At(180, 120));
    ASSERT_TRUE(nav_->Dragging());
    // Moving 1000 to the left stops the rectangle's left edge at 0. Its width of 160 is kept, so
    // right is 160, and top stays at 60.
    Mouse(preview, QEvent::MouseMove, At(180, 120) + QPoint(-1000, 0));
    const PixRect& v = app_->ViewLink.Visible;
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.right, 160) << "the width stays";
    EXPECT_EQ(v.top, 60);
    // Moving down and to the right stops the rectangle at the picture's far corner: right 320 and
    // bottom 240, so left is 320 - 160 = 160.
    Mouse(preview, QEvent::MouseMove, At(180, 120) + QPoint(1000, 1000));
    EXPECT_EQ(v.right, 320);
    EXPECT_EQ(v.bottom, 240);
    EXPECT_EQ(v.left, 160);
    // Each of the two moves sent one refresh code, both with argument 0.
    EXPECT_EQ(CodesOf(NotifyRefreshView), (Codes{{NotifyRefreshView, 0}, {NotifyRefreshView, 0}}));
    Mouse(preview, QEvent::MouseButtonRelease, At(180, 120));
    EXPECT_FALSE(nav_->Dragging());
}

TEST_F(NavigatorDlgTest, PlaybackControlsShowWithTheWindowGrownAndSendTheirCodes) {
    PublishPicture();
    nav_->Tick();
    const int shortHeight = nav_->height();
    EXPECT_FALSE(nav_->PlayControlsShown());
    int frames = 100, pos = 7, speed = 2;
    ViewLink& v = app_->ViewLink;
    v.FrameCount = &frames;
    v.FramePos = &pos;
    v.Speed = &speed;
    v.PlayControls = 1;
    nav_->Tick();
    EXPECT_TRUE(nav_->PlayControlsShown());
    // Showing the controls makes the window taller by exactly the height of the play group.
    EXPECT_EQ(nav_->height(), shortHeight + nav_->PlayGroup()->height());
    // The frame slider's maximum is the frame count minus one, so 100 frames give 99.
    EXPECT_EQ(nav_->FrameSlider()->maximum(), 99);
    EXPECT_EQ(nav_->FrameSlider()->value(), 7);
    EXPECT_EQ(nav_->SpeedText()->text(), QStringLiteral("x2"));
    EXPECT_EQ(v.PlayControls, 0);
    EXPECT_TRUE(sink_.codes.empty()) << "showing the position sends nothing";

    struct Case {
        uint32_t id;
        int code;
        int argument;
    } cases[] = {
        {CNavigatorDlg::kPlayId, NotifyPlayPause, 1},      {CNavigatorDlg::kPauseId, NotifyPlayPause, 0},
        {CNavigatorDlg::kSpeedUpId, NotifyStepSpeed, 1},   {CNavigatorDlg::kSpeedDownId, NotifyStepSpeed, -1},
        {CNavigatorDlg::kForward5Id, NotifyJump, 5},       {CNavigatorDlg::kForward60Id, NotifyJump, 60},
        {CNavigatorDlg::kBack10Id, NotifyJump, -10},       {CNavigatorDlg::kBack30Id, NotifyJump, -30},
    };
    for (const Case& c : cases) {
        sink_.codes.clear();
        // click emits the button's clicked signal, which sends exactly one code with its argument.
        nav_->Button(c.id)->click();
        EXPECT_EQ(sink_.codes, (Codes{{c.code, c.argument}})) << c.id;
    }
    sink_.codes.clear();
    // Setting the frame slider sends a seek to that frame.
    nav_->FrameSlider()->setValue(42);
    EXPECT_EQ(sink_.codes, (Codes{{NotifySeekFrame, 42}}));

    // A live window as source: hidden, and the window as short as before.
    v.PlayControls = -1;
    nav_->Tick();
    EXPECT_FALSE(nav_->PlayControlsShown());
    EXPECT_EQ(nav_->height(), shortHeight);
}

TEST_F(NavigatorDlgTest, ThePreviewIsClearedAfterItsSourceCloses) {
    PublishPicture();
    nav_->show();
    nav_->Tick();
    EXPECT_GT(RedPixels(), 100);
    SourceCloses();
    nav_->Tick();
    EXPECT_EQ(RedPixels(), 0);
    // Dragging does nothing without a source.
    Mouse(nav_->Preview(), QEvent::MouseButtonPress, At(180, 120));
    EXPECT_FALSE(nav_->Dragging());
    EXPECT_TRUE(sink_.codes.empty());
}

TEST_F(NavigatorDlgTest, ThePreviewHoldsItsPictureWhileTheSourceReplacesIt) {
    PublishPicture();
    // The weak pointer reports when the last owner lets go of the first picture.
    std::weak_ptr<const ImageBuffer> first = app_->ViewLink.Preview;
    // The source publishes a new picture: the old one goes once nobody holds it.
    auto next = std::make_shared<ImageBuffer>();
    ASSERT_EQ(next->CreateInMemory(64, 48, 24), 1);
    app_->ViewLink.Preview = next;
    app_->ViewLink.Visible = PixRect{0, 0, 32, 24};
    // The dialog has not ticked since the picture was published, so it holds no reference, and
    // replacing the picture frees it.
    EXPECT_TRUE(first.expired());
    nav_->show();
    nav_->Tick();
    // After Tick the dialog draws the red frame over the new 64 x 48 picture, using its visible
    // part 0..32 x 0..24.
    EXPECT_GT(RedPixels(), 0);
}

TEST_F(NavigatorDlgTest, EscapeHidesTheWindowAndStopsThePublishing) {
    PublishPicture();
    nav_->show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent to the dialog itself, which hides it and resets ViewLink.NavigatorShown.
    QCoreApplication::sendEvent(nav_.get(), &esc);
    EXPECT_FALSE(nav_->isVisible());
    EXPECT_EQ(app_->ViewLink.NavigatorShown, 0);
}

TEST_F(NavigatorDlgTest, EnterAppliesTheTypedZoomAtOnceAndHidesTheWindow) {
    PublishPicture();
    nav_->show();
    nav_->Tick();
    nav_->ZoomEdit()->setFocus();
    nav_->ZoomEdit()->selectAll();
    Type(nav_->ZoomEdit(), QStringLiteral("250"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return is sent to the zoom edit. The typed zoom goes out at once, and the dialog hides.
    QCoreApplication::sendEvent(nav_->ZoomEdit(), &enter);
    EXPECT_EQ(CodesOf(NotifyZoom), (Codes{{NotifyZoom, 250}})) << "no second's wait";
    EXPECT_FALSE(nav_->isVisible());
    EXPECT_EQ(app_->ViewLink.NavigatorShown, 0);
    // Nothing is left pending to be sent later.
    now_ += 5000;
    nav_->Tick();
    EXPECT_EQ(CodesOf(NotifyZoom).size(), 1u);
    // Enter with nothing typed only hides the window.
    app_->ViewLink.NavigatorShown = 1;
    nav_->show();
    // The keypad Enter key is sent to the dialog rather than the edit. With nothing typed, no zoom
    // is sent.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    QCoreApplication::sendEvent(nav_.get(), &again);
    EXPECT_FALSE(nav_->isVisible());
    EXPECT_EQ(CodesOf(NotifyZoom).size(), 1u);
}

TEST_F(NavigatorDlgTest, ThePressedPictureShowsOnlyWhileTheButtonIsDown) {
    QAbstractButton* play = nav_->Button(CNavigatorDlg::kPlayId);
    const QImage up = play->grab().toImage();
    play->setDown(true);
    const QImage down = play->grab().toImage();
    play->setDown(false);
    EXPECT_NE(up, down);
    EXPECT_EQ(play->grab().toImage(), up);
    // The sheet is 40 x 240 pixels, cut into 20 x 20 cells. The cell at (20, 0) is the play
    // button's pressed picture, and the grab is converted to RGB32 so that the two images compare
    // in the same format.
    const QImage sheet = CNavigatorDlg::ButtonSheet();
    EXPECT_EQ(sheet.size(), QSize(40, 240));
    EXPECT_EQ(down.convertToFormat(QImage::Format_RGB32), sheet.copy(20, 0, 20, 20));
}

} // namespace
