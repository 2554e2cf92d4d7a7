// The four microbolometer camera models, by name only: what each model is
// (sensor, generation, device name) is told by Microbolometer.h. A plain
// enumeration: use from any thread.
#pragma once

// The four models.
enum class MicroModel {
    Tolvex15,  // 384 x 288, first generation
    Tolvex24,  // 640 x 480, first generation
    Tolvex17,  // 384 x 288, second generation
    Tolvex23,  // 640 x 480, second generation
};
