/*
 * Builds the tool box dialog: 24 picture buttons with ids 2000 to 2023 laid out in two columns,
 * each drawn from a cell of a sheet image, or of its disabled copy, chosen from the application's
 * current state. A click goes to OnButton, which by id either sends a notification to the main
 * window or changes shared application fields (current tool, cursor mode, emissivity, trigger
 * mode, the range panel), then repaints the buttons so their pictures follow that state. Enabled
 * states come from the application's ToolButtonState array through ApplyButtonStates.
 * StartCaptureLock disables the NUC button until a timer ends.
 */
#include "measure/gui/ToolBox.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTimerEvent>

#include "app/LumekApp.h"
#include "app/gui/EditDlg.h"
#include "app/gui/OneSizeWindow.h"
#include "app/gui/ToolOffset.h"
#include "measure/Shapes.h"
#include "measure/gui/ToolBoxArt.h"

namespace {

// Button ids run from kFirst to kLast; an id's index in buttons_ and kCells is id - kFirst.
constexpr int kFirst = 2000;
constexpr int kLast = 2023;
constexpr int kHiddenButton = 2024;  // no picture, not shown: repaints only
constexpr int kReferenceButton = 2012;
constexpr int kNucButton = 2001;
constexpr int kPanelGap = 10;  // the range panel opens this far below its button
constexpr unsigned kTriggerQuestionId = 5036;
constexpr unsigned kTriggerCaptionId = 5037;
constexpr unsigned kToolBoxCommandId = 139;

// The normal cell of each button 2000 to 2023 (x, y of the sheet).
constexpr std::pair<int, int> kCells[24] = {
    {0, 0},   {30, 0},   {0, 30},   {30, 30},  {0, 60},   {30, 60},  {0, 90},   {30, 90},
    {0, 120}, {30, 120}, {0, 150},  {30, 150}, {0, 210},  {30, 210}, {0, 240},  {30, 240},
    {0, 180}, {30, 180}, {30, 270}, {30, 330}, {0, 420},  {0, 510},  {0, 600},  {30, 600},
};
constexpr std::pair<int, int> kCameraOffCell{0, 300};
// Indexed by the application's CursorTempMode, clamped to the table in CellOf.
constexpr std::pair<int, int> kCursorModeCells[kCursorTempModes] = {{0, 270}, {30, 270}, {0, 330}};

CLumekApp& App() { return *TheApp(); }

// Without the application, nothing is sent.
int Send(int code, intptr_t argument = 0) { return TheApp() ? TheApp()->SendMainNotify(code, argument) : 1; }

QImage TopDown(const ImageBuffer& b) {
    // The view wraps the buffer without copying; the mirrored copy owns its pixels.
    const QImage view(b.Pixels(), b.Width(), b.Height(), b.Stride(), QImage::Format_BGR888);
    return view.mirrored(false, true);
}

class PictureButton final : public QAbstractButton {
public:
    PictureButton(CToolBox& box, int id) : QAbstractButton(&box), box_(box), id_(id) {
        setFixedSize(kToolCell, kToolCell);
        // No focus, so the buttons never take keyboard focus from the other windows.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Each button's picture depends on the application's state, so the box draws it.
    void paintEvent(QPaintEvent*) override { box_.PaintButton(*this, id_); }

private:
    CToolBox& box_;
    int id_;
};

} // namespace

CToolBox::CToolBox(QWidget* owner) : QDialog(owner, Qt::Tool) {
    // Both sheets are built and converted once; every button paints from these two images.
    sheet_ = MakeToolBoxSheet();
    disabled_ = MakeDisabledSheet(sheet_);
    sheetImage_ = std::make_unique<QImage>(TopDown(sheet_));
    disabledImage_ = std::make_unique<QImage>(TopDown(disabled_));
    // The title is the short name of the main window's toolbox command ("...\nToolbox").
    const QString command = QString::fromStdString(LoadLangString(kToolBoxCommandId));
    // section(-1) keeps the text after the last '\n'; a command text without '\n' is used whole.
    setWindowTitle(command.section(QLatin1Char('\n'), -1));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(2);
    grid->setSizeConstraint(QLayout::SetFixedSize);  // two columns of buttons, nothing more
    KeepOneSize(this);
    for (int id = kFirst; id <= kLast; ++id) {
        auto* b = new PictureButton(*this, id);
        // Tooltip ids follow the button ids, e.g. button 2005 uses kToolTipFirstId + 5.
        b->setToolTip(QString::fromStdString(LoadLangString(uint32_t(kToolTipFirstId + (id - kFirst)))));
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnButton(id); });
        buttons_[size_t(id - kFirst)] = b;
        // Row (id - 2000) / 2, column by parity: 2000 at row 0 column 0, 2013 at row 6 column 1.
        grid->addWidget(b, (id - kFirst) / 2, (id - kFirst) % 2);
    }
    Button(kReferenceButton)->hide();
    ApplyButtonStates();
}

