#pragma once

// The screens library's side of UiHooks.

namespace tabulon {

// Installs the screens' implementation of UiHooks and the application's wheel guard
// (ui_kit/wheel_guard.h); the application and the screens' tests call it once at start, before any
// screen is asked for.
void installScreenUiHooks();

} // namespace tabulon
