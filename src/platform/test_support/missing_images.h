// Finds the pictures of a widget tree that did not load. GTK draws its
// missing-image icon where an image names an icon the theme does not have or
// a file it could not read (as gtkmm's Gtk::Image(std::string), which reads
// a file, does with an icon's name), and says nothing: a test of a window or
// card as shown checks its whole tree with this.
//
//   EXPECT_EQ(testing::imagesThatDidNotLoad(window), std::vector<std::string>{});
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace Gtk {
class Widget;
}

namespace orvik::testing {

// One line for each image under `root` (root included) that is shown, or
// would be with its window, and shows GTK's missing-image icon instead of its
// own: an icon name or a
// themed icon the display's icon theme cannot find, an icon file that does
// not exist, or a picture given a file it could not read. Each line names the
// widget's type and name and what it was asked to show. Images left empty on
// purpose (no icon, no file) are not counted.
std::vector<std::string> imagesThatDidNotLoad(GtkWidget* root);
std::vector<std::string> imagesThatDidNotLoad(Gtk::Widget& root);

}  // namespace orvik::testing
