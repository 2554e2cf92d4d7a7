// What the tests of the measurement windows (charts, result window, toolbox,
// number dialog, range panel) share: a Qt application, an initialised
// application object in a temporary folder whose notifications are recorded,
// and the Qt canvas.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>

#include <memory>
#include <utility>
#include <vector>

#include "app/LumekApp.h"
#include "imaging/gui/QtCanvas.h"
#include "support/TempDir.h"

namespace pyrtest {

// Remembers the notifications sent to the main window.
struct NotifyLog final : MainNotifySink {
    std::vector<std::pair<int, intptr_t>> codes;
    int OnMainNotify(int code, intptr_t argument) override {
        codes.emplace_back(code, argument);
        return 1;
    }
    bool Has(int code) const {
        for (const auto& c : codes)
            if (c.first == code) return true;
        return false;
    }
};

// Processes events until the condition holds or three seconds pass.
template <class Condition>
bool WaitForEvents(Condition condition) {
    QDeadlineTimer deadline(3000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MeasureWindowTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "pyravelle-test";
    char* argv[2] = {name, nullptr};
    QApplication qapp{argc, argv};
    TempDir dir;
    std::unique_ptr<CLumekApp> app;
    NotifyLog notes;

    void SetUp() override {
        AppPaths paths;
        paths.programFolder = dir.file("");
        paths.appDataBase = dir.file("data");
        paths.documentsBase = dir.file("docs");
        app = std::make_unique<CLumekApp>(paths);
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
