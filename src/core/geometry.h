#pragma once
// Rectangles and sizes in whole pixels, shared by the capture, layout, printing and web code.
//
// There are two rectangle types on purpose. EdgeRect keeps the four edges, as window regions
// and printer destination rectangles are given; a shape cut out of another is naturally a set of
// edges, and an EdgeRect may be given "inside out" (see below). Rect keeps an origin and a size,
// as windows are placed and screen areas copied; its width and height are what callers check
// and clamp. Converting between them at every use would only add places to get an edge off by
// one, so each code path keeps the one it works in.
//
// Every coordinate fits in an int: screens, windows, pages and printed areas are far below
// 2^31 pixels on a side. Products such as an area are computed in 64 bits where they are needed.

namespace tivolen {

// Edges; right and bottom are excluded. A rectangle whose left is greater than its right (or top
// greater than bottom) covers the same span as with the two swapped, as CreateRectRgn treats it.
struct EdgeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

// An origin and a size: desktop coordinates for what is captured (the primary monitor's top-left
// corner is 0, 0; other monitors may lie at negative positions), client coordinates for a
// window's controls.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A width and height: a window's outer size, a bitmap's, a measured page's.
struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A length given at 96 dots per inch, at `dpi`: rounded to nearest, as the system scales dialog
// units.
constexpr int ScaleForDpi(int value, int dpi) {
    const long long scaled = static_cast<long long>(value) * dpi;
    return static_cast<int>((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

}  // namespace tivolen
