/*
 * Keeps the shapes as shared pointers so that DrawAll can copy the list under the lock and draw
 * outside it, each copied shape staying alive meanwhile. Every change to the list bumps outlines_,
 * which is read as OutlineVersion. drawings_ counts DrawAll calls under way, and drawingDone_ lets
 * the destructor wait for them. CreateFromFile reads a measurement file's type, builds the
 * matching shape and adds it.
 */
#include "measure/ShapeList.h"

#include <algorithm>

#include "measure/MeasureFile.h"
#include "measure/Shapes.h"

ShapeList::~ShapeList() {
    // The token is dropped first, so windows holding LifeToken see the list expire before its
    // shapes go.
    life_.reset();
    // A drawing under way reads the list to its end.
    std::unique_lock<std::mutex> hold(lock_);
    drawingDone_.wait(hold, [this] { return drawings_ == 0; });
    shapes_.clear();
    Active = 0;
}

int ShapeList::Add(CTemperatureBase* shape) {
    if (!shape) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    shapes_.emplace_back(shape);
    outlines_.fetch_add(1);
    return 1;
}

int ShapeList::RemoveAndDelete(CTemperatureBase* shape) {
    std::shared_ptr<CTemperatureBase> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = std::find_if(shapes_.begin(), shapes_.end(), [&](const auto& s) { return s.get() == shape; });
        if (!shape || it == shapes_.end()) return 0;
        // The shape leaves the vector under the lock, but it is deleted only once gone and any
        // drawing's copy are both released, after the lock is let go.
        gone = std::move(*it);
        shapes_.erase(it);
        outlines_.fetch_add(1);
    }
    return 1;
}

bool ShapeList::Contains(const CTemperatureBase* shape) const {
    return shape && std::any_of(shapes_.begin(), shapes_.end(), [&](const auto& s) { return s.get() == shape; });
}

int ShapeList::DrawAll(ImageBuffer& dc, double ox, double oy, double sx, double sy) {
    std::vector<std::shared_ptr<CTemperatureBase>> drawn;
    {
        std::lock_guard<std::mutex> hold(lock_);
        drawn = shapes_;
        ++drawings_;
    }
    for (const auto& shape : drawn) {
        if (!Active) break;
        // A list made inactive (its window closing) calls off even a drawing
        // of thousands of points between two of them.
        shape->DrawOutlineWhile(dc, ox, oy, sx, sy, Active);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        --drawings_;
    }
    // Notified after the count drops, so a destructor waiting for drawings_ to reach 0 wakes.
    drawingDone_.notify_all();
    return 1;
}

std::unique_ptr<CTemperatureBase> MakeShapeForFileType(int fileType) {
    switch (fileType) {
    case FileTypeDot: return std::make_unique<CTemperatureDot>();
    case FileTypeCrossLine: return std::make_unique<CTemperatureCrossLine>();
    case FileTypeRect: return std::make_unique<CTemperatureRect>();
    case FileTypeCircle: return std::make_unique<CTemperatureCircle>();
    case FileTypePolygon: return std::make_unique<CTemperaturePolygon>();
    default: return nullptr;
    }
}

CTemperatureBase* ShapeList::CreateFromFile(const std::string& path) {
    pyr::IniFile ini;
    if (!LoadMeasureFile(path, ini)) return nullptr;
    std::unique_ptr<CTemperatureBase> shape = MakeShapeForFileType(MeasureFileType(ini));
    // The shape reads the file again with its own loader. If that fails, the unique pointer
    // deletes the new shape.
    if (!shape || shape->LoadFromFile(path) != 1) return nullptr;
    CTemperatureBase* made = shape.release();
    Add(made);
    return made;
}
