// Random settings and rows for the comparisons of the row functions' paths.
#ifndef TESTS_SPEED_SUPPORT_H
#define TESTS_SPEED_SUPPORT_H

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "host/effect_host.h"

namespace fx::test {

class RandomSettings {
public:
    explicit RandomSettings(unsigned seed) : rng_(seed) {}

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Mostly green and blue screens of every brightness, sometimes a red one or
    // any colour with one channel strictly the largest.
    PF_Pixel BackingColor()
    {
        for (;;) {
            PF_Pixel c{255, 0, 0, 0};
            const int kind = Uniform(0, 9);
            if (kind < 4) {
                c = PF_Pixel{255, Byte(0, 120), Byte(60, 255), Byte(0, 140)};
            } else if (kind < 7) {
                c = PF_Pixel{255, Byte(0, 120), Byte(0, 160), Byte(60, 255)};
            } else if (kind < 8) {
                c = PF_Pixel{255, Byte(60, 255), Byte(0, 140), Byte(0, 140)};
            } else {
                c = PF_Pixel{255, Byte(0, 255), Byte(0, 255), Byte(0, 255)};
            }
            const bool led = (c.red > c.green && c.red > c.blue) || (c.green > c.red && c.green > c.blue) ||
                             (c.blue > c.red && c.blue > c.green);
            if (led) {
                backing_ = c;
                return c;
            }
        }
    }

    // Every slider of the table: its default half the time, else anywhere in its valid range.
    std::vector<std::pair<int, A_long>> Sliders(const FrameParamRow* table, int count)
    {
        std::vector<std::pair<int, A_long>> sliders;
        // Appended, not "literal" + string: GCC 12 warns (-Wrestrict) falsely about the
        // inlined insert at the front for the mingw-w64 targets.
        description_ = "backing ";
        description_ += std::to_string(backing_.red) + "," + std::to_string(backing_.green) + "," +
                        std::to_string(backing_.blue) + " sliders";
        for (int i = 0; i < count; ++i) {
            if (table[i].kind != PF_Param_SLIDER) {
                continue;
            }
            const A_long value =
                Uniform(0, 1) == 0 ? table[i].dephault : Uniform(table[i].valid_min, table[i].valid_max);
            sliders.emplace_back(i + 1, value);
            description_ += " " + std::to_string(value);
        }
        return sliders;
    }

    const std::string& Describe() const { return description_; }

    std::size_t Width()
    {
        const int kind = Uniform(0, 9);
        return static_cast<std::size_t>(kind == 0 ? Uniform(0, 3) : Uniform(4, 90));
    }

    // Screen pixels with grain, darker screen, foreground colours, and anything.
    PF_Pixel Pixel(PF_Pixel backing)
    {
        const int kind = Uniform(0, 9);
        const A_u_char alpha = Uniform(0, 3) == 0 ? Byte(0, 255) : 255;
        if (kind < 4) {
            const int grain = Uniform(0, 1) == 0 ? 6 : 30;
            return PF_Pixel{alpha, Near(backing.red, grain), Near(backing.green, grain), Near(backing.blue, grain)};
        }
        if (kind < 6) {
            const int scale = Uniform(10, 100);
            return PF_Pixel{alpha, Byte(backing.red * scale / 100, backing.red * scale / 100),
                            Near(backing.green * scale / 100, 4), Near(backing.blue * scale / 100, 4)};
        }
        return PF_Pixel{alpha, Byte(0, 255), Byte(0, 255), Byte(0, 255)};
    }

    std::vector<PF_Pixel> Row(PF_Pixel backing, std::size_t width)
    {
        std::vector<PF_Pixel> row(width);
        for (PF_Pixel& p : row) {
            p = Pixel(backing);
        }
        return row;
    }

private:
    A_u_char Byte(int low, int high) { return static_cast<A_u_char>(Uniform(low, high)); }
    A_u_char Near(int value, int grain)
    {
        const int v = value + Uniform(-grain, grain);
        return static_cast<A_u_char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }

    std::mt19937 rng_;
    PF_Pixel backing_{};
    std::string description_;
};

// The record an effect's render hands to iterate for these settings, copied
// while it is alive. `layer` is given to every layer parameter.
template <typename Record>
std::optional<Record> CaptureRecord(PF_EntryFunc entry, PF_Pixel backing, int view_index, A_long view,
                                    int color_index, const std::vector<std::pair<int, A_long>>& sliders,
                                    const World* layer = nullptr, int layer_index = 0)
{
    EffectHost host(Plugin::Linked(entry, "linked"), HostOptions{1});
    if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) {
        return std::nullopt;
    }
    host.SetColor(color_index, backing);
    for (const auto& [index, value] : sliders) {
        host.SetSlider(index, value);
    }
    host.SetPopup(view_index, view);
    if (layer != nullptr) {
        host.SetLayer(layer_index, layer);
    }
    std::optional<Record> record;
    host.log().on_iterate = [&](const IterateCall& call) {
        if (call.refcon != nullptr && !record) {
            Record copy;
            std::memcpy(static_cast<void*>(&copy), call.refcon, sizeof copy);
            record = copy;
        }
    };
    World input(8, 8);
    input.fill(backing);
    World output(8, 8);
    host.Render(input, output);
    return record;
}

}  // namespace fx::test

#endif