CToolBox::~CToolBox() {
    if (TheApp() && App().OffsetPanel != nullptr) {
        delete App().OffsetPanel;  // forgets itself
    }
}

QAbstractButton* CToolBox::Button(int id) const {
    // Null outside the range, kHiddenButton included.
    return id >= kFirst && id <= kLast ? buttons_[size_t(id - kFirst)] : nullptr;
}

void CToolBox::ApplyButtonStates() {
    if (!TheApp()) return;
    for (int i = 0; i < kToolButtonCount; ++i) {
        const int state = App().ToolButtonState[i];
        // States other than 0 and 1 leave the button as it is.
        if (state == 0 || state == 1) buttons_[size_t(i)]->setEnabled(state == 1);
    }
}

void CToolBox::DisableAllButtons() {
    if (TheApp())
        for (int& s : App().ToolButtonState) s = 0;
    for (QAbstractButton* b : buttons_) b->setEnabled(false);
}

void CToolBox::StartCaptureLock(int milliseconds) {
    Button(kNucButton)->setEnabled(false);
    // A negative time counts as 0. Starting the timer again replaces a running lock and restarts
    // its time.
    captureLock_.start(std::max(milliseconds, 0), this);
}

void CToolBox::timerEvent(QTimerEvent* event) {
    // Timers other than the lock go to the base class.
    if (event->timerId() != captureLock_.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    // Stopped here, so the lock fires once.
    captureLock_.stop();
    Button(kNucButton)->setEnabled(true);
}

std::pair<int, int> CToolBox::CellOf(int id, bool mouseDown) const {
    if (id < kFirst || id > kLast) return {-1, -1};
    std::pair<int, int> cell = kCells[id - kFirst];
    // While the mouse holds a button down, its pressed picture shows whatever the state.
    if (mouseDown) return {cell.first + kToolPressedShift, cell.second};
    const CLumekApp* app = TheApp();
    if (app == nullptr) return cell;
    const int tool = app->CurrentTool;
    bool pressed = false;
    switch (id) {
    case 2000:
        if (app->CameraButtonOn == 0) cell = kCameraOffCell;
        break;
    // Ids 2002 to 2006 stand for tool numbers id - 1999, the same mapping OnButton uses, e.g. 2004
    // for tool 5.
    case 2002: case 2003: case 2004: case 2005: case 2006: pressed = tool == id - 1999; break;
    case 2007: pressed = tool == ToolTempCorrection; break;
    case 2008: pressed = tool == ToolZoomIn; break;
    case 2009: pressed = tool == ToolZoomOut; break;
    case 2011: pressed = tool == ToolPan; break;
    case 2015: pressed = app->Recording != 0; break;
    case 2018: cell = kCursorModeCells[std::clamp(app->CursorTempMode, 0, kCursorTempModes - 1)]; break;
    case 2019: pressed = tool == ToolTargetByClick; break;
    case 2022: pressed = app->TriggerMode != 0; break;
    default: break;
    }
    // A pressed button uses the picture kToolPressedShift to the right.
    if (pressed) cell.first += kToolPressedShift;
    return cell;
}

void CToolBox::PaintButton(QAbstractButton& button, int id) {
    const auto [x, y] = CellOf(id, button.isDown());
    // Ids outside the range have no picture and draw nothing.
    if (x < 0) return;
    QPainter p(&button);
    // The enabled state picks the sheet, and the cell picks the picture in it.
    p.drawImage(QPoint(0, 0), button.isEnabled() ? *sheetImage_ : *disabledImage_, QRect(x, y, kToolCell, kToolCell));
}

void CToolBox::OnButton(int id) {
    if (!TheApp()) return;
    switch (id) {
    case 2000: Send(NotifyToggleCapture); break;
    case 2001: Send(NotifyRunNuc); break;
    case 2002: case 2003: case 2004: case 2005: case 2006: SelectShapeTool(id - 1999); break;
    case 2007: ToggleTool(ToolTempCorrection); break;
    case 2008: ToggleTool(ToolZoomIn); break;
    case 2009: ToggleTool(ToolZoomOut); break;
    case 2010: Send(NotifyZoom, 100); break;
    case 2011: ToggleTool(ToolPan); break;
    case 2012: Send(NotifyToggleReferenceImage); break;
    case 2013: Send(NotifyOpenSettings); break;
    case 2014: Send(NotifySave); break;
    case 2015: Send(NotifyRecord); break;
    case 2016: Send(NotifyFitWindow); break;
    case 2017: Send(NotifyZoom, -1); break;
    // Cycles through the cursor modes, wrapping back to 0.
    case 2018: App().CursorTempMode = (App().CursorTempMode + 1) % kCursorTempModes; break;
    case 2019: ToggleRangePanel(); break;
    case 2020: AskEmissivityNow(); break;
    // Returning skips the repaint below; ToggleTrigger repaints the buttons itself.
    case 2021: Send(NotifyLoadMeasureFile); return;  // no repaint
    case 2022: ToggleTrigger(); return;
    case 2023: Send(NotifyToggleCounter, -1); break;
    case kHiddenButton: break;
    default: return;
    }
    update();
    // Buttons are repainted one by one so each picture follows the new state.
    for (QAbstractButton* b : buttons_) b->update();
}

void CToolBox::SelectShapeTool(int tool) {
    CLumekApp& app = App();
    // A shape still being drawn goes.
    delete app.ShapeBeingDrawn;
    app.ShapeBeingDrawn = nullptr;
    app.DrawingView = nullptr;
    // Choosing the active shape tool again turns it off without starting a new shape.
    if (app.CurrentTool == tool) {
        app.CurrentTool = ToolNone;
        return;
    }
    app.CurrentTool = tool;
    CTemperatureBase* shape = nullptr;
    switch (tool) {
    case ToolDot: shape = new CTemperatureDot; break;
    case ToolCrossLine: shape = new CTemperatureCrossLine; break;
    case ToolRect: shape = new CTemperatureRect; break;
    case ToolCircle: shape = new CTemperatureCircle; break;
    case ToolPolygon: shape = new CTemperaturePolygon; break;
    default: return;
    }
    // The sample interval is applied before the shape becomes the one being drawn.
    app.GetShapeSampleInterval(shape);
    app.ShapeBeingDrawn = shape;
}

void CToolBox::ToggleTool(int tool) {
    CLumekApp& app = App();
    // Choosing the active tool again turns it off.
    app.CurrentTool = app.CurrentTool == tool ? int(ToolNone) : tool;
}

void CToolBox::ToggleRangePanel() {
    CLumekApp& app = App();
    // Any open panel is closed first, so there is at most one.
    if (app.OffsetPanel != nullptr) delete app.OffsetPanel;  // forgets itself
    // With click targeting active, the button only turns it off and closes the panel.
    if (app.CurrentTool == ToolTargetByClick) {
        app.CurrentTool = ToolNone;
        return;
    }
    auto* panel = new CToolOffset(this);
    QAbstractButton* b = Button(2019);
    panel->adjustSize();
    // Places the panel kPanelGap pixels below the button, in screen coordinates.
    panel->move(b->mapToGlobal(QPoint(0, b->height() + kPanelGap)));
    panel->show();
    app.OffsetPanel = panel;
    Send(NotifyResetTargets, -1);  // binds the panel to the active live window
    app.CurrentTool = ToolTargetByClick;
}

void CToolBox::AskEmissivityNow() {
    CLumekApp& app = App();
    // The dialog starts from the current value; askEmissivity, when set, replaces the dialog.
    float e = app.Emissivity;
    const bool ok = askEmissivity ? askEmissivity(app.Emissivity, &e) : AskEmissivity(this, app.Emissivity, &e);
    // Only an emissivity above 0 and at most 1 is taken.
    if (ok && EmissivityAccepted(e)) app.Emissivity = e;
}

void CToolBox::ToggleTrigger() {
    CLumekApp& app = App();
    // Cleared on every toggle, so turning the trigger off also stops saving on trigger.
    app.ImageSaveSettings.SaveOnTrigger = 0;
    app.TriggerMode = app.TriggerMode ? 0 : 1;
    if (app.TriggerMode) {
        bool yes;
        // askSaveAtTrigger, when set, replaces the message box.
        if (askSaveAtTrigger) {
            yes = askSaveAtTrigger();
        } else {
            yes = QMessageBox::question(this, QString::fromStdString(LoadLangString(kTriggerCaptionId)),
                                        QString::fromStdString(LoadLangString(kTriggerQuestionId)),
                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        }
        if (yes) app.ImageSaveSettings.SaveOnTrigger = 1;
    }
    // The main window gets the new mode whether it was switched on or off.
    Send(NotifySetTriggerMode, app.TriggerMode);
    for (QAbstractButton* b : buttons_) b->update();
}
