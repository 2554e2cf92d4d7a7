// The five measurement shapes: points, cross line, rectangle, circle (a
// rotated ellipse) and polygon. Threading as for CTemperatureBase.
#pragma once

#include <cstdint>
#include <vector>

#include "measure/PixelAccumulator.h"
#include "measure/TemperatureShape.h"

// Labelled points, each read on its own pixel. Its geometry is the point list,
// not Points; AddVertex never completes it (the view does on a right click).
class CTemperatureDot final : public CTemperatureBase {
public:
    CTemperatureDot() : CTemperatureBase(ShapeTypeDot) {}

    int SetVertex(int index, double x, double y) override;
    int AddVertex(double x, double y) override;
    void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const override;
    void DrawOutlineWhile(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                          const std::atomic<int>& goOn) const override;
    void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                        double my) const override;
    int TakeSample(const ImageBuffer& frame, uint32_t timeMs, const ThermoTable& table) override;
    int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                     const ThermoTable& table) override;
    int HitVertex(double x, double y) const override;
    int ChartScroll(int xmin, int xmax) const override;
    int GatherCurves(ChartCurves& out, int left, int top, int right, int bottom, int ymin, int ymax, int xmin,
                     int xmax, const ThermoTable* table, float emissivity) override;
    int DrawLegend(ImageBuffer& dc, int x, int top, int right, int bottom, const ThermoTable* table,
                   float emissivity, int unit) override;
    int HitLegend(ImageBuffer& dc, int x, int top, int right, int bottom, int mx, int my, int toggle) override;
    int HitValueTable(ImageBuffer& dc, int left, int top, int right, int bottom, int mx, int my,
                      int toggle) override;
    int GatherValueTable(ValueTableCells& out, ImageBuffer& dc, int left, int top, int right, int bottom,
                         const ThermoTable* table, float emissivity, int unit, const ChartFonts& fonts) override;
    int ExportCsv(const std::string& path, const ThermoTable* table, float emissivity, int unit,
                  int format) const override;
    int LoadFromFile(const std::string& path) override;
    int SaveToFile(const std::string& path) const override;
    // The point at index (checked: index must be below DotCount()).
    virtual DotPoint& GetPoint(int index);

    size_t DotCount() const;
    const DotPoint& Dot(size_t index) const { return dots_[index]; }

private:
    // Draws the points in order; with goOn, stops between points once it reads 0.
    void DrawDots(ImageBuffer& dc, double ox, double oy, double sx, double sy,
                  const std::atomic<int>* goOn = nullptr) const;

    std::vector<DotPoint> dots_;
};

// One full column and one full row through one point.
class CTemperatureCrossLine final : public CTemperatureBase {
public:
    CTemperatureCrossLine() : CTemperatureBase(ShapeTypeCrossLine) {}

    int AddVertex(double x, double y) override;
    void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const override;
    void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                        double my) const override;
    int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                     const ThermoTable& table) override;
    int LoadFromFile(const std::string& path) override;
    int SaveToFile(const std::string& path) const override;

private:
    void DrawCross(ImageBuffer& dc, double x, double y, double ox, double oy, double sx,
                   double sy) const;
};

// The pixels between two opposite corners, the far edges excluded.
class CTemperatureRect final : public CTemperatureBase {
public:
    CTemperatureRect() : CTemperatureBase(ShapeTypeRect) {}

    int AddVertex(double x, double y) override;
    void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const override;
    void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                        double my) const override;
    int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                     const ThermoTable& table) override;
    int LoadFromFile(const std::string& path) override;
    int SaveToFile(const std::string& path) const override;
};

// A rotated ellipse: points 0 and 1 the corners of its unrotated box, point 2
// the click that set the rotation, point 3 the rotation in degrees (its y).
// Its pixels are found once per geometry and frame size and kept as runs.
class CTemperatureCircle final : public CTemperatureBase {
public:
    CTemperatureCircle() : CTemperatureBase(ShapeTypeCircle) {}

    int SetVertex(int index, double x, double y) override;
    int AddVertex(double x, double y) override;
    void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const override;
    void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                        double my) const override;
    int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                     const ThermoTable& table) override;
    int HitVertex(double x, double y) const override;
    int LoadFromFile(const std::string& path) override;
    int SaveToFile(const std::string& path) const override;

    // The counted pixels for a frame of width x height (built when needed).
    const std::vector<PixelRun>& PixelRuns(int32_t width, int32_t height);

private:
    struct MaskKey {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        double theta = 0.0;
        int32_t width = -1, height = -1;
        bool operator==(const MaskKey&) const = default;
    };
    void BuildRuns(const MaskKey& key);

    MaskKey key_;
    std::vector<PixelRun> runs_;
};

// A polygon filled with the even-odd rule, its outline included. Its mask (an
// 8-bit picture of the frame's size, 0 inside) is built by Fill, and again
// when a sample finds it missing, out of date or of another size.
class CTemperaturePolygon final : public CTemperatureBase {
public:
    CTemperaturePolygon() : CTemperatureBase(ShapeTypePolygon) {}

    int AddVertex(double x, double y) override;
    void DrawOutline(ImageBuffer& dc, double ox, double oy, double sx, double sy) const override;
    void DrawRubberBand(ImageBuffer& dc, double ox, double oy, double sx, double sy, double mx,
                        double my) const override;
    int ComputeStats(const ImageBuffer& frame, TemperatureSample& sample,
                     const ThermoTable& table) override;
    int Fill(const ImageBuffer& frame) override;
    int LoadFromFile(const std::string& path) override;
    int SaveToFile(const std::string& path) const override;

    const ImageBuffer& Mask() const { return mask_; }

protected:
    void GeometryChanged() override { maskStale_ = true; }

private:
    void BuildMask(int32_t width, int32_t height);

    ImageBuffer mask_;
    std::vector<PixelRun> runs_;
    bool maskStale_ = true;
};
