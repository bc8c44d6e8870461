// Counting the system alerts a plug-in file sounds, the same way on every system.
#ifndef TESTS_CROSSCHECK_ALERTS_H
#define TESTS_CROSSCHECK_ALERTS_H

#include <string>

#include "host/effect_host.h"

namespace fx::check {

// On Windows the plug-in calls user32's MessageBeep directly, past the host:
// this redirects the loaded plug-in's import of it to a counter. Elsewhere the
// stand-in host already counts the alerts. Returns false when the plug-in file
// (already loaded) has no such import to redirect.
bool CountAlerts(const std::string& plugin_path);

// Alerts counted so far for this host's plug-in.
int Alerts(EffectHost& host);

}  // namespace fx::check

#endif
