#pragma once

// The screens library's side of UiHooks.

namespace tabulon {

// Installs the screens' implementation of UiHooks; the application and the screens' tests call it
// once at start, before any screen is asked for.
void installScreenUiHooks();

} // namespace tabulon
