#include "frame/frame.h"

#ifdef _WIN32
#include <windows.h>

void FrameSystemAlert()
{
    MessageBeep(MB_OK);
}
#else
// A host process that wants to hear the alert defines this function; without it
// the alert is silent.
extern "C" __attribute__((weak)) int MessageBeep(unsigned int type);

void FrameSystemAlert()
{
    if (MessageBeep != nullptr) {
        MessageBeep(0);
    }
}
#endif
