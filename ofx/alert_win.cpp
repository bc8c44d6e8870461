// Windows bundles: the effect's system alert (MessageBeep, called through the
// import pointer that windows.h declares) is counted here instead of sounding,
// so that the adapter can tell the user why through the host's message suite,
// as the stand-in host counts it elsewhere. The pointer defined here takes the
// place of the import library's; the effect's code is unchanged.
#include <atomic>

namespace fx::ofx {

namespace {

thread_local int t_alerts = 0;

__stdcall int CountedBeep(unsigned int)
{
    ++t_alerts;
    return 1;
}

}  // namespace

// The alerts sounded on this thread since the last call.
int TakeAlerts()
{
    const int n = t_alerts;
    t_alerts = 0;
    return n;
}

}  // namespace fx::ofx

extern "C" {
int(__stdcall* __imp_MessageBeep)(unsigned int) = &fx::ofx::CountedBeep;
}
