// What the tests of the measurement windows (charts, result window, toolbox,
// number dialog, range panel) share: a Qt application, an initialised
// application object in a temporary folder whose notifications are recorded,
// and the Qt canvas.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "AppFixture.h"
#include "app/LumekApp.h"
#include "imaging/gui/QtCanvas.h"
#include "support/TempDir.h"

namespace pyrtest {

class MeasureWindowTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
    TempDir dir;
    std::unique_ptr<CLumekApp> app;
    NotifyRecorder notes;

    void SetUp() override {
        app = MakeTestApp(dir);
        ASSERT_TRUE(app->InitInstance(1041));
        app->SetMainNotifySink(&notes);
        InstallQtCanvas();
    }
    void TearDown() override {
        SetImageCanvasFactory(nullptr);
        app->SetMainNotifySink(nullptr);
    }
};

} // namespace pyrtest
