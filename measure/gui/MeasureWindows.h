// The creators of the measurement windows that the program hands the main
// window: the curve and value-table charts, the counter result window, the
// toolbox and the binding of the offset panel.
//
// What the charts and the result window are given through the main window's
// opaque parameters: ChartParams::measureList is the source window's
// ShapeList, shape a CTemperatureBase of that list and table the window's
// ThermoTable; ResultParams::counterResult is the live window's CounterResult.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/WindowCreators.h"

void AddMeasureWindowCreators(WindowCreators& creators);
