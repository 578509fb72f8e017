// Draws the plug-in's dialog pictures (background tile, banner, chain, the
// save and open dialogs' backgrounds, the tab headers and the buttons) as 24-bit
// BMP files named by their resource ids. Everything is computed from integer
// formulas and a built-in 5 x 7 font, so every run writes the same bytes.
//
//   build/native/tools/ui_picture_gen plugin/resources/pictures
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Components are plain ints so that differences in Mix and sums in Shade can leave 0 to 255 for a
// moment. WriteBmp keeps just the low 8 bits, so a stored colour must be back in range.
struct Rgb {
  int r, g, b;
};

// Pixels lie row by row with the top row first; WriteBmp turns them round for the file.
struct Picture {
  int width, height;
  std::vector<Rgb> px;
  Picture(int w, int h, Rgb fill) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
  // Drawing outside the picture is dropped silently, and TabHeader relies on that. Get has no such
  // check, so its caller must stay inside.
  void Set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = c;
  }
  Rgb Get(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// The division truncates towards zero, and n must not be 0. Callers pass the last row or column as
// n so that both end colours are reached exactly: in a 200-pixel ramp from 52 to 120, x = 100
// gives 52 + 6800 / 199 = 86.
Rgb Mix(Rgb a, Rgb b, int t, int n) {  // a + (b - a) * t / n
  return {a.r + (b.r - a.r) * t / n, a.g + (b.g - a.g) * t / n, a.b + (b.b - a.b) * t / n};
}
Rgb Shade(Rgb c, int d) { return {Clamp(c.r + d), Clamp(c.g + d), Clamp(c.b + d)}; }

// A small integer hash for a texture that repeats every `period` pixels.
int Noise(int x, int y, int period) {
  // Adding the period after the first remainder brings negative coordinates into range: -1 with
  // period 128 becomes 127. The products are unsigned, so their overflow wraps in a defined way
  // and the result is the same on every platform.
  uint32_t h = static_cast<uint32_t>((x % period + period) % period) * 73856093u ^
               static_cast<uint32_t>((y % period + period) % period) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The low four bits, 0 to 15, become -8 to 7.
  return static_cast<int>(h & 15) - 8;
}

// 5 x 7 glyphs, one string of 35 cells per character ('#' set).
struct Glyph {
  // DrawText reads cell gy * 5 + gx without a length check, so rows must point to at least 35
  // characters, top row first.
  char c;
  const char* rows;
};
const Glyph kFont[] = {
    {'A', " ### #   ##   #######   ##   ##   #"}, {'C', " ### #   ##    #    #    #   # ### "},
    {'E', "######    #    #### #    #    #####"}, {'G', " ### #   ##    # ####   ##   # ####"},
    {'H', "#   ##   ##   #######   ##   ##   #"}, {'K', "#   ##  # # #  ##   # #  #  # #   #"},
    {'L', "#    #    #    #    #    #    #####"}, {'O', " ### #   ##   ##   ##   ##   # ### "},
    {'P', "#### #   ##   ##### #    #    #    "}, {'S', " #####    #     ###     #    ##### "},
    {'V', "#   ##   ##   ##   ##   # # #   #  "}, {'X', "#   ##   # # #   #   # # #   ##   #"},
    {'a', "           ###     # #####   # ####"}, {'c', "           ### #    #    #   # ### "},
    {'d', "    #    # ## ##  ###   ##   # ####"}, {'e', "           ### #   #######     ### "},
    {'g', "      #####   ##   # ####    # ### "}, {'i', "  #         ##    #    #    #   ###"},
    {'l', " ##    #    #    #    #    #   ### "}, {'n', "          # ## ##  ##   ##   ##   #"},
    {'o', "           ### #   ##   ##   # ### "}, {'p', "          #### #   ##### #    #    "},
    {'r', "          # ## ##  ##    #    #    "}, {'s', "           #### #     ###     #### "},
    {'t', " #    #   ###   #    #    #  #  ## "}, {'u', "          #   ##   ##   ##  ## ## #"},
    {'v', "          #   ##   ##   # # #   #  "}, {'x', "          #   # # #   #   # # #   #"},
    {'3', "####     #   #   #      ##   # ### "}, {'0', " ### #   ##  ### # ###  ##   # ### "},
    {'.', "                              ##   "}, {':', "       ##         ##               "},
    {'B', "#### #   ##   ##### #   ##   ##### "}, {'D', "#### #   ##   ##   ##   ##   ##### "},
    {'F', "######    #    #### #    #    #    "}, {'M', "#   ### ### # ## # ##   ##   ##   #"},
    {'Q', " ### #   ##   ##   ## # ##  #  ## #"}, {'R', "#### #   ##   ##### # #  #  # #   #"},
    {'T', "#####  #    #    #    #    #    #  "}, {'W', "#   ##   ##   ## # ## # ### ###   #"},
    {'f', "  ##  #  # #   ###   #    #    #   "}, {'h', "#    #    # ## ##  ##   ##   ##   #"},
    {'m', "          ## # # # ## # ##   ##   #"}, {'w', "          #   ##   ## # ## # # # # "},
    {'y', "          #   ##   # ####    # ### "}, {'z', "          #####   #   #   #   #####"},
};

// A linear, case-sensitive search; null for a character that has no glyph, such as the space.
const char* GlyphOf(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return nullptr;
}

// Each character takes a 5-cell glyph and a 1-cell gap, and the gap after the last one is taken
// off. Ten characters at scale 2 measure 120 - 2 = 118 pixels.
int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

// (x, y) is the top left corner of the first glyph. Every set cell becomes a square of scale by
// scale pixels; clear cells leave the background as it is.
void DrawText(Picture& p, int x, int y, const std::string& text, int scale, Rgb color) {
  for (char c : text) {
    if (const char* rows = GlyphOf(c)) {
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
          if (rows[gy * 5 + gx] == '#')
            for (int sy = 0; sy < scale; ++sy)
              for (int sx = 0; sx < scale; ++sx) p.Set(x + gx * scale + sx, y + gy * scale + sy, color);
    }
    // Also done for characters without a glyph, which is how a space gets its width and why
    // TextWidth can count characters alone.
    x += 6 * scale;
  }
}

// x1 and y1 are exclusive, as in Bevel, so the same four numbers fill a panel and then outline it
// just inside its edge.
void FillRect(Picture& p, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) p.Set(x, y, c);
}

