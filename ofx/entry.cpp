// The three functions an OpenFX bundle exports; everything else stays hidden.
#include "ofx/adapter.h"

#ifdef _WIN32
#define FX_OFX_EXPORT extern "C" __declspec(dllexport)
#else
#define FX_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FX_OFX_EXPORT int OfxGetNumberOfPlugins(void)
{
    return 1;
}

FX_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth)
{
    return nth == 0 ? fx::ofx::ThisPlugin() : nullptr;
}

FX_OFX_EXPORT OfxStatus OfxSetHost(const OfxHost* host)
{
    return fx::ofx::SetHost(host);
}
