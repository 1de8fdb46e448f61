#pragma once

// The line icons of the camera page and of the picture field's "Camera" entry, on the grid of
// ui_kit/line_icons.h (draw them with its lineIcon). Screens library.

namespace tabulon::camera_icons {

inline constexpr const char *camera = "<path d='M3 8h4l1.5-2.5h7L17 8h4v11H3z'/><circle cx='12' cy='13.5' r='3.5'/>";
// A camera body with two turning arrows: the other camera.
inline constexpr const char *switchCamera =
    "<path d='M3 8h4l1.5-2.5h7L17 8h4v11H3z'/><path d='M9 12.5a3 3 0 0 1 5.5-1.5M15 14.5a3 3 0 0 1-5.5 1.5'/>"
    "<path d='M14.5 9v2h-2M9.5 18v-2h2'/>";
inline constexpr const char *flashOn = "<path d='M13 2.5L5.5 13.5h5.5l-1 8 7.5-11h-5.5z'/>";
inline constexpr const char *flashOff = "<path d='M13 2.5L5.5 13.5h5.5l-1 8 7.5-11h-5.5z'/><path d='M3.5 3.5l17 17'/>";
// The bolt with an "A" beside it.
inline constexpr const char *flashAuto =
    "<path d='M11 2.5L4 13.5h5l-1 8 7-11h-5z'/><path d='M15.5 21l2.75-7 2.75 7M16.5 18.5h3.5'/>";
// A hand torch shining.
inline constexpr const char *torch =
    "<path d='M8 9h8l-1.5 4v8h-5v-8z'/><path d='M8 9V6.5h8V9'/><path d='M12 15v2'/>"
    "<path d='M12 2v2M6.5 3.5l1 1.5M17.5 3.5l-1 1.5'/>";

} // namespace tabulon::camera_icons
