// The finished measurement shapes of a live or playback window, in the order
// they were added (drawing and sampling order). The list owns its shapes and
// deletes them when it goes or when a shape is removed; it also makes a shape
// from a measurement file.
//
// Threads: the list is changed and walked on the user-interface thread; a
// live or playback window's picture composer draws it (DrawAll) on a thread of its own.
// Drawing takes the shapes under the list's lock and draws them without it,
// holding each shape until it is drawn: a shape removed meanwhile goes when
// the drawing lets it go, and the user-interface thread never waits for a
// drawing (of thousands of points) to finish. A shape's geometry is guarded
// by its own lock; walking on the user-interface thread needs no lock, nor
// does sampling, which changes only the histories that drawing never reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measure/TemperatureShape.h"

class ShapeList {
public:
    ShapeList() = default;
    ~ShapeList();
    ShapeList(const ShapeList&) = delete;
    ShapeList& operator=(const ShapeList&) = delete;

    // Appends a shape, which the list now owns: 1, or 0 for null.
    int Add(CTemperatureBase* shape);
    // Deletes a shape of the list (once no drawing holds it): 1, or 0 when it
    // is not in the list.
    int RemoveAndDelete(CTemperatureBase* shape);
    // Draws every shape's outline in order while the list is active (a
    // drawing under way stops, between two points of even the largest shape,
    // once the list is made inactive); 1.
    int DrawAll(ImageBuffer& dc, double ox, double oy, double sx, double sy);
    // Runs a change of the shapes (a moved vertex, a polygon's mask) under the
    // list's lock.
    template <class Change>
    void ChangeShapes(Change&& change) {
        std::lock_guard<std::mutex> hold(lock_);
        change();
        outlines_.fetch_add(1);
    }
    // Changes whenever what DrawAll draws may have changed: a shape added,
    // removed or changed (read it before drawing).
    uint64_t OutlineVersion() const { return outlines_.load(); }
    // Makes the shape of a measurement file ("Type" 0 points, 1 cross line,
    // 2 rectangle, 3 circle, 5 polygon) and adds it; null when the file has no
    // known type or its shape does not load.
    CTemperatureBase* CreateFromFile(const std::string& path);

    size_t Count() const { return shapes_.size(); }
    CTemperatureBase* At(size_t index) const { return shapes_[index].get(); }
    bool Contains(const CTemperatureBase* shape) const;
    // Walking in order (user-interface thread).
    auto begin() const { return shapes_.begin(); }
    auto end() const { return shapes_.end(); }

    // 1 from construction, 0 once the list is destroyed or its window
    // closes: drawing stops.
    std::atomic<int> Active{1};

    // Expires when the list is destroyed. A window that points into the list
    // from elsewhere (a chart) keeps it and stops using the list, its shapes
    // and its window's table once it has expired (user-interface thread).
    std::weak_ptr<const void> LifeToken() const { return life_; }

private:
    std::shared_ptr<const void> life_ = std::make_shared<int>(0);
    std::mutex lock_;
    std::condition_variable drawingDone_;
    int drawings_ = 0;  // drawings under way
    // Shared with a drawing under way, which keeps a shape removed meanwhile.
    std::vector<std::shared_ptr<CTemperatureBase>> shapes_;
    std::atomic<uint64_t> outlines_{0};
};

// A new, empty shape of a measurement file type; null for an unknown type.
std::unique_ptr<CTemperatureBase> MakeShapeForFileType(int fileType);
