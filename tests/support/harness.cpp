/*
 * Turns an effect's name into a host holding its loaded plug-in, and makes small worlds of known
 * pixels for tests to render.
 */
#include "tests/support/harness.h"

#include <stdexcept>

namespace fx::test {

std::string PluginPath(const std::string& effect)
{
    return std::string(FX_PLUGIN_DIR) + "/" + effect + ".so";
}

std::unique_ptr<EffectHost> LoadEffect(const std::string& effect, bool setup, int threads)
{
    auto host = std::make_unique<EffectHost>(Plugin::Load(PluginPath(effect)), HostOptions{threads});
    if (setup) {
        // GlobalSetup comes first and its failure skips ParamsSetup; either failure throws, so no
        // half-set-up host is returned.
        if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE) {
            throw std::runtime_error("set-up of " + effect + " failed");
        }
    }
    return host;
}

World Solid(int width, int height, PF_Pixel pixel)
{
    World world(width, height);
    world.fill(pixel);
    return world;
}

World RowOf(const std::vector<PF_Pixel>& pixels)
{
    // Pixel i lands at (i, 0): three pixels give a 3 x 1 world.
    World world(static_cast<int>(pixels.size()), 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        world.at(static_cast<int>(i), 0) = pixels[i];
    }
    return world;
}

}  // namespace fx::test
