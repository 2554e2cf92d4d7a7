// The toolbox (its picture sheet, buttons, states and commands), the number
// dialog with the temperature correction, and the temperature range panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/LumekApp.h"
#include "app/Settings.h"
#include "app/gui/EditDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ToolOffset.h"
#include "imaging/PictureFiles.h"
#include "imaging/gui/QtCanvas.h"
#include "measure/Shapes.h"
#include "measure/gui/MeasureWindows.h"
#include "measure/gui/ToolBox.h"
#include "measure/gui/ToolBoxArt.h"
#include "MeasureWindowFixture.h"

namespace {

class ToolBoxTest : public pyrtest::MeasureWindowTest {
protected:
    // Frees any shape a test left half drawn and clears the pointer, so the next test starts with
    // none. It also removes the dialog message handler, because the handlers installed below
    // capture a local vector by reference that dies with the test. The base fixture's teardown
    // runs last.
    void TearDown() override {
        delete app->ShapeBeingDrawn;
        app->ShapeBeingDrawn = nullptr;
        CEditDlg::SetMessageHandler(nullptr);
        MeasureWindowTest::TearDown();
    }

    // Sends one KeyPress per character, with key code 0 and the character as its text and no
    // release, so the field runs its per-keystroke handling after each character, as typing would.
    static void Type(QLineEdit* field, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &press);
        }
    }
};

} // namespace

// 120 pixels at 24 bits make 360 bytes a row. The disabled copy is each byte minus 128, floored at
// zero: 200 becomes 72, and 100 becomes 0. Every 7th row and every 5th byte are checked.
TEST_F(ToolBoxTest, TheSheetHasItsCellsAndADarkerDisabledCopy) {
    const ImageBuffer sheet = MakeToolBoxSheet();
    ASSERT_EQ(sheet.Width(), 120);
    ASSERT_EQ(sheet.Height(), 630);
    ASSERT_EQ(sheet.Bpp(), 24);
    const ImageBuffer dim = MakeDisabledSheet(sheet);
    for (int r = 0; r < 630; r += 7)
        for (int i = 0; i < 360; i += 5) {
            const int v = sheet.Row(r)[i], d = dim.Row(r)[i];
            ASSERT_EQ(d, std::max(v - 128, 0)) << r << " " << i;
        }
    // A pressed picture differs from its normal form, and the cells hold pictures.
    auto differs = [&](int x0, int y0, int x1, int y1) {
        // Compares two 30 by 30 pixel cells byte by byte: x is in pixels, times 3 for the bytes,
        // and 90 bytes span 30 pixels. y is counted from the other end of Row's numbering (row 629
        // - y).
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 90; ++x)
                if (sheet.Row(629 - (y0 + y))[(x0 * 3) + x] != sheet.Row(629 - (y1 + y))[(x1 * 3) + x]) return true;
        return false;
    };
    // The rectangle tool's cell against the one 60 pixels to its right, where CellOf(2004, true)
    // below finds its pressed form.
    EXPECT_TRUE(differs(0, 60, 60, 60));
    EXPECT_TRUE(differs(0, 0, 0, 300));   // camera on and off
    // The first two cursor-mode cells, as listed in the cursor test.
    EXPECT_TRUE(differs(0, 270, 30, 270));
    const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
    if (keep) SavePngFile(std::string(keep) + "/toolsheet.png", sheet);
}