// A raised (or, pressed, sunken) panel with one-pixel bevels.
void Bevel(Picture& p, int x0, int y0, int x1, int y1, bool sunken) {
  Rgb light{250, 250, 255}, dark{99, 99, 115};
  if (sunken) std::swap(light, dark);
  for (int x = x0; x < x1; ++x) {
    p.Set(x, y0, light);
    p.Set(x, y1 - 1, dark);
  }
  // The sides are drawn after the top and bottom and so own the corners: on a raised panel the top
  // right corner is dark and the bottom left one light.
  for (int y = y0; y < y1; ++y) {
    p.Set(x0, y, light);
    p.Set(x1 - 1, y, dark);
  }
}

// Builds the whole file in memory and writes it in one call. False if the file cannot be opened,
// written in full or closed.
bool WriteBmp(const std::string& path, const Picture& p) {
  // BMP rows are padded to a multiple of 4 bytes: a 15-pixel row has 45 bytes of colour and takes
  // 48.
  int stride = (p.width * 3 + 3) / 4 * 4;
  uint32_t imageBytes = static_cast<uint32_t>(stride) * p.height;
  // The pixels follow a 14-byte file header and a 40-byte info header. Starting from zeros fills
  // the row padding and the header fields not set below, among them the compression field, where 0
  // means uncompressed.
  std::vector<uint8_t> out(54 + imageBytes, 0);
  // BMP numbers are little-endian; writing byte by byte keeps the output independent of the
  // machine's byte order.
  auto put16 = [&](size_t at, uint32_t v) { out[at] = v & 0xFF; out[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(p.width));
  // A positive height declares the rows bottom-up, which the row address in the loop below must
  // match.
  put32(22, static_cast<uint32_t>(p.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, imageBytes);
  // Pixels per metre in both directions, about 72 per inch.
  put32(38, 2835);
  put32(42, 2835);
  for (int y = 0; y < p.height; ++y) {
    // The top row of the picture, y = 0, goes to the last row of the file.
    uint8_t* row = &out[54 + static_cast<size_t>(p.height - 1 - y) * stride];
    for (int x = 0; x < p.width; ++x) {
      Rgb c = p.Get(x, y);
      // BMP stores blue first, then green, then red.
      row[3 * x] = static_cast<uint8_t>(c.b);
      row[3 * x + 1] = static_cast<uint8_t>(c.g);
      row[3 * x + 2] = static_cast<uint8_t>(c.r);
    }
  }
  // Binary mode, as text mode on Windows would expand every byte of value 10 into two.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose comes first in the condition so that the file is closed even after a short write; its
  // own result catches data that fails to reach the file on the final flush.
  return std::fclose(f) == 0 && ok;
}

const Rgb kPaper{206, 210, 222};
const Rgb kInk{40, 44, 70};

// 14001: the background tile of the about and message boxes, seamless.
Picture Tile() {
  Picture p(128, 128, kPaper);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Fine noise plus half-strength noise in 2 x 2 blocks. x / 2 with period 64 repeats after
      // 128 pixels, just as the fine layer does, and this keeps the tile seamless. The sum lies
      // between -12 and 10, so Shade never has to clamp kPaper here.
      int n = Noise(x, y, 128) + Noise(x / 2, y / 2, 64) / 2;
      p.Set(x, y, Shade(kPaper, n));
    }
  return p;
}

// 17200: the about box banner.
Picture Banner() {
  Picture p(200, 24, kPaper);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 200; ++x) p.Set(x, y, Mix({52, 60, 110}, {120, 140, 200}, x, 199));
  std::string name = "VX Pravell";
  int w = TextWidth(name, 2);
  // A dark copy one pixel right and down, drawn first so that the white text covers all but its
  // shadow.
  DrawText(p, (200 - w) / 2 + 1, 6, name, 2, {20, 20, 40});
  DrawText(p, (200 - w) / 2, 5, name, 2, {255, 255, 255});
  return p;
}

