#include "camera/thermo/ThermoTable.h"

#include "camera/thermo/ThermoTableFile.h"
#include "imaging/ByteSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kHistory = 10;

// The value of the line through (rh, th) and (rf, tf) at a, in single precision.
float LineAt(const ThermoPair& h, const ThermoPair& f, int32_t a) {
    const int64_t span = static_cast<int64_t>(f.raw) - h.raw;
    const float divisor = span == 0 ? 1.0f : static_cast<float>(span);
    const float dx = static_cast<float>(static_cast<int64_t>(a) - h.raw);
    return h.temperature + (f.temperature - h.temperature) / divisor * dx;
}

// The mean of the lines through history entry k and forward point k.
float MeanOfLines(const ThermoPair* history, const ThermoPair* forward, size_t n, int32_t a) {
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) sum += LineAt(history[k], forward[k], a);
    return sum / static_cast<float>(n);
}

bool IsUnset(const ThermoPair& p) { return p.raw == 0 && p.temperature == 0.0f; }

} // namespace

ThermoTable::ThermoTable()
    : pairs{ThermoPair{0, 0.0f}}, rebuiltPairs{ThermoPair{0, 0.0f}} {
    EnsureLookup();
}

void ThermoTable::EnsureLookup() {
    if (lookup) return;
    lookup.reset(new std::atomic<float>[kThermoLookupLength]);
    for (uint32_t i = 0; i < kThermoLookupLength; ++i) lookup[i].store(kNoTemperature, std::memory_order_relaxed);
    lookupLength = kThermoLookupLength;
}

int32_t ThermoTable::TemperatureToRaw(float t) const {
    // A negative raw value, taken as unsigned, is out of range and reads -999.
    auto L = [this](int32_t r) { return RawToTemperature(static_cast<uint32_t>(r), 1.0f); };
    for (int32_t i = 0; i <= 16; ++i) {
        const int32_t A = 1000 * i;
        if (!(L(A) > t)) continue;
        for (int32_t j = 0; j <= 9; ++j) {
            const int32_t B = A - 1000 + 100 * j;
            if (!(L(B) > t)) continue;
            for (int32_t k = 0; k <= 9; ++k) {
                const int32_t C = B - 100 + 10 * k;
                if (!(L(C) > t)) continue;
                for (int32_t m = 0; m <= 9; ++m) {
                    const int32_t R = C - 10 + m;
                    if (L(R) > t) return R - 1;
                }
            }
        }
    }
    return -1;
}

const std::vector<ThermoPair>& ThermoTable::PairsInUse() const {
    return ((cameraType == 12 || cameraType == 13) && rebuiltInUse_) ? rebuiltPairs : pairs;
}

std::vector<ThermoPair> ThermoTable::GetPairs() const { return PairsInUse(); }

float ThermoTable::Interpolate(int32_t a) const {
    const std::vector<ThermoPair>& pts = PairsInUse();
    const size_t limit = std::min(static_cast<size_t>(std::max(count, 0)), pts.size());
    ThermoPair history[kHistory] = {};
    for (size_t i = 0; i < limit; ++i) {
        const ThermoPair& p = pts[i];
        if (p.temperature == kNoTemperature || p.raw == a) continue;
        if (p.raw < a) {
            std::copy_backward(history, history + kHistory - 1, history + kHistory);
            history[0] = p;
            continue;
        }
        // The first point above a.
        if (IsUnset(history[0])) return kNoTemperature;
        const size_t n = std::min<size_t>(kHistory, limit - i);
        return MeanOfLines(history, &pts[i], n, a);
    }
    return kNoTemperature;
}

bool ThermoTable::BuildLookup(bool interpolate) {
    if (count < 2 || pairs.size() < 2) return false;
    EnsureLookup();
    // Entries are written once with their final value: a reader sees old or new ones.
    if (!interpolate) {
        const size_t have = std::min<size_t>(pairs.size(), kThermoRawLimit);
        for (uint32_t n = 0; n < kThermoRawLimit; ++n)
            lookup[n].store(n < have ? pairs[n].temperature : kNoTemperature, std::memory_order_relaxed);
    } else {
        // The same result as Interpolate(r) for every r, in one sweep: the first
        // usable point above r only moves forward as r grows, and the history is the
        // last usable points before it whose raw value is not r itself.
        const std::vector<ThermoPair>& pts = PairsInUse();
        const size_t limit = std::min(static_cast<size_t>(count), pts.size());
        std::vector<size_t> usable;  // indices of points whose temperature is not -999
        usable.reserve(limit);
        for (size_t i = 0; i < limit; ++i)
            if (pts[i].temperature != kNoTemperature) usable.push_back(i);
        size_t u = 0;  // position in usable of the first point above r
        for (int32_t r = 0; r < static_cast<int32_t>(kThermoRawLimit); ++r) {
            while (u < usable.size() && pts[usable[u]].raw <= r) ++u;
            float value = kNoTemperature;
            if (u < usable.size()) {
                ThermoPair history[kHistory] = {};
                int got = 0;
                for (size_t b = u; b > 0 && got < kHistory; --b) {
                    const ThermoPair& p = pts[usable[b - 1]];
                    if (p.raw != r) history[got++] = p;
                }
                if (!IsUnset(history[0])) {
                    const size_t i = usable[u];
                    const size_t n = std::min<size_t>(kHistory, limit - i);
                    value = MeanOfLines(history, &pts[i], n, r);
                }
            }
            lookup[static_cast<uint32_t>(r)].store(value, std::memory_order_relaxed);
        }
    }
    for (uint32_t n = kThermoRawLimit; n < kThermoLookupLength; ++n) lookup[n].store(kNoTemperature, std::memory_order_relaxed);
    return true;
}

