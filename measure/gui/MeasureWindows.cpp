/*
 * Fills the creator table with functions that cast the main window's opaque parameters back to
 * this module's types and build the matching window; a missing required pointer gives null and no
 * window.
 */
#include "measure/gui/MeasureWindows.h"

#include "app/LumekApp.h"
#include "app/gui/ToolOffset.h"
#include "capture/LiveRenderer.h"
#include "measure/ShapeList.h"
#include "measure/gui/ChartFrame.h"
#include "measure/gui/ResultFrame.h"
#include "measure/gui/ToolBox.h"

void AddMeasureWindowCreators(WindowCreators& creators) {
    creators.chart = [](const ChartParams& p) -> std::unique_ptr<ChartChild> {
        // The list comes as a const opaque pointer; the charts' constructors take a ShapeList they
        // can change, so the const is cast away.
        auto* list = static_cast<ShapeList*>(const_cast<void*>(p.measureList));
        auto* shape = static_cast<CTemperatureBase*>(p.shape);
        // A chart is only made for a shape of the list it names.
        if (list == nullptr || shape == nullptr || !list->Contains(shape)) return nullptr;
        const auto* table = static_cast<const ThermoTable*>(p.table);
        // valueTable picks the value table over the curve chart; both get the same shape, table
        // and emissivity.
        if (p.valueTable) return std::make_unique<CChartTFrame>(p.title, list, shape, table, p.emissivity);
        return std::make_unique<CChartFrame>(p.title, list, shape, table, p.emissivity);
    };
    creators.result = [](const ResultParams& p) -> std::unique_ptr<ResultChild> {
        if (p.counterResult == nullptr) return nullptr;
        return std::make_unique<CResultFrame>(p.title, static_cast<const CounterResult*>(p.counterResult));
    };
    creators.toolBox = [](QWidget* owner) -> std::unique_ptr<ToolBoxWindow> {
        return std::make_unique<CToolBox>(owner);
    };
    creators.bindOffsetPanel = [](CounterSettings* block) {
        CLumekApp* app = TheApp();
        // Without the application or its offset panel the binding is skipped.
        if (app && app->OffsetPanel) app->OffsetPanel->Bind(block);
    };
}
