/*
 * Keeps pixels in a byte vector and describes them to effects through a PF_LayerDef whose data
 * pointer leads into that vector. The pointer is derived state: whatever replaces storage_ or
 * copies def_ has to call attach() before the pixels are used. Row access, filling, comparing and
 * cropping then go through that pointer and rowbytes, not through the vector.
 */
#include "host/world.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fx {

World::World(int width, int height, int row_padding_bytes)
{
    // Padding in multiples of 4 keeps the stride a whole number of 4-byte pixels.
    if (width < 0 || height < 0 || row_padding_bytes < 0 || row_padding_bytes % 4 != 0) {
        throw std::invalid_argument("bad world size");
    }
    // The extent is a PF_Rect, whose edges are 16-bit in the 32-bit layout.
    if (width > FRAME_RECT_COORD_MAX || height > FRAME_RECT_COORD_MAX) {
        throw std::invalid_argument("world of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels: a side above " + std::to_string(FRAME_RECT_COORD_MAX) +
                                    " does not fit the host's rect");
    }
    def_.width = width;
    def_.height = height;
#if !FRAME_HOST_32BIT_ERA
    def_.pix_aspect_ratio = {1, 1};
#endif
    // 100 pixels with 48 bytes of padding give a stride of 448.
    def_.rowbytes = width * 4 + row_padding_bytes;
    storage_.assign(static_cast<std::size_t>(def_.rowbytes) * static_cast<std::size_t>(height) + 16,
                    0);
    // Needs storage_ and the height set above, since it reads both.
    attach();
    reset_extent();
}

// The copy's buffer may start at another distance from a 16-byte boundary, so
// the pixels are copied from where they start rather than the buffer bytes as
// they lie (a 32-bit allocator aligns to 8 bytes only).
World::World(const World& other) : storage_(other.storage_.size()), def_(other.def_)
{
    // Until this call def_.data still points into the other world's buffer.
    attach();
    copy_pixels(other);
}

World& World::operator=(const World& other)
{
    if (this != &other) {
        storage_.assign(other.storage_.size(), 0);
        def_ = other.def_;
        attach();
        copy_pixels(other);
    }
    return *this;
}

void World::copy_pixels(const World& other)
{
    if (def_.data != nullptr && other.def_.data != nullptr && def_.height > 0) {
        std::memcpy(def_.data, other.def_.data,
                    static_cast<std::size_t>(def_.rowbytes) * static_cast<std::size_t>(def_.height));
    }
}

// The heap block changes owner without moving, so attach() finds the same address again. The
// source gets a blank def, so it reports empty() and no longer points at pixels it doesn't own.
World::World(World&& other) noexcept : storage_(std::move(other.storage_)), def_(other.def_)
{
    attach();
    other.def_ = PF_LayerDef{};
}

World& World::operator=(World&& other) noexcept
{
    if (this != &other) {
        storage_ = std::move(other.storage_);
        def_ = other.def_;
        attach();
        other.def_ = PF_LayerDef{};
    }
    return *this;
}

void World::attach()
{
    // Pixel rows start 16-byte aligned; the buffer carries 16 bytes of slack for it.
    if (storage_.empty() || def_.height == 0) {
        def_.data = storage_.empty() ? nullptr : reinterpret_cast<PF_Pixel*>(storage_.data());
        return;
    }
    auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // An address 8 past a boundary gives offset 8; the outer % 16 turns 16 into 0 for one already
    // aligned.
    const std::size_t offset = (16 - address % 16) % 16;
    def_.data = reinterpret_cast<PF_Pixel*>(storage_.data() + offset);
}

std::span<PF_Pixel> World::row(int y)
{
    // Steps in bytes because the stride includes padding; y is widened first so the product is not
    // computed in int. The span covers the visible pixels only.
    auto* base = reinterpret_cast<std::uint8_t*>(def_.data) + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
    return {reinterpret_cast<PF_Pixel*>(base), static_cast<std::size_t>(def_.width)};
}

std::span<const PF_Pixel> World::row(int y) const
{
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(def_.data) + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
    return {reinterpret_cast<const PF_Pixel*>(base), static_cast<std::size_t>(def_.width)};
}

void World::fill(PF_Pixel value)
{
    for (int y = 0; y < height(); ++y) {
        std::fill(row(y).begin(), row(y).end(), value);
    }
}

void World::clear()
{
    if (def_.data != nullptr) {
        std::memset(def_.data, 0, static_cast<std::size_t>(def_.rowbytes) * static_cast<std::size_t>(def_.height));
    }
}

World World::fitted_to(int width, int height) const
{
    World fitted(width, height, 0);
    // Only the overlap is copied; the rest keeps the zeros the constructor put there.
    const std::size_t w = static_cast<std::size_t>(std::min(width, this->width()));
    for (int y = 0; y < std::min(height, this->height()); ++y) {
        std::memcpy(fitted.row(y).data(), row(y).data(), w * 4);
    }
    return fitted;
}

void World::reset_extent()
{
    def_.extent_hint = HostRect(0, 0, def_.width, def_.height);
}

// Worlds of different padding can be equal, as each side steps by its own stride.
bool World::same_pixels(const World& other) const
{
    if (width() != other.width() || height() != other.height()) {
        return false;
    }
    for (int y = 0; y < height(); ++y) {
        if (std::memcmp(row(y).data(), other.row(y).data(), static_cast<std::size_t>(width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace fx