bool ThermoTable::ApplySensorTemperature() {
    if (version != 4) return false;
    if (cameraType != 12 && cameraType != 13) return true;
    if (!sensorTemperature || *sensorTemperature == 0.0f) return false;
    const float d = header4[2] - *sensorTemperature;
    const float slope = header4[3];
    const float intercept = header4[4];
    const size_t limit = std::min(static_cast<size_t>(std::max(count, 0)), pairs.size());
    rebuiltPairs.clear();
    rebuiltPairs.reserve(limit);
    for (size_t i = 0; i < limit; ++i) {
        const ThermoPair& p = pairs[i];
        const float v = (slope * p.temperature + intercept) * d + static_cast<float>(p.raw);
        int32_t raw = p.raw;
        if (v > 0.0f) {
            // Truncated; a value beyond the int32 range (or not a number) keeps the old raw.
            raw = v < 2147483520.0f ? static_cast<int32_t>(v) : p.raw;
        }
        rebuiltPairs.push_back(ThermoPair{raw, p.temperature});
    }
    rebuiltInUse_ = true;
    BuildLookup(true);
    return true;
}

bool ThermoTable::Load(const std::string& path, int32_t tableIndex) {
    TableFileReader reader;
    if (!reader.LoadFromModule(path, nullptr)) return false;
    if (ThermoTableVersionOf(reader.begin, static_cast<size_t>(reader.size)) == 4) {
        reader.Close();
        return LoadV4000(path);  // the version-4000 reader reads the file itself
    }
    return LoadFromMemory(reader.begin, static_cast<size_t>(reader.size), tableIndex);
}

bool ThermoTable::LoadFromMemory(const uint8_t* data, size_t size, int32_t tableIndex) {
    if (ThermoTableVersionOf(data, size) == 4) return LoadV4000FromMemory(data, size);
    ThermoTableFile file;
    if (!ParseThermoTableFile(data, size, tableIndex, file)) return false;  // table left as it was
    for (float& h : header4) h = 0.0f;
    rebuiltPairs.clear();
    rebuiltInUse_ = false;
    if (file.version != 0) version = file.version;  // a headerless file keeps the last version
    pairs = std::move(file.points);
    count = static_cast<int32_t>(pairs.size());
    // The result does not depend on the build: a one-point file loads, its lookup is not rebuilt.
    BuildLookup(file.version == 0);
    return true;
}

bool ThermoTable::LoadV4000(const std::string& path) {
    TableFileReader reader;
    if (!reader.LoadFromModule(path, nullptr)) return false;
    return LoadV4000FromMemory(reader.begin, static_cast<size_t>(reader.size));
}

bool ThermoTable::LoadV4000FromMemory(const uint8_t* data, size_t size) {
    ThermoTableFile file;
    // With the version-4000 magic the header is read; without, the file is read as a bare list.
    // (Any other magic, read as a bare list, gives the count "QUOR": out of range.)
    const int magic = ThermoTableVersionOf(data, size);
    if (magic != 4 && magic != 0) return false;
    if (!ParseThermoTableFile(data, size, 0, file)) return false;
    for (int i = 0; i < 5; ++i) header4[i] = file.header4[i];
    rebuiltPairs.clear();
    rebuiltInUse_ = false;
    if (file.version == 4) version = 4;
    pairs = std::move(file.points);
    count = static_cast<int32_t>(pairs.size());
    ApplySensorTemperature();
    return true;
}

bool ThermoTable::FillFromDataSet(const double* temperatures, size_t n) {
    if (!temperatures || n != kThermoRawLimit) return false;
    EnsureLookup();
    std::vector<ThermoPair> points(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(temperatures[i]);
        points[i] = ThermoPair{static_cast<int32_t>(i), t};
        lookup[i].store(t, std::memory_order_relaxed);
    }
    for (uint32_t i = kThermoRawLimit; i < kThermoLookupLength; ++i) lookup[i].store(kNoTemperature, std::memory_order_relaxed);
    pairs = std::move(points);
    count = static_cast<int32_t>(n);
    rebuiltInUse_ = false;
    return true;
}

bool ThermoTable::SetPairs(const ThermoPair* points, size_t n) {
    if (!points || n == 0 || n > static_cast<size_t>(kThermoMaxPoints)) return false;
    pairs.assign(points, points + n);
    count = static_cast<int32_t>(n);
    rebuiltInUse_ = false;
    return true;
}

void ThermoTable::Clear() {
    std::vector<ThermoPair>().swap(pairs);
    std::vector<ThermoPair>().swap(rebuiltPairs);
    lookupLength = 0;
    lookup.reset();
    rebuiltInUse_ = false;
}