// 17400: the chain of the constrain boxes, two links.
Picture Chain() {
  Picture p(15, 24, kPaper);
  auto ring = [&](int cx, int cy) {
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 15; ++x) {
        // Doubling dx and weighting its square by 9/16 makes a column count 1.5 times as far as a
        // row. With the limits 12 to 30 the ring crosses its vertical axis 4 and 5 rows from the
        // centre (16 and 25) and its horizontal axis 3 columns away (20).
        int dx = (x - cx) * 2, dy = y - cy;
        int d = dx * dx * 9 / 16 + dy * dy;  // an upright oval
        if (d >= 12 && d <= 30) p.Set(x, y, kInk);
      }
  };
  ring(7, 7);
  // The first oval reaches down to row 12 and this one starts at row 11, so the links overlap by
  // two rows.
  ring(7, 16);
  return p;
}

// The three looks of a button: 0 normal, 1 hot, 2 pressed.
Picture Button(int w, int h, const std::string& label, int look) {
  Rgb face = look == 0 ? Rgb{214, 218, 230} : look == 1 ? Rgb{232, 236, 250} : Rgb{180, 186, 206};
  Picture p(w, h, face);
  // A vertical gradient around the face colour that leaves the border to Bevel. For h = 23 it runs
  // from +6 at y = 1 to -6 at y = 21.
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) p.Set(x, y, Shade(face, (h / 2 - y) * 16 / h));
  Bevel(p, 0, 0, w, h, look == 2);
  // A pressed button moves its label one pixel right and down, along with the sunken bevel.
  int shift = look == 2 ? 1 : 0;
  DrawText(p, (w - TextWidth(label, 1)) / 2 + shift, (h - 7) / 2 + shift, label, 1, kInk);
  return p;
}

// 17208: the save dialog's background, with the panel behind the radio
// buttons and the description.
Picture SaveBackground() {
  Picture p(475, 353, kPaper);
  // The halved noise changes the vertical gradient by -4 to 3 per component.
  for (int y = 0; y < 353; ++y)
    for (int x = 0; x < 475; ++x) p.Set(x, y, Shade(Mix({198, 204, 222}, {168, 176, 204}, y, 352), Noise(x, y, 64) / 2));
  // Title band.
  FillRect(p, 0, 0, 475, 70, {60, 70, 122});
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 475; ++x) p.Set(x, y, Mix({48, 56, 104}, {108, 126, 186}, x, 474));
  DrawText(p, 25, 20, "VX Pravell", 3, {255, 255, 255});
  DrawText(p, 27, 50, "Save Options", 1, {220, 226, 250});
  // The light panel behind the choices and their description.
  FillRect(p, 15, 95, 320, 266, {236, 238, 246});
  Bevel(p, 15, 95, 320, 266, true);
  return p;
}

