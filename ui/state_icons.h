#pragma once
// The ten 16 by 16 state icons of the two lists, drawn once, and the
// program's icon. GUI thread only.
#include <QIcon>
#include <array>

enum StateImage {
    kImageStopped = 0,     // grey warning triangle
    kImageConnecting = 1,  // blue
    kImageConnected = 2,   // green
    kImageError = 3,       // red
    kImageTa = 4,          // green with "TA"
    kImagePty = 5,         // green with "PTY"
    kImageTaPty = 6,       // green with "TA" over "PTY"
    kImageRedirected = 7,  // green crossed by a red arrow
    kImageHalfRed = 8,     // left green, right red
    kImageHalfBlue = 9,    // left green, right blue
    kStateImageCount = 10
};

const std::array<QIcon, kStateImageCount>& StateIcons();

// The window icon of the program, drawn in several sizes.
QIcon AppIcon();

// The image of an output row. link is the image of its connection as the
// last connection code left it (stopped, connecting, connected or error);
// only a connected output shows its TA, PTY 31 and spare redirect.
int OutputImageFor(int link, bool taOn, int pty, bool redirected);

// The connection an output row's image shows: kImageConnected for every
// connected variant, otherwise the image itself.
int OutputLinkOf(int image);
