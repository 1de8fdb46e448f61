#pragma once

// The line icons of the picture and document widgets, on the grid of ui_kit/line_icons.h (draw
// them with its lineIcon). Screens library.

namespace tabulon::file_icons {

// A box with an arrow leaving it at the top right: open elsewhere.
inline constexpr const char *openInNew =
    "<path d='M14 4h6v6'/><path d='M20 4l-9 9'/><path d='M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'/>";
inline constexpr const char *cloudUpload =
    "<path d='M7 18a4.5 4.5 0 0 1-.5-9A6 6 0 0 1 18 8.5a4 4 0 0 1 .5 9.5'/><path d='M12 12v8M9 15l3-3 3 3'/>";
// A picture with a magnifier: look for a picture.
inline constexpr const char *imageSearch =
    "<path d='M11 5H5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-5'/><path d='M3.5 18l5-5 3.5 3.5 2-2 4.5 4.5'/>"
    "<circle cx='17' cy='6.5' r='3'/><path d='M21.5 11l-2.4-2.4'/>";
inline constexpr const char *uploadFile =
    "<path d='M6 2.5h8l5 5v14H6z'/><path d='M14 2.5v5h5'/><path d='M12.5 18v-6M10 14.5l2.5-2.5 2.5 2.5'/>";

} // namespace tabulon::file_icons
