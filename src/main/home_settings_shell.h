#pragma once

// The home screen's side of SettingsShell: every answer comes from the live FirstRouteState.

namespace tabulon {

// Installs it; stateless, so installing it again changes nothing.
void installHomeSettingsShell();

} // namespace tabulon
