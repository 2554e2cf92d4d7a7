// Pieces the dialog and tool-window tests share: the one QApplication of the
// test program, an application object over a fresh folder, a sink that
// records the main notifications, and a bounded wait that runs the event loop.
#pragma once

#include "app/LumekApp.h"
#include "platform/Sync.h"
#include "support/TempDir.h"

#include <QApplication>

#include <memory>
#include <utility>
#include <vector>

namespace pyrtest {

// A QApplication for one test when none exists (null otherwise); the test
// keeps it for its duration, so a later test may make its own.
inline std::unique_ptr<QApplication> EnsureQApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "gui-test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// An application object whose program, data and documents folders lie in dir.
inline std::unique_ptr<CLumekApp> MakeTestApp(const TempDir& dir) {
    AppPaths paths;
    paths.programFolder = dir.file("");
    paths.appDataBase = dir.file("data");
    paths.documentsBase = dir.file("docs");
    return std::make_unique<CLumekApp>(paths);
}

// Receives the main window's notifications in place of the main window.
struct NotifyRecorder final : MainNotifySink {
    int OnMainNotify(int code, intptr_t argument) override {
        codes.emplace_back(code, argument);
        return 1;
    }
    bool Has(int code) const {
        for (const auto& c : codes)
            if (c.first == code) return true;
        return false;
    }
    std::vector<std::pair<int, intptr_t>> codes;
};

// Runs the event loop until the condition holds or thirty seconds pass.
template <class F>
bool WaitForEvents(F condition) {
    const uint64_t end = pyr::TickCount64() + 30000;
    while (!condition()) {
        if (pyr::TickCount64() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace pyrtest
