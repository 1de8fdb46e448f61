/*
 * Holds small symbols as SVG elements and declares the function that turns one into a pixmap. The
 * shapes carry neither colour nor stroke settings, because lineIcon() puts them into a frame that
 * sets these for the whole drawing. A stroke reaches one unit to either side of its path, so
 * points between 1 and 23 are drawn uncut on the 24-unit grid. Attributes are in single quotes to
 * fit into C++ strings, and strings split over lines join without a space. Pass the constants as
 * they are: the pixmaps are kept by the pointer.
 */
#pragma once

// Line icons drawn from SVG shapes on a 24-unit grid (2-unit round strokes), rendered once per
// shape, colour, size and pixel ratio. Screens library.

#include <QColor>
#include <QPixmap>

namespace tabulon {

namespace line_icons {
// The hill line runs from (3.5, 18) to (20.5, 18), half a unit inside the frame's sides at 3 and
// 21.
inline constexpr const char *picture =
    "<rect x='3' y='4' width='18' height='16' rx='2'/><circle cx='9' cy='9.5' r='1.8'/><path d='M3.5 18l5.5-5.5 4 4 3-3 4.5 4.5'/>";
// The fold starts at (14, 2.5) and ends at (19, 7.5), the two ends of the cut corner; move them
// together.
inline constexpr const char *document =
    "<path d='M6 2.5h8l5 5v14H6z'/><path d='M14 2.5v5h5'/><path d='M9 13h7M9 17h7'/>";
// The second half is the first turned by 180 degrees about (12, 12): its start (10, 14) becomes
// (14, 10).
inline constexpr const char *link = "<path d='M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1'/>"
                                    "<path d='M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'/>";
// A link with a plus at its lower right: link an existing item.
inline constexpr const char *linkAdd = "<path d='M8.5 12.5a3.5 3.5 0 0 0 5 0l2.5-2.5a3.5 3.5 0 0 0-5-5l-.8.8'/>"
                                       "<path d='M11.5 8.5a3.5 3.5 0 0 0-5 0L4 11a3.5 3.5 0 0 0 5 5l.8-.8'/>"
                                       "<path d='M18 14v7M14.5 17.5h7'/>";
inline constexpr const char *menu = "<path d='M4 6h16M4 12h16M4 18h16'/>";
// alignBottom is this shape mirrored top to bottom (y becomes 24 - y), so the bar at 4 lies at 20
// there.
inline constexpr const char *alignTop = "<path d='M4 4h16M12 20V9M8 13l4-4 4 4'/>";
inline constexpr const char *alignBottom = "<path d='M4 20h16M12 4v11M8 11l4 4 4-4'/>";
// The handle ends at (15, 15), just outside the circle, whose edge on that diagonal is at about
// 14.7.
inline constexpr const char *search = "<circle cx='10.5' cy='10.5' r='6'/><path d='M20 20l-5-5'/>";
// The magnifier crossed out: a search that found nothing.
inline constexpr const char *searchOff =
    "<circle cx='10.5' cy='10.5' r='6'/><path d='M20 20l-5-5'/><path d='M3.5 3.5l17 17'/>";
inline constexpr const char *add = "<path d='M12 5v14M5 12h14'/>";
// The second arrow is the first turned by 180 degrees: the corner of its head lies at (20, 16)
// instead of (4, 8).
inline constexpr const char *sync = "<path d='M19.5 10A8 8 0 0 0 5.6 6.4L4 8'/><path d='M4 3.5V8h4.5'/>"
                                    "<path d='M4.5 14a8 8 0 0 0 13.9 3.6L20 16'/><path d='M20 20.5V16h-4.5'/>";
// The dot is a line of almost no length, which the round caps turn into a spot 2 units across.
inline constexpr const char *help = "<circle cx='12' cy='12' r='9'/><path d='M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3"
                                    "c-.7.3-1 .9-1 1.7v.5'/><path d='M12 17v.01'/>";
// The second string begins with a space because it goes on inside a tag, where attributes must be
// parted.
inline constexpr const char *storage = "<rect x='3' y='4' width='18' height='5' rx='1'/><rect x='3' y='10' width='18'"
                                       " height='5' rx='1'/><rect x='3' y='16' width='18' height='4' rx='1'/>";
// Shares its tray with download; only the arrow is turned over between y 4 and 15.
inline constexpr const char *upload = "<path d='M12 15V4M7.5 8.5L12 4l4.5 4.5'/><path d='M4 15v5h16v-5'/>";
inline constexpr const char *download = "<path d='M12 4v11M7.5 10.5L12 15l4.5-4.5'/><path d='M4 15v5h16v-5'/>";
inline constexpr const char *calendar =
    "<rect x='3.5' y='5' width='17' height='15.5' rx='2'/><path d='M3.5 10h17M8 3v4M16 3v4'/>";
inline constexpr const char *check = "<path d='M5 12.5l4.5 4.5L19 7.5'/>";
inline constexpr const char *close = "<path d='M6 6l12 12M18 6L6 18'/>";
inline constexpr const char *chevronDown = "<path d='M6 9l6 6 6-6'/>";
inline constexpr const char *chevronRight = "<path d='M9 6l6 6-6 6'/>";
// The four arrows are one shape in four directions, each spanning 5 to 19 with its tip at the end
// it points to.
inline constexpr const char *arrowUp = "<path d='M12 19V5M6 11l6-6 6 6'/>";
inline constexpr const char *arrowDown = "<path d='M12 5v14M6 13l6 6 6-6'/>";
inline constexpr const char *arrowLeft = "<path d='M19 12H5M11 6l-6 6 6 6'/>";
inline constexpr const char *arrowRight = "<path d='M5 12h14M13 6l6 6-6 6'/>";
inline constexpr const char *textFields = "<path d='M5 7V4h14v3M12 4v16M9 20h6'/>";
inline constexpr const char *numbers = "<path d='M10 4L8 20M16 4l-2 16M5 9h15M4 15h15'/>";
inline constexpr const char *lines = "<path d='M4 6h16M4 10h16M4 14h16M4 18h10'/>";
// The shackle comes back down to the body at (16, 11); in lockOpen, with the same body, it stops
// in the air at (15.5, 5).
inline constexpr const char *lock = "<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V7a4 4 0 0 1 8 0v4'/>";
// Although nothing is filled, the dots are solid: a stroke 2 wide on a radius of 1 covers
// everything from the centre to 2.
inline constexpr const char *dotsVertical =
    "<circle cx='12' cy='5' r='1'/><circle cx='12' cy='12' r='1'/><circle cx='12' cy='19' r='1'/>";
inline constexpr const char *dotsHorizontal =
    "<circle cx='5' cy='12' r='1'/><circle cx='12' cy='12' r='1'/><circle cx='19' cy='12' r='1'/>";
inline constexpr const char *bin = "<path d='M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3'/>";
// Two lines, the handle by which a card is dragged.
inline constexpr const char *dragHandle = "<path d='M5 9h14M5 15h14'/>";
// The short line crosses the shaft from edge to edge: (13.5, 6.5) lies on its upper side, (17.5,
// 10.5) on its lower.
inline constexpr const char *pencil = "<path d='M4 20h4L19 9l-4-4L4 16z'/><path d='M13.5 6.5l4 4'/>";
// addColumnAfter is the mirror image (x becomes 24 - x): the column moves from 13-20 to 4-11, the
// plus from 6 to 18.
inline constexpr const char *addColumnBefore = "<rect x='13' y='4' width='7' height='16' rx='1'/><path d='M3 12h6M6 9v6'/>";
inline constexpr const char *addColumnAfter = "<rect x='4' y='4' width='7' height='16' rx='1'/><path d='M15 12h6M18 9v6'/>";
inline constexpr const char *lockOpen = "<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V7a4 4 0 0 1 7.5-2'/>";
// eyeOff repeats these elements and adds a slash, so a change here has to be made there too;
// filter and filterOff go together in the same way.
inline constexpr const char *eye = "<path d='M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/>";
inline constexpr const char *eyeOff =
    "<path d='M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z'/><circle cx='12' cy='12' r='3'/><path d='M3 3l18 18'/>";
// The shoulders are a half circle: 16 units wide at a radius of 8, rising from y 21 to 13, just
// under the head, which ends at 12.
inline constexpr const char *person = "<circle cx='12' cy='8' r='4'/><path d='M4 21a8 8 0 0 1 16 0'/>";
inline constexpr const char *personAdd = "<circle cx='10' cy='8' r='4'/><path d='M2 21a8 8 0 0 1 14.5-4.5M19 14v6M16 17h6'/>";
inline constexpr const char *people = "<circle cx='9' cy='8' r='3.5'/><path d='M2 20a7 7 0 0 1 14 0'/>"
                                      "<path d='M16 4.5a3.5 3.5 0 0 1 0 7M18 13.5a7 7 0 0 1 4 6.5'/>";
inline constexpr const char *shield = "<path d='M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z'/><path d='M9 12l2 2 4-4'/>";
inline constexpr const char *filter = "<path d='M3 5h18l-7 8v6l-4 2v-8z'/>";
inline constexpr const char *filterOff = "<path d='M3 5h18l-7 8v6l-4 2v-8z'/><path d='M3 3l18 18'/>";
// An in-tray: nothing to list.
inline constexpr const char *inbox = "<path d='M3 13l3-8h12l3 8v6H3z'/><path d='M3 13h5l1.5 2.5h5L16 13h5'/>";
// The arc starts at (20, 11), the corner of the arrowhead; its large-arc flag takes it the long
// way round.
inline constexpr const char *refresh = "<path d='M20 11a8 8 0 1 0-2.3 5.7'/><path d='M20 4v7h-7'/>";
// The strings meet between "2.1" and "M5.3", where the command letter parts the numbers; a split
// between two numbers would need a space.
inline constexpr const char *settings =
    "<circle cx='12' cy='12' r='3.5'/><path d='M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1"
    "M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'/>";
inline constexpr const char *logout = "<path d='M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9'/>";
// Bar and dot are in the opposite order to error: here the dot is above the bar, there below it.
inline constexpr const char *info = "<circle cx='12' cy='12' r='9'/><path d='M12 11v6M12 7.5v.5'/>";
inline constexpr const char *warning = "<path d='M12 3l10 18H2z'/><path d='M12 10v5M12 18v.5'/>";
inline constexpr const char *error = "<circle cx='12' cy='12' r='9'/><path d='M12 7v6M12 16.5v.5'/>";
inline constexpr const char *stop = "<rect x='6' y='6' width='12' height='12' rx='1'/>";
inline constexpr const char *play = "<path d='M7 4l13 8-13 8z'/>";
inline constexpr const char *mail = "<rect x='3' y='5' width='18' height='14' rx='2'/><path d='M3 7l9 6 9-6'/>";
// The two meridians are arcs of radius 14 over a height of 18, so each bulges about 3.3 units from
// the middle.
inline constexpr const char *globe = "<circle cx='12' cy='12' r='9'/><path d='M3 12h18'/>"
                                     "<path d='M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18'/>";
// The last A draws two arcs, as a command's numbers may repeat: one to (3.5, 5), then the small
// corner back to the start at (5, 3.5).
inline constexpr const char *phone =
    "<path d='M5 3.5h3.5l1.8 4.5-2.3 1.5a11 11 0 0 0 6.5 6.5l1.5-2.3 4.5 1.8V19a1.5 1.5 0 0 1-1.5 1.5"
    "A16.5 16.5 0 0 1 3.5 5 1.5 1.5 0 0 1 5 3.5z'/>";
// A speech bubble: a text message.
inline constexpr const char *chat = "<path d='M4 5h16v11H9l-5 4z'/><path d='M8 9.5h8M8 12.5h5'/>";
// A place marker on a map.
inline constexpr const char *place = "<path d='M12 21s-6.5-6-6.5-11a6.5 6.5 0 0 1 13 0c0 5-6.5 11-6.5 11z'/>"
                                     "<circle cx='12' cy='10' r='2.3'/>";
// A broken link: unlink.
inline constexpr const char *linkOff = "<path d='M13.5 7.5l1.5-1.5a4 4 0 0 1 5.7 5.7l-1.5 1.5'/>"
                                       "<path d='M10.5 16.5L9 18a4 4 0 0 1-5.7-5.7l1.5-1.5'/>"
                                       "<path d='M8 3v2.5M3 8h2.5M16 21v-2.5M21 16h-2.5'/>";
// An arrow leaving a box: go to what a reference points to.
inline constexpr const char *openInNew = "<path d='M11 5H5v14h14v-6'/><path d='M14 4h6v6M20 4l-9 9'/>";
inline constexpr const char *pdf = "<path d='M6 3h9l4 4v14H6z'/><path d='M14 3v5h5'/><path d='M9 13h6M9 17h4'/>";
// The branches end at (13, 12) and (13, 19), halfway up the left sides of the boxes that begin at
// y 10 and 17, both 4 high.
inline constexpr const char *tree = "<rect x='3' y='3' width='6' height='5' rx='1'/><rect x='13' y='10' width='8' height='4'"
                                    " rx='1'/><rect x='13' y='17' width='8' height='4' rx='1'/><path d='M6 8v11h7M6 12h7'/>";
} // namespace line_icons

// The icon as a pixmap `size` units square at the pixel ratio given; kept for the run.
QPixmap lineIcon(const char *shapes, const QColor &color, int size, qreal devicePixelRatio = 2);

} // namespace tabulon
