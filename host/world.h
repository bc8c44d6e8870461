// Worlds of the stand-in host: owned pixel buffers with padded rows.
#ifndef HOST_WORLD_H
#define HOST_WORLD_H

#include <cstdint>
#include <span>
#include <vector>

#include "frame/host.h"

namespace fx {

// Rows are padded by default so that nothing can silently rely on tight rows.
inline constexpr int kDefaultRowPadding = 48;

class World {
public:
    World() = default;
    World(int width, int height, int row_padding_bytes = kDefaultRowPadding);

    World(const World& other);
    World& operator=(const World& other);
    World(World&& other) noexcept;
    World& operator=(World&& other) noexcept;

    int width() const { return def_.width; }
    int height() const { return def_.height; }
    int rowbytes() const { return def_.rowbytes; }
    bool empty() const { return def_.data == nullptr; }

    PF_LayerDef& def() { return def_; }
    const PF_LayerDef& def() const { return def_; }

    std::span<PF_Pixel> row(int y);
    std::span<const PF_Pixel> row(int y) const;
    PF_Pixel& at(int x, int y) { return row(y)[x]; }
    const PF_Pixel& at(int x, int y) const { return row(y)[x]; }

    void fill(PF_Pixel value);
    // Every byte 0, padding included: transparent black.
    void clear();
    // A copy of `width` x `height` with tight rows: cut, or padded with
    // transparent black, from the top-left corner.
    World fitted_to(int width, int height) const;
    // Sets extent_hint to the whole world.
    void reset_extent();

    // Pixels only, row by row; padding and extent are not compared.
    bool same_pixels(const World& other) const;

private:
    void copy_pixels(const World& other);
    void attach();

    std::vector<std::uint8_t> storage_;
    PF_LayerDef def_{};
};

}  // namespace fx

#endif