TEST_F(ToolBoxTest, CodesTwentySixAndTwentySevenThroughTheMainWindow) {
    app->SetMainNotifySink(nullptr);
    WindowCreators creators;
    AddMeasureWindowCreators(creators);
    CMainFrame frame(*app, std::move(creators));
    frame.show();  // shows the toolbox too
    if (!frame.ToolVisible(ToolWindowKind::ToolBox)) frame.ToggleToolBox();
    auto* box = dynamic_cast<CToolBox*>(frame.Tool(ToolWindowKind::ToolBox));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    // Button ids 2000 + i take state i % 3, so 2002 and 2005 land on state 2 and must keep
    // whatever enabled flag they had beforehand.
    for (int i = 0; i < 24; ++i) app->ToolButtonState[i] = i % 3;  // 0 disable, 1 enable, 2 leave
    box->Button(2002)->setEnabled(false);                       // state 2: stays as it is
    box->Button(2005)->setEnabled(true);                        // state 2: stays as it is
    app->SendMainNotify(NotifyApplyButtonStates, 0);
    for (int id = 2000; id < 2024; ++id) {
        const int state = (id - 2000) % 3;
        if (state == 2) continue;
        EXPECT_EQ(box->Button(id)->isEnabled(), state == 1) << id;
    }
    EXPECT_FALSE(box->Button(2002)->isEnabled());
    EXPECT_TRUE(box->Button(2005)->isEnabled());
    // This notice disables all 24 buttons and also resets every stored state to 0, so a later
    // ApplyButtonStates would not re-enable them.
    app->SendMainNotify(NotifyDisableToolBox, 0);
    for (int id = 2000; id < 2024; ++id) {
        EXPECT_FALSE(box->Button(id)->isEnabled()) << id;
        EXPECT_EQ(app->ToolButtonState[id - 2000], 0);
    }
    EXPECT_TRUE(box->Button(2012)->isHidden());
    const char* keep = std::getenv("PYRAVELLE_KEEP_GRABS");
    // Re-enables everything and picks the rectangle tool, with emissivity disabled, only so that
    // an optional grab shows both a pressed and a disabled button. The tool goes back to none
    // afterwards.
    for (int& s : app->ToolButtonState) s = 1;
    box->ApplyButtonStates();
    app->CurrentTool = ToolRect;
    box->Button(2020)->setEnabled(false);
    if (keep) box->grab().save(QString::fromUtf8(keep) + "/toolbox.png");
    app->CurrentTool = ToolNone;
}

TEST_F(ToolBoxTest, ShapeToolsStartShapesAndToggle) {
    CToolBox box;
    // The rectangle twice: no tool and no shape.
    box.OnButton(2004);
    EXPECT_EQ(app->CurrentTool, ToolRect);
    ASSERT_NE(app->ShapeBeingDrawn, nullptr);
    EXPECT_EQ(app->ShapeBeingDrawn->TypeCode, ShapeTypeRect);
    // A new shape takes its sampling interval from the chart settings at the moment it is started.
    EXPECT_EQ(app->ShapeBeingDrawn->IntervalMs, ShapeSampleIntervalMs(app->ChartSettings));
    box.OnButton(2004);
    EXPECT_EQ(app->CurrentTool, ToolNone);
    EXPECT_EQ(app->ShapeBeingDrawn, nullptr);
    // The circle while a rectangle is being drawn: the rectangle goes, a circle starts.
    box.OnButton(2004);
    app->ShapeBeingDrawn->AddVertex(1, 1);
    // The point count of 0 shows that the circle is a fresh shape, not the rectangle that already
    // had a vertex.
    box.OnButton(2005);
    EXPECT_EQ(app->CurrentTool, ToolCircle);
    ASSERT_NE(app->ShapeBeingDrawn, nullptr);
    EXPECT_EQ(app->ShapeBeingDrawn->TypeCode, ShapeTypeCircle);
    EXPECT_EQ(app->ShapeBeingDrawn->PointCount(), 0u);
    // Zoom in while a polygon is drawn keeps the polygon; the polygon again starts anew.
    box.OnButton(2006);
    app->ShapeBeingDrawn->AddVertex(3, 3);
    // Zoom in is a plain tool: the polygon with its one vertex survives. Only pressing a shape
    // tool again replaces it with an empty one.
    box.OnButton(2008);
    EXPECT_EQ(app->CurrentTool, ToolZoomIn);
    ASSERT_NE(app->ShapeBeingDrawn, nullptr);
    EXPECT_EQ(app->ShapeBeingDrawn->PointCount(), 1u);
    box.OnButton(2006);
    EXPECT_EQ(app->CurrentTool, ToolPolygon);
    EXPECT_EQ(app->ShapeBeingDrawn->TypeCode, ShapeTypePolygon);
    EXPECT_EQ(app->ShapeBeingDrawn->PointCount(), 0u);
    // The plain tools toggle and leave the shape alone.
    struct Case {
        int button, tool;
    } cases[] = {{2007, ToolTempCorrection}, {2008, ToolZoomIn}, {2009, ToolZoomOut}, {2011, ToolPan}};
    for (const Case& c : cases) {
        box.OnButton(c.button);
        EXPECT_EQ(app->CurrentTool, c.tool) << c.button;
        // Normal cells sit at x 0 or 30 and pressed ones at 60 or 90, so x >= 60 means the button
        // is drawn pressed while its tool is active.
        EXPECT_GE(box.CellOf(c.button, false).first, 60) << c.button;  // drawn pressed
        box.OnButton(c.button);
        EXPECT_EQ(app->CurrentTool, ToolNone) << c.button;
        EXPECT_LT(box.CellOf(c.button, false).first, 60) << c.button;
    }
    // The polygon started earlier is still there after all the plain tools were toggled on and
    // off.
    EXPECT_NE(app->ShapeBeingDrawn, nullptr);
}

