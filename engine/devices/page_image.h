// Images of a page's size: the page a raster device draws on and its layers.
#pragma once

#include <QImage>

namespace teskpdf {

// A new image of the size and format, its pixels not set; null when memory runs out. A buffer
// of a megabyte or more is placed on 2 MiB boundaries and offered to the system's transparent
// huge pages: its first touch then takes one fault per 2 MiB instead of one per 4 KiB, which in
// virtual machines is a good part of what drawing a small page costs.
QImage newPageImage(int width, int height, QImage::Format format);

} // namespace teskpdf
