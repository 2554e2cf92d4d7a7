// The live window's mouse: the toolbox's tools on the picture (shapes, zoom,
// pan, temperature correction, alarm targets) and the shapes' handles.
#include "capture/gui/CaptureFrm.h"

#include "app/LumekApp.h"
#include "app/gui/EditDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ToolOffset.h"
#include "capture/gui/CaptureFrmParts.h"
#include "capture/gui/ViewWidgets.h"
#include "platform/Number.h"

#include <QMouseEvent>

using namespace capture_frm;


// ---------------------------------------------------------------- mouse

bool CCaptureFrm::viewportEvent(QEvent* event) {
    // Mouse events on the viewport go to the tool handlers with positions in viewport (client)
    // coordinates. Returning true marks them handled, so the scroll area does not act on them as
    // well.
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        MouseMove(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        // Presses of other buttons are still consumed here but do nothing.
        if (m->button() == Qt::LeftButton) LeftDown(m->position().x(), m->position().y(), m->modifiers());
        if (m->button() == Qt::RightButton) RightDown(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton) LeftUp(m->position().x(), m->position().y(), m->modifiers());
        if (m->button() == Qt::RightButton) RightUp(m->position().x(), m->position().y(), m->modifiers());
        return true;
    }
    // Every other event, such as the wheel, keeps the scroll area's default handling.
    default: return QAbstractScrollArea::viewportEvent(event);
    }
}

void CCaptureFrm::SetToolCursor(int tool) { viewport()->setCursor(ToolCursor(tool)); }