TEST_F(ToolBoxTest, ButtonsSendTheirCodes) {
    CToolBox box;
    struct Case {
        int button, code;
        intptr_t argument;
    } cases[] = {{2000, 1, 0},   {2001, 3, 0},  {2010, 4, 100}, {2012, 13, 0}, {2013, 8, 0},
                 {2014, 9, 0},   {2015, 10, 0}, {2016, 6, 0},   {2017, 4, -1},  {2021, 11, 0},
                 {2023, 12, -1}};
    for (const Case& c : cases) {
        // Cleared for each case so that every button is shown to send exactly one code. Buttons
        // 2010 and 2017 share code 4 and differ only by argument, 100 against -1.
        notes.codes.clear();
        box.OnButton(c.button);
        ASSERT_EQ(notes.codes.size(), 1u) << c.button;
        EXPECT_EQ(notes.codes[0].first, c.code) << c.button;
        EXPECT_EQ(notes.codes[0].second, c.argument) << c.button;
    }
}

TEST_F(ToolBoxTest, CursorModeCyclesAndItsPictureFollows) {
    CToolBox box;
    const std::pair<int, int> cells[] = {{0, 270}, {30, 270}, {0, 330}};
    // The mode cycles 0, 1, 2, 0 across four presses, and each mode has its own cell. After the
    // loop the mode is 4 % 3 = 1, at cell (30,270). Its pressed form (90,270) is that cell moved
    // 60 pixels right, as (0,60) becomes (60,60) for button 2004.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(app->CursorTempMode, i % 3);
        EXPECT_EQ(box.CellOf(2018, false), cells[i % 3]);
        box.OnButton(2018);
    }
    // Held down by the mouse, any button shows the pressed form of its cell.
    EXPECT_EQ(box.CellOf(2018, true), std::make_pair(90, 270));
    EXPECT_EQ(box.CellOf(2004, true), std::make_pair(60, 60));
    // The camera button's cell depends on CameraButtonOn: (0,300) when it is off and (0,0) when it
    // is on.
    app->CameraButtonOn = 0;
    EXPECT_EQ(box.CellOf(2000, false), std::make_pair(0, 300));
    app->CameraButtonOn = 1;
    EXPECT_EQ(box.CellOf(2000, false), std::make_pair(0, 0));
    app->Recording = 1;
    EXPECT_EQ(box.CellOf(2015, false), std::make_pair(90, 240));
}

