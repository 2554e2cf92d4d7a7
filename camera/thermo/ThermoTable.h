// Raw-to-temperature table: turns 14-bit raw sensor values into degrees
// Celsius and back. -999 marks a missing temperature everywhere.
//
// Threads: the capture thread of a live window reads the table for every frame
// and rebuilds it (ApplySensorTemperature); the user-interface thread reads it.
// The lookup is rewritten in place (its storage never moves while the table is
// filled), and its entries and the offset are atomics read and written with
// relaxed order, so a reader during a rebuild sees old or new values, never freed
// storage, and without a data race. Everything else belongs to the owner's thread.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One calibration point: 8 bytes in files (int32 raw value, float degrees Celsius).
struct ThermoPair {
    int32_t raw = 0;
    float temperature = 0.0f;
    bool operator==(const ThermoPair&) const = default;
};

inline constexpr float kNoTemperature = -999.0f;
inline constexpr uint32_t kThermoRawLimit = 16384;     // raw values 0..16383 hold temperatures
inline constexpr uint32_t kThermoLookupLength = 65536;  // every 16-bit raw value
inline constexpr int32_t kThermoMaxPoints = 16384;

// ((v + 273)^4 / e)^(1/4) is (v + 273) x e^(-1/4): one multiplication per
// value with the factor of the emissivity, worked out once per emissivity
// (per thread) instead of a root per value.
inline double ThermoEmissivityFactor(float e) {
    thread_local float lastEmissivity = 1.0f;
    thread_local double lastFactor = 1.0;
    if (e != lastEmissivity) {
        lastFactor = 1.0 / std::sqrt(std::sqrt(static_cast<double>(e)));
        lastEmissivity = e;
    }
    return lastFactor;
}
inline float ThermoCorrected(float v, double factor, float add) {
    return static_cast<float>((static_cast<double>(v) + 273.0) * factor - 273.0 + add);
}

class ThermoTable {
public:
    ThermoTable();
    ThermoTable(const ThermoTable&) = delete;
    ThermoTable& operator=(const ThermoTable&) = delete;

    // Temperature of one raw value (emissivity 1.0 for the bare table value).
    float RawToTemperature(uint32_t raw, float emissivity) const {
        const std::atomic<float>* entries = lookup.get();  // the whole lookup, or none after Clear
        if (raw >= kThermoRawLimit || !entries) return kNoTemperature;
        const float v = entries[raw].load(std::memory_order_relaxed);
        if (v == kNoTemperature) return kNoTemperature;
        if (emissivity == 1.0f || cameraType == 11) return v + offset.load(std::memory_order_relaxed);
        return WithEmissivity(v, emissivity);
    }
    // Raw value for a temperature; -1 when none is found.
    int32_t TemperatureToRaw(float temperature) const;
    // Rebuilds the lookup from the points; false (lookup unchanged) with fewer than 2.
    bool BuildLookup(bool interpolate);
    // Temperature of one raw value interpolated from the points in use; -999 when
    // it cannot be formed.
    float Interpolate(int32_t raw) const;
    // The points in use: the rebuilt points when a version-4000 table is in use on
    // camera type 12 or 13, else the loaded points.
    std::vector<ThermoPair> GetPairs() const;
    // Recomputes the points of a version-4000 table for the current internal
    // temperature and rebuilds the lookup.
    bool ApplySensorTemperature();
    // Reads a table file (any layout); tableIndex selects the table of a
    // multi-table file. False leaves the table as it was.
    bool Load(const std::string& path, int32_t tableIndex);
    bool LoadV4000(const std::string& path);
    // The same from bytes in memory.
    bool LoadFromMemory(const uint8_t* data, size_t size, int32_t tableIndex);
    bool LoadV4000FromMemory(const uint8_t* data, size_t size);
    // Fills the table directly from a calibration data set's temperature table:
    // count must be 16384; point n becomes (n, temperature n) and lookup entry n
    // temperature n; count becomes 16384. version, header4 and the rebuilt points
    // are left alone. False (nothing changed) for any other count or no data.
    bool FillFromDataSet(const double* temperatures, size_t count);
    // Replaces the points (count = their number), e.g. from a recording's table
    // records; the caller then runs BuildLookup(true). False for 0 points or more
    // than 16384, or no data.
    bool SetPairs(const ThermoPair* points, size_t n);
    // Empties the points, the lookup and the rebuilt points and releases their
    // storage. No reader may use the table while it is cleared.
    void Clear();

    // Lookup entry (no offset, no emissivity); -999 outside the lookup.
    float LookupEntry(uint32_t raw) const {
        return raw < lookupLength ? lookup[raw].load(std::memory_order_relaxed) : kNoTemperature;
    }

    // Fields.
    std::vector<ThermoPair> pairs;                // the calibration points as loaded
    std::unique_ptr<std::atomic<float>[]> lookup;  // kThermoLookupLength entries (none after Clear)
    uint32_t lookupLength = 0;
    int32_t count = 1;                            // number of calibration points
    std::atomic<float> offset{0.0f};              // degrees added to every read-out
    const float* sensorTemperature = nullptr;     // owner's camera internal temperature, or null
    float header4[5] = {0, 0, 0, 0, 0};           // version-4000 header: 2 unused, reference, slope, intercept
    std::vector<ThermoPair> rebuiltPairs;         // points for the current internal temperature
    int32_t cameraType = -1;                      // owner's "Camera.Type"
    int32_t version = 0;                          // 1..4 after a table with that magic was loaded

private:
    float WithEmissivity(float v, float e) const {
        // Not a physical emissivity: no temperature can be given.
        if (!(e > 0.0f)) return kNoTemperature;
        return ThermoCorrected(v, ThermoEmissivityFactor(e), offset.load(std::memory_order_relaxed));
    }
    const std::vector<ThermoPair>& PairsInUse() const;
    void EnsureLookup();
    // Whether the rebuilt points stand for the loaded ones (a version-4000 table is in use).
    bool rebuiltInUse_ = false;
};
