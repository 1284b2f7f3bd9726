// The application icons that every theme load recolours, with the colour key of each.
#pragma once

namespace RecolourTable
{
// How a row's colour is taken: through `Resources::colorValue`, or the stored text as it stands.
enum class Taken
{
    resolved,
    stored,
};

// One icon: its resource path, the key of the colour replacing "#7A7C7E", how that colour is taken, and the key of the
// colour replacing "#E2DAF4" (null when the icon has one colour). Constant data, read on any thread.
struct Row
{
    const char* path;
    const char* key;
    Taken taken;
    const char* secondKey;
};

inline constexpr Row rows[] = {
#include "Theme/RecolourTable.inc"
};
} // namespace RecolourTable