TEST_F(ToolBoxTest, TriggerModeAsksOnlyWhenItTurnsOn) {
    CToolBox box;
    int asked = 0;
    bool answer = true;
    // Replaces the question with a counter, so the test can tell that turning the mode off never
    // asks.
    box.askSaveAtTrigger = [&] {
        ++asked;
        return answer;
    };
    box.OnButton(2022);
    EXPECT_EQ(app->TriggerMode, 1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app->ImageSaveSettings.SaveOnTrigger, 1);
    ASSERT_FALSE(notes.codes.empty());
    EXPECT_EQ(notes.codes.back(), std::make_pair(int(NotifySetTriggerMode), intptr_t(1)));
    EXPECT_EQ(box.CellOf(2022, false), std::make_pair(60, 600));
    // Turning the mode off clears SaveOnTrigger without asking. Turning it on again with the
    // answer false leaves SaveOnTrigger at 0.
    box.OnButton(2022);
    EXPECT_EQ(app->TriggerMode, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app->ImageSaveSettings.SaveOnTrigger, 0);
    EXPECT_EQ(notes.codes.back(), std::make_pair(int(NotifySetTriggerMode), intptr_t(0)));
    answer = false;
    box.OnButton(2022);
    EXPECT_EQ(app->ImageSaveSettings.SaveOnTrigger, 0);
}

TEST_F(ToolBoxTest, EmissivityIsTakenOnlyAboveZeroAndAtMostOne) {
    CToolBox box;
    float offered = 0.0f;
    struct Case {
        float entered, expected;
    } cases[] = {{0.5f, 0.5f}, {1.5f, 0.5f}, {0.0f, 0.5f}, {-0.2f, 0.5f}, {1.0f, 1.0f}, {0.98f, 0.98f}};
    for (const Case& c : cases) {
        // Reassigned for each case so the hook captures that case's value. The hook is offered the
        // current emissivity, which the test checks.
        box.askEmissivity = [&](float current, float* e) {
            offered = current;
            *e = c.entered;
            return true;
        };
        const float before = app->Emissivity;
        box.OnButton(2020);
        EXPECT_EQ(offered, before);
        EXPECT_FLOAT_EQ(app->Emissivity, c.expected) << c.entered;
    }
}

TEST_F(ToolBoxTest, RangeButtonOpensThePanelBoundThroughCodeTwentyFourAndClosesIt) {
    CToolBox box;
    box.show();
    box.OnButton(2019);
    ASSERT_NE(app->OffsetPanel, nullptr);
    EXPECT_TRUE(app->OffsetPanel->isVisible());
    EXPECT_EQ(app->CurrentTool, ToolTargetByClick);
    ASSERT_FALSE(notes.codes.empty());
    // Opening the panel also sends the reset-targets code with -1 and switches to click targeting.
    // The second press closes the panel and returns the tool to none.
    EXPECT_EQ(notes.codes.back(), std::make_pair(int(NotifyResetTargets), intptr_t(-1)));
    EXPECT_EQ(box.CellOf(2019, false), std::make_pair(90, 330));
    // It opens below its button.
    const QPoint below = box.Button(2019)->mapToGlobal(QPoint(0, box.Button(2019)->height() + 10));
    EXPECT_EQ(app->OffsetPanel->pos(), below);
    box.OnButton(2019);
    EXPECT_EQ(app->OffsetPanel, nullptr);
    EXPECT_EQ(app->CurrentTool, ToolNone);
    // A panel the live window closed is forgotten by itself.
    box.OnButton(2019);
    // Deleting the panel directly still clears app->OffsetPanel, so the application is left with
    // no dangling pointer.
    delete app->OffsetPanel;
    EXPECT_EQ(app->OffsetPanel, nullptr);
}

TEST_F(ToolBoxTest, CaptureLockKeepsTheNucButtonDisabledUntilItsTick) {
    CToolBox box;
    // The lock disables the button at once, and a timer after 50 ms re-enables it, which is why
    // events must be processed for the wait to succeed.
    box.StartCaptureLock(50);
    EXPECT_FALSE(box.Button(2001)->isEnabled());
    EXPECT_TRUE(pyrtest::WaitForEvents([&] { return box.Button(2001)->isEnabled(); }));
}

// ---------------------------------------------------------------------------
// Number dialog and range panel