void CCaptureFrm::MouseMove(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    // The tool in effect is worked out from the toolbox's tool and the Ctrl and Shift keys held
    // now. With no application object it starts from ToolNone.
    const int tool = EffectiveTool(app ? app->CurrentTool : ToolNone, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    SetToolCursor(tool);
    // The area is refreshed first so that the client-to-image mapping below uses the current size
    // and logo band.
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    mouseX_ = p.x;
    // mouseX_ and mouseY_ are in image coordinates. The rubber band and the picture inputs read
    // them.
    mouseY_ = p.y;
    // The cross cursor follows the mouse only while moveCursor_ is on, and a right click with
    // other tools toggles it (RightUp).
    if (moveCursor_) {
        crossX_ = p.x;
        crossY_ = p.y;
    }
    if (panDrag_ && tool == ToolPan) {
        // grabX_ is the image point that was under the mouse at the press, so origin = grab - x /
        // scale keeps that point under the mouse. With scale 2, grab 100 and the mouse now at x =
        // 60, the origin becomes 70, and 70 + 60 / 2 is 100 again.
        view_.SetOrigin(grabX_ - x / view_.ScaleX(), grabY_ - y / view_.ScaleY());
        UpdateScrollBars();
    } else if (handleDrag_ && dragShape_ && shapes_.Contains(dragShape_)) {
        // A vertex is moved only to points inside the image; outside, it stays where it was.
        if (view_.InsideImage(p.x, p.y)) {
            shapes_.ChangeShapes([&] { dragShape_->SetVertex(dragVertex_, p.x, p.y); });
            viewport()->setCursor(Qt::SizeAllCursor);
        }
    } else {
        // Without a drag, the move cursor replaces the tool cursor over any shape's vertex.
        for (const auto& shape : shapes_)
            if (shape->HitVertex(p.x, p.y) >= 0) viewport()->setCursor(Qt::SizeAllCursor);
    }
    // A new picture is asked for on every move because the cross cursor, its read-out and the
    // rubber band follow the mouse.
    RequestPicture();
}

void CCaptureFrm::LeftDown(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    const int tool = EffectiveTool(app ? app->CurrentTool : ToolNone, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    SetToolCursor(tool);
    // Only the pan tool acts on the left press; the other tools act on release (LeftUp).
    if (tool == ToolPan) {
        UpdateArea();
        panDrag_ = true;
        // The grab point is kept in image coordinates: the client position divided by the scale,
        // plus the origin.
        grabX_ = x / view_.ScaleX() + view_.OriginX();
        grabY_ = y / view_.ScaleY() + view_.OriginY();
        viewport()->setCursor(Qt::SizeAllCursor);
    }
}

void CCaptureFrm::LeftUp(double x, double y, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    // Without an application object there is no tool, so a release does nothing and asks for no
    // picture.
    if (!app) return;
    const int tool = EffectiveTool(app->CurrentTool, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    switch (tool) {
    case ToolDot:
    case ToolCrossLine:
    case ToolRect:
    case ToolCircle:
    case ToolPolygon: {
        CTemperatureBase* shape = app->ShapeBeingDrawn;
        // A shape whose vertices began in another live window is not continued here. A null
        // DrawingView means no vertex has been placed yet, and clicks outside the image add none.
        if (!shape || (app->DrawingView != nullptr && app->DrawingView != this) || !view_.InsideImage(p.x, p.y)) break;
        // When AddVertex reports true the shape is closed. Otherwise this window becomes the
        // drawing one, so other windows ignore its clicks, and RightUp here can close it.
        if (shape->AddVertex(p.x, p.y))
            FinishShape(shape, mods);
        else
            app->DrawingView = this;
        break;
    }
    case ToolTempCorrection: TemperatureCorrectionAt(p.x, p.y); break;
    case ToolZoomIn:
    case ToolZoomOut: {
        // Each click doubles or halves the zoom, with the clicked client point as the anchor: zoom
        // 4 becomes 8 or 2.
        ZoomAt(tool == ToolZoomIn ? view_.Zoom() * 2 : view_.Zoom() / 2, ViewPoint{x, y});
        break;
    }
    case ToolPan: panDrag_ = false; break;
    // The target goes to the session in whole image pixels, truncated toward zero.
    case ToolTargetByClick: session_->TargetClick(int32_t(p.x), int32_t(p.y)); break;
    default: break;
    }
    RequestPicture();
}

void CCaptureFrm::RightDown(double x, double y, Qt::KeyboardModifiers) {
    UpdateArea();
    const ViewPoint p = view_.ClientToImage(x, y);
    // Every shape is checked. When several have a vertex under the point, the last one in the list
    // is dragged.
    for (const auto& shape : shapes_) {
        const int v = shape->HitVertex(p.x, p.y);
        if (v >= 0) {
            handleDrag_ = true;
            dragShape_ = shape.get();
            dragVertex_ = v;
        }
    }
}

void CCaptureFrm::RightUp(double, double, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    // An ending handle drag takes the right release ahead of any tool's right-click action.
    if (handleDrag_) {
        handleDrag_ = false;
        if (dragShape_ && shapes_.Contains(dragShape_)) {
            // The shape is refilled from the raw frame under the frame lock, so its values match
            // where the vertex now is.
            std::lock_guard<std::mutex> g(session_->FrameLock());
            shapes_.ChangeShapes([&] { dragShape_->Fill(session_->RawFrame()); });
        }
        dragShape_ = nullptr;
        dragVertex_ = -1;
        return;
    }
    const int tool = app ? EffectiveTool(app->CurrentTool, mods & Qt::ControlModifier, mods & Qt::ShiftModifier) : 0;
    if (tool == ToolDot || tool == ToolPolygon) {
        // Before the first vertex there is nothing to close.
        if (app->ShapeBeingDrawn && app->DrawingView == this) FinishShape(app->ShapeBeingDrawn, mods);
    } else if (tool == ToolTargetByClick) {
        delete app->OffsetPanel;  // the range panel goes with the tool; it forgets itself
        ClearTool();
    } else {
        // With the remaining tools, a right click toggles whether the cross cursor follows the
        // mouse.
        moveCursor_ = !moveCursor_;
    }
    RequestPicture();
}

void CCaptureFrm::FinishShape(CTemperatureBase* shape, Qt::KeyboardModifiers mods) {
    CLumekApp* app = TheApp();
    // The tool is read before ClearTool resets it. It picks the title's shape word: tool 3 gives
    // string kShapeWordBase + 3 = 5404.
    const int tool = app->CurrentTool;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        // With no frame yet, the shape is added unfilled.
        if (!session_->RawFrame().IsEmpty()) shape->Fill(session_->RawFrame());
    }
    // From here on the shape is drawn from shapes_, not as a rubber band.
    app->ShapeBeingDrawn = nullptr;
    shapes_.Add(shape);
    app->GetShapeSampleInterval(shape);
    const std::string title = pyr::FormatC("%s ", session_->CameraName().c_str()) + LoadLangString(kShapeWordBase + uint32_t(tool));
    // Ctrl held at the closing click opens the value table chart and sets Live to 1.
    const bool valueTable = (mods & Qt::ControlModifier) != 0;
    if (valueTable) shape->Live = 1;
    OpenChartFor(shape, title, valueTable);
    ClearTool();
}

void CCaptureFrm::OpenChartFor(CTemperatureBase* shape, const std::string& title, bool valueTable) {
    CMainFrame* frame = CMainFrame::Instance();
    // Without the main frame no chart opens, but the shape stays in shapes_.
    if (!frame) return;
    if (valueTable)
        frame->OpenChartTFrame(title, &shapes_, shape, &session_->Table());
    else
        frame->OpenChartFrame(title, &shapes_, shape, &session_->Table());
}

void CCaptureFrm::ClearTool() {
    CLumekApp* app = TheApp();
    if (!app) return;
    // Tool, shape and drawing window are reset together, then the toolbox is told to refresh so
    // that no tool shows as chosen.
    app->CurrentTool = ToolNone;
    app->ShapeBeingDrawn = nullptr;
    app->DrawingView = nullptr;
    app->SendMainNotify(NotifyRefreshToolBox, 0);
}

void CCaptureFrm::TemperatureCorrectionAt(double x, double y) {
    // x and y are image coordinates. A click outside the image is ignored and the tool stays
    // chosen.
    if (!view_.InsideImage(x, y)) return;
    ThermoTable& table = session_->Table();
    float t = kMissingTemperature;
    {
        std::lock_guard<std::mutex> g(session_->FrameLock());
        const ImageBuffer& raw = session_->RawFrame();
        if (raw.IsEmpty()) return;
        // The raw frame holds 16-bit values, and the pixel at the truncated point is converted
        // with factor 1.0.
        t = table.RawToTemperature(reinterpret_cast<const uint16_t*>(raw.Row(int(y)))[int(x)], 1.0f);
    }
    // A pixel without a temperature leaves both the offset and the tool as they are.
    if (t == kMissingTemperature) return;
    const float offset = table.offset.load();
    // reset is the reading less the current offset: a reading of 30.0 with offset 2.0 gives 28.0,
    // offered as the dialog's reset value.
    const float reset = t - offset;
    std::optional<double> entered;
    // When askTemperature_ is set it replaces the dialog; returning no value counts as a cancel.
    if (askTemperature_) {
        entered = askTemperature_(t, reset);
    } else {
        CEditDlg dialog(this);
        dialog.Value = t;
        dialog.ResetValue = reset;
        dialog.Prepare();
        if (dialog.exec() == QDialog::Accepted) entered = dialog.Value;
    }
    if (entered) {
        // The colour box is refreshed because the new offset changes the temperatures it shows.
        table.offset.store(CorrectionOffset(float(*entered), t, offset));
        if (CLumekApp* app = TheApp()) app->SendMainNotify(NotifyRefreshColorBox, 0);
    }
    // The tool is cleared whether the value was accepted or cancelled.
    ClearTool();
}
