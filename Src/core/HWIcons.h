// The pictures behind the indexes of the shared item-class and command image
// lists: one table per list, each index naming an icon of the Breeze theme
// ("category/name" below its folder) or one of the core's own SVG files
// ("own:name", :/images/icons/<name>.svg) where the theme has none that fits.
// Icons are rendered from SVG at the list's size; an index whose icon cannot
// be found keeps the numbered tile of the picture strips.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <vector>

class TImageList;

// The icon names of "CFGImageList" (192 entries) and "CFGImageList24"
// (96 entries), by index.
const std::vector<std::string> &CfgIconNames16();
const std::vector<std::string> &CfgIconNames24();

// The folder of the Breeze theme ("" when it is not installed).
QString BreezeIconFolder();
// The SVG file of an icon name for a square size: the theme's folder of the
// nearest size not below it (else the largest), or the own resource; "" when
// there is none.
QString IconFile(const std::string &name, int size);
// The icon rendered at size x size (ARGB32); null when it cannot be found or
// read.
QImage RenderIcon(const std::string &name, int size);

// Replaces every image of the list whose icon renders by that icon (alpha
// below one half is transparent). Returns the number replaced.
int ApplyIconTable(TImageList *list, const std::vector<std::string> &names);