TEST_F(ToolBoxTest, CorrectionMakesTheClickedPixelReadTheEnteredTemperature) {
    // The expected -0.7 equals 30 - 31.2 + 0.5: the entered temperature minus the reading, plus
    // 0.5.
    EXPECT_NEAR(CorrectionOffset(30.0f, 31.2f, 0.5f), -0.7f, 1e-5);
    CEditDlg dlg;
    dlg.Value = 31.2f;
    dlg.ResetValue = 31.2f - 0.5f;
    dlg.Prepare();
    EXPECT_EQ(dlg.Field()->text(), "31.2");
    EXPECT_EQ(dlg.windowTitle().toStdString(), app->LoadDialogText(kEditDialogId, 0));
    dlg.ResetButton()->click();
    EXPECT_EQ(dlg.Field()->text(), "30.7");
    std::vector<std::string> told;
    CEditDlg::SetMessageHandler([&](const std::string& m) { told.push_back(m); });
    // An empty field, letters, a comma decimal, an overflowing exponent and trailing text are each
    // refused, and each is reported once, making five messages.
    for (const char* bad : {"", "abc", "30,0", "1e999", "30.0x"}) {
        dlg.Field()->setText(bad);
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << bad;
    }
    EXPECT_EQ(told.size(), 5u);
    dlg.Field()->setText("30.0");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(dlg.Value, 30.0f);
    EXPECT_NEAR(CorrectionOffset(dlg.Value, 31.2f, 0.5f), -0.7f, 1e-5);
}

TEST_F(ToolBoxTest, EmissivityDialogRefusesValuesOutsideZeroToOne) {
    std::vector<std::string> told;
    CEditDlg::SetMessageHandler([&](const std::string& m) { told.push_back(m); });
    CEditDlg dlg;
    dlg.Caption = LoadLangString(kEmissivityCaptionId);
    dlg.Value = 0.95f;
    // Check returns an empty string to accept and a message to refuse. 0, 1.01 and -1 are refused,
    // while 1 itself is accepted.
    dlg.Check = [](double e) { return EmissivityAccepted(e) ? std::string() : LoadLangString(kEmissivityRangeId); };
    dlg.Prepare();
    EXPECT_EQ(dlg.windowTitle().toStdString(), LoadLangString(kEmissivityCaptionId));
    for (const char* bad : {"0", "1.01", "-1"}) {
        dlg.Field()->setText(bad);
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << bad;
    }
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], LoadLangString(kEmissivityRangeId));
    dlg.Field()->setText("1");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(ToolBoxTest, RangePanelStoresOnlyCompleteNumbers) {
    CounterSettings block;
    block.MinOffset = -1.0f;
    block.MaxOffset = 3.0f;
    CToolOffset panel;
    panel.show();
    // Unbound: empty fields that take no typing.
    EXPECT_TRUE(panel.LowField()->text().isEmpty());
    EXPECT_TRUE(panel.HighField()->text().isEmpty());
    EXPECT_FALSE(panel.LowField()->isEnabled());
    panel.Bind(&block);
    EXPECT_EQ(panel.LowField()->text(), "-1.0");
    EXPECT_EQ(panel.HighField()->text(), "3.0");
    panel.LowField()->clear();
    // Keystroke by keystroke: "-" and "-2." are not complete numbers (no transient 0).
    std::vector<float> seen;
    for (QChar c : QString("-2.5")) {
        Type(panel.LowField(), QString(c));
        seen.push_back(block.MinOffset);
    }
    EXPECT_EQ(panel.LowField()->text(), "-2.5");
    // Traced by keystroke: "-" leaves -1, "-2" stores -2, "-2." keeps -2, and "-2.5" stores -2.5.
    // Incomplete text never writes a value.
    EXPECT_EQ(seen, (std::vector<float>{-1.0f, -2.0f, -2.0f, -2.5f}));
    Type(panel.HighField(), "x");  // "3.0x": not a number, the block keeps 3
    EXPECT_EQ(block.MaxOffset, 3.0f);
    panel.HighField()->clear();
    Type(panel.HighField(), "4");
    EXPECT_EQ(block.MaxOffset, 4.0f);
    // Unbinding empties the fields, and later typing no longer reaches the block.
    panel.Bind(nullptr);
    EXPECT_TRUE(panel.HighField()->text().isEmpty());
    Type(panel.HighField(), "9");
    EXPECT_EQ(block.MaxOffset, 4.0f);
}
