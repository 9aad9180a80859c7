#pragma once
// The generated art. Each function returns a finished PNG file.
#include <string>

namespace qv::assetgen {

std::string MakeIcon();        // quorvel_icon_full.png: emblem and word mark
// The application icon for the desktop's menus: the emblem alone, size x size.
std::string MakeAppIcon(int size);
std::string MakeCursor();      // cursor.png: pointer with its tip at the top-left
std::string MakeHitmarker();   // hitmarker.png: soft white ring, tinted at draw time
// The nine 8x8 pieces of the white button box; piece is one of
// "tl", "t", "tr", "l", "c", "r", "bl", "b", "br".
std::string MakeButtonPiece(const std::string& piece);
std::string MakeWallpaper(int which);  // 1..3, 1920 x 1080

}  // namespace qv::assetgen