// 17207: the open-options dialog's background: the three groups, their
// field labels and the panel behind the crop view and the preview.
Picture ReadBackground() {
  // Later drawing covers earlier drawing, so the order is background, title band, panels, then
  // labels.
  Picture p(800, 566, kPaper);
  for (int y = 0; y < 566; ++y)
    for (int x = 0; x < 800; ++x) p.Set(x, y, Shade(Mix({198, 204, 222}, {168, 176, 204}, y, 565), Noise(x, y, 64) / 2));
  for (int y = 0; y < 58; ++y)
    for (int x = 0; x < 800; ++x) p.Set(x, y, Mix({48, 56, 104}, {108, 126, 186}, x, 799));
  DrawText(p, 25, 14, "VX Pravell", 3, {255, 255, 255});
  DrawText(p, 260, 30, "Options", 1, {220, 226, 250});
  struct Panel {
    int x0, y0, x1, y1;
    const char* title;
  } panels[] = {{30, 92, 300, 222, "Original"}, {30, 228, 440, 326, "Crop"}, {30, 332, 440, 512, "Output"}};
  for (const Panel& g : panels) {
    FillRect(p, g.x0, g.y0, g.x1, g.y1, {226, 230, 240});
    Bevel(p, g.x0, g.y0, g.x1, g.y1, true);
    DrawText(p, g.x0 + 8, g.y0 + 6, g.title, 1, {60, 70, 122});
  }
  FillRect(p, 452, 120, 770, 405, {236, 238, 246});
  Bevel(p, 452, 120, 770, 405, true);
  // Positions count from the picture's corner, not from a panel, so moving a panel means moving
  // its labels here too.
  struct Label {
    int x, y;
    const char* text;
  } labels[] = {
      {50, 122, "Width"},      {50, 143, "Height"},           {50, 164, "Resolution"},
      {50, 184, "Mode"},       {50, 205, "Size"},             {50, 243, "Width"},
      {50, 264, "Height"},     {50, 346, "Print Resolution"}, {50, 367, "File Size"},
      {50, 388, "Width"},      {50, 409, "Height"},           {50, 430, "Mode"},
      {275, 430, "Palette"},   {50, 465, "Quality"},          {141, 478, "High"},
      {189, 478, "Good"},      {240, 478, "Low"},             {352, 358, "Constrain Dimensions"},
      {352, 399, "Constrain Proportions"}, {62, 496, "Save Scripting Parameters"},
  };
  for (const Label& l : labels) DrawText(p, l.x, l.y, l.text, 1, kInk);
  return p;
}

// 17210: the labels of the four crop offsets, drawn at (238, 241).
Picture OffsetLabels() {
  // The fill is the panel colour of ReadBackground. At (238, 241) this picture ends at (294, 316),
  // inside the Crop panel there, so its edges do not show.
  Picture p(56, 75, {226, 230, 240});
  const char* names[] = {"Left", "Right", "Top", "Bottom"};
  const int rows[] = {2, 23, 43, 63};
  for (int i = 0; i < 4; ++i) DrawText(p, 4, rows[i], names[i], 1, kInk);
  return p;
}

// 17112, 17113: the tab header, the Crop or the Preview tab in front.
Picture TabHeader(bool cropInFront) {
  Picture p(297, 46, kPaper);
  for (int y = 0; y < 46; ++y)
    for (int x = 0; x < 297; ++x) p.Set(x, y, Mix({198, 204, 222}, {186, 192, 214}, y, 45));
  auto tab = [&](int x0, int y0, int x1, bool front) {
    FillRect(p, x0, y0, x1, 46, front ? Rgb{236, 238, 246} : Rgb{200, 206, 224});
    // The lower bevel would fall on row 47, below the 46 rows of the picture, and is clipped: the
    // tab stays open at the bottom.
    Bevel(p, x0, y0, x1, 46 + 2, false);
  };
  tab(55, 6, 146, cropInFront);
  tab(164, 6, 285, !cropInFront);
  // Drawn last, over the feet of both tabs. It has the front tab's colour, so that tab runs into
  // the strip while the other one stops at it.
  FillRect(p, 0, 44, 297, 46, {236, 238, 246});
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  struct Out {
    int id;
    Picture picture;
  };
  std::vector<Out> outs;
  outs.push_back({14001, Tile()});
  outs.push_back({17200, Banner()});
  outs.push_back({17400, Chain()});
  outs.push_back({17208, SaveBackground()});
  const char* helpCancelOk[] = {"Help", "Cancel", "OK"};
  const int sizes[3][2] = {{46, 23}, {69, 20}, {41, 26}};
  // Three ids per button in the order of the looks: Help takes 17100 to 17102, and Cancel pressed
  // is 17100 + 3 + 2 = 17105. The Offsets button goes on at 17109.
  for (int b = 0; b < 3; ++b)
    for (int look = 0; look < 3; ++look)
      outs.push_back({17100 + 3 * b + look, Button(sizes[b][0], sizes[b][1], helpCancelOk[b], look)});
  outs.push_back({17207, ReadBackground()});
  outs.push_back({17210, OffsetLabels()});
  outs.push_back({17112, TabHeader(true)});
  outs.push_back({17113, TabHeader(false)});
  for (int look = 0; look < 3; ++look) outs.push_back({17109 + look, Button(115, 17, "Offsets", look)});
  outs.push_back({17114, Button(83, 27, "Crop", 0)});
  outs.push_back({17115, Button(113, 31, "Preview", 0)});
  for (const Out& o : outs) {
    std::string path = dir + "/" + std::to_string(o.id) + ".bmp";
    // The output folder must exist already, as fopen does not create it. The first failure ends
    // the run and leaves the files written so far.
    if (!WriteBmp(path, o.picture)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s %d x %d\n", path.c_str(), o.picture.width, o.picture.height);
  }
  return 0;
}
