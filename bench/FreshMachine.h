// A fresh machine for the benchmarks that run the program's windows: a
// program folder holding the program's table, data and documents folders not
// made yet, and a device folder of its own; all removed again at the end.
//
// Threading: made and destroyed on the benchmark's thread.
#pragma once

#include "app/LumekApp.h"
#include "camera/thermo/DefaultTable.h"
#include "platform/FileAccess.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

struct FreshMachine {
    std::string root;
    AppPaths paths;
    FreshMachine() {
        char tmpl[] = "/tmp/pyrbench-machine-XXXXXX";
        root = ::mkdtemp(tmpl) ? std::string(tmpl) + "/" : std::string();
        paths.programFolder = root + "prog/";
        paths.appDataBase = root + "data";
        paths.documentsBase = root + "docs";
        std::filesystem::create_directories(paths.programFolder);
        (void)pyr::ReplaceFileContents(paths.programFolder + kDefaultTableName, DefaultTableFileBytes());
        ::setenv("PYRAVELLE_DEVICE_DIR", (root + "devices").c_str(), 1);
    }
    ~FreshMachine() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;
};
