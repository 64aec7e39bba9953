// A decoded picture as the text shows it: a paintable of its size in points
// times the text scale, which the text view asks for again as the scale
// changes, with the file's crop.
// May include: the model, GTK. Nothing else of the view.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The file's crop where it leaves something of the picture, else none.
Picture::Crop sensibleCrop(const Picture::Crop& crop);

Glib::RefPtr<Gdk::Paintable> scaledPicture(GdkTexture* texture, double widthPoints, double heightPoints, double scale,
                                           const Picture::Crop& crop);
void setPictureScale(const Glib::RefPtr<Gdk::Paintable>& paintable, double scale);

}  // namespace orvik::richtext
